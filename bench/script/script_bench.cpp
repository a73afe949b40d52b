// Runs each bench script given on the command line in a fresh machine and
// prints its wall time in milliseconds.
#include "sqstdio.h"
#include "squirrel.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace {

void discard(HSQUIRRELVM, const SQChar*, ...) {}

void toStderr(HSQUIRRELVM, const SQChar* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
}

}  // namespace

int main(int argc, char** argv)
{
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        HSQUIRRELVM v = sq_open(1024);
        sq_setprintfunc(v, discard, toStderr);
        sqstd_seterrorhandlers(v);
        sq_pushroottable(v);
        auto start = std::chrono::steady_clock::now();
        bool ok = SQ_SUCCEEDED(sqstd_dofile(v, argv[i], SQFalse, SQTrue));
        auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        sq_close(v);
        printf("%-40s %9.1f ms%s\n", argv[i], ms, ok ? "" : "  (failed)");
        failures += ok ? 0 : 1;
    }
    return failures ? 1 : 0;
}
