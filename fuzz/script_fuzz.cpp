// Feeds arbitrary bytes to the engine as a script: compile, then run with a
// bounded amount of work. Any crash or sanitizer report is a finding.
// Recipe inputs (recipe.h) stand for long scripts built from a fragment.
#include "recipe.h"
#include "squirrel.h"
#include "sqstdio.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void discard(HSQUIRRELVM, const SQChar*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string source = expandRecipe(data, size);
    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, discard, discard);
    sqstd_seterrorhandlers(v);
    sq_setexecutionbudget(v, 200000);
    sq_pushroottable(v);
    if (SQ_SUCCEEDED(sq_compilebuffer(v, source.data(), (SQInteger)source.size(), "fuzz", SQTrue))) {
        sq_pushroottable(v);
        sq_call(v, 1, SQFalse, SQTrue);
        sq_pop(v, 1);
    }
    sq_pop(v, 1);
    sq_close(v);
    return 0;
}
