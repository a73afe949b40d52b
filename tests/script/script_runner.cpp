/*
 * Runs one Squirrel script per call in a machine of its own and returns what it printed and
 * whether it ran. openFor hands the ScriptRun to the machine as its foreign pointer, so printOut
 * and printErr append to that run's out and err strings while the script runs. runScript and
 * runScriptLimited then push the root table, install the standard error handlers and either an
 * execution budget with the I/O library or a memory limit with a global `source` string.
 * compileAndRun compiles, calls the result with the root table as this, and closes the machine, so
 * the returned ScriptRun outlives the machine that filled it.
 */
#include "script_runner.h"

#include "sqstdio.h"
#include "squirrel.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

// Measures the text first with vsnprintf on a copy, because the first pass uses up a va_list and
// the second pass needs ap intact. A result of 0 (nothing to add) or below 0 (a format error)
// appends nothing.
void append(std::string& to, const SQChar* format, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return;
    // One byte more than the measured length, for the terminating zero that vsnprintf always
    // writes.
    std::vector<char> buf((size_t)n + 1);
    vsnprintf(buf.data(), buf.size(), format, ap);
    to.append(buf.data(), (size_t)n);
}

void printOut(HSQUIRRELVM v, const SQChar* format, ...)
{
    va_list ap;
    va_start(ap, format);
    // The foreign pointer is the ScriptRun that openFor set, so each machine writes only into its
    // own run.
    append(static_cast<ScriptRun*>(sq_getforeignptr(v))->out, format, ap);
    va_end(ap);
}

void printErr(HSQUIRRELVM v, const SQChar* format, ...)
{
    va_list ap;
    va_start(ap, format);
    append(static_cast<ScriptRun*>(sq_getforeignptr(v))->err, format, ap);
    va_end(ap);
}

// Compiles and runs source in v, whose root table is on the stack, then
// closes v.
void compileAndRun(HSQUIRRELVM v, ScriptRun& run, const std::string& source, const std::string& name)
{
    // On a compile error ok stays false and only the compile handler's report reaches err. On
    // success the compiled closure is on top of the root table that the caller pushed.
    if (SQ_SUCCEEDED(sq_compilebuffer(v, source.data(), (SQInteger)source.size(), name.c_str(), SQTrue))) {
        sq_pushroottable(v);
        // One parameter, the root table as this; retval false; raiseerror true, so uncaught errors
        // go through the standard handlers into err.
        run.ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue));
        sq_pop(v, 1);
    }
    // Pops the root table that the caller pushed before the machine is closed.
    sq_pop(v, 1);
    sq_close(v);
}

HSQUIRRELVM openFor(ScriptRun& run)
{
    HSQUIRRELVM v = sq_open(1024);
    sq_setforeignptr(v, &run);
    sq_setprintfunc(v, printOut, printErr);
    return v;
}

}  // namespace

ScriptRun runScript(const std::string& source, const std::string& name, long long budget)
{
    ScriptRun run;
    HSQUIRRELVM v = openFor(run);
    // Set before any code runs, so the budget covers the whole script.
    sq_setexecutionbudget(v, budget);
    sq_pushroottable(v);
    sqstd_seterrorhandlers(v);
    sqstd_register_iolib(v);
    compileAndRun(v, run, source, name);
    return run;
}

ScriptRun runScriptLimited(const std::string& script, const std::string& name, size_t memoryLimit,
                           const std::string& text)
{
    ScriptRun run;
    HSQUIRRELVM v = openFor(run);
    sq_setmemorylimit(v, memoryLimit);
    sqstd_seterrorhandlers(v);
    sq_pushroottable(v);
    sq_pushstring(v, "source", -1);
    sq_pushstring(v, text.data(), (SQInteger)text.size());
    // Slot index -3 is the root table under the key and the value, so `source` becomes a global
    // that holds text.
    sq_newslot(v, -3, SQFalse);
    compileAndRun(v, run, script, name);
    return run;
}
