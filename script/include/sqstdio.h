/* Standard I/O library and standard error handlers of the engine. */
#ifndef N64_SQSTDIO_H
#define N64_SQSTDIO_H

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads (source or our compiled form) and runs a script file with the
 * value on top of the stack as `this`. */
SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar* filename, SQBool retval, SQBool printerror);
SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar* filename, SQBool printerror);
SQRESULT sqstd_register_iolib(HSQUIRRELVM v);
/* Installs the standard runtime and compile error handlers, which report
 * through the machine's error function. */
void sqstd_seterrorhandlers(HSQUIRRELVM v);

#ifdef __cplusplus
}
#endif

#endif
