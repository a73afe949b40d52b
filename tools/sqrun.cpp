// sqrun FILE [ARGS...]: runs a Squirrel script with the base and I/O
// libraries. print goes to standard output, errors to standard error; a
// script that cannot be loaded adds "Error [reason]" to standard output.
// Exit status 1 after an uncaught error or when the script cannot be loaded;
// else the integer the script returns at its top level (modulo 256), or 0.
#include "squirrel.h"
#include "sqstdio.h"

#include <cstdarg>
#include <cstdio>

namespace {

void printOut(HSQUIRRELVM, const SQChar* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vfprintf(stdout, format, ap);
    va_end(ap);
}

void printErr(HSQUIRRELVM, const SQChar* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
}

// Why the script could not be loaded, on standard output as the language's
// own runner writes it (a compile error is on standard error already).
void printLoadError(HSQUIRRELVM v)
{
    const SQChar* err = nullptr;
    sq_getlasterror(v);
    if (SQ_FAILED(sq_getstring(v, -1, &err))) err = "unknown";
    printf("Error [%s]\n", err);
    sq_pop(v, 1);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: sqrun FILE [ARGS...]\n");
        return 2;
    }
    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, printOut, printErr);
    sqstd_seterrorhandlers(v);
    sq_pushroottable(v);
    sqstd_register_iolib(v);
    int status = 0;
    if (SQ_FAILED(sqstd_loadfile(v, argv[1], SQTrue))) {
        printLoadError(v);
        status = 1;
    } else {
        sq_pushroottable(v);
        for (int i = 2; i < argc; ++i) sq_pushstring(v, argv[i], -1);
        if (SQ_FAILED(sq_call(v, argc - 1, SQTrue, SQTrue))) {
            status = 1;
        } else {
            SQInteger code = 0;
            if (sq_gettype(v, -1) == OT_INTEGER && SQ_SUCCEEDED(sq_getinteger(v, -1, &code))) status = (int)(code & 0xFF);
            sq_pop(v, 1);
        }
    }
    fflush(stdout);
    sq_close(v);
    return status;
}
