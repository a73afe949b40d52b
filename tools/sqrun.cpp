// sqrun FILE [ARGS...]: runs a Squirrel script with the base and I/O
// libraries. print goes to standard output, errors to standard error.
// Exit status 1 after an uncaught error or a compile error; else the integer
// the script returns at its top level (modulo 256), or 0.
#include "squirrel.h"
#include "sqstdio.h"

#include <cstdarg>
#include <cstdio>
#include <string>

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
        const SQChar* err = "";
        sq_getlasterror(v);
        if (SQ_FAILED(sq_getstring(v, -1, &err))) err = "unknown";
        if (std::string(err) == "cannot open the file") fprintf(stderr, "Error [%s]\n", err);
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
