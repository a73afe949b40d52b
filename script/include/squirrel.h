/* The embedding API of our Squirrel 3.1 language engine. Strings are UTF-8;
 * integers are 32-bit signed. Stack index 1 is the `this` of a native call,
 * negative indexes count from the top (-1 is the top). */
#ifndef N64_SQUIRREL_H
#define N64_SQUIRREL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t SQInteger;
typedef uint32_t SQUnsignedInteger;
typedef float SQFloat;
typedef char SQChar;
typedef SQInteger SQRESULT;
typedef SQUnsignedInteger SQBool;
typedef void* SQUserPointer;
typedef struct SQVM* HSQUIRRELVM;

#define SQTrue 1
#define SQFalse 0
#define SQ_OK 0
#define SQ_ERROR (-1)
#define SQ_FAILED(res) ((res) < 0)
#define SQ_SUCCEEDED(res) ((res) >= 0)

typedef enum tagSQObjectType {
    OT_NULL,
    OT_INTEGER,
    OT_FLOAT,
    OT_BOOL,
    OT_STRING,
    OT_TABLE,
    OT_ARRAY,
    OT_USERDATA,
    OT_CLOSURE,
    OT_NATIVECLOSURE,
    OT_GENERATOR,
    OT_USERPOINTER,
    OT_THREAD,
    OT_FUNCPROTO,
    OT_CLASS,
    OT_INSTANCE,
    OT_WEAKREF,
    OT_OUTER
} SQObjectType;

/* A native function: returns 1 when it left a return value on the stack,
 * 0 for none, a negative value for an error (see sq_throwerror). */
typedef SQInteger (*SQFUNCTION)(HSQUIRRELVM v);
typedef void (*SQPRINTFUNCTION)(HSQUIRRELVM v, const SQChar* format, ...);

HSQUIRRELVM sq_open(SQInteger initialstacksize);
void sq_close(HSQUIRRELVM v);
void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p);
SQUserPointer sq_getforeignptr(HSQUIRRELVM v);
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc);

void sq_pushroottable(HSQUIRRELVM v);
void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len); /* len -1: up to NUL */
void sq_pushinteger(HSQUIRRELVM v, SQInteger n);
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p);
void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars);

SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic);
SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx);
void sq_pop(HSQUIRRELVM v, SQInteger nelemstopop);
SQInteger sq_gettop(HSQUIRRELVM v);
void sq_settop(HSQUIRRELVM v, SQInteger newtop);
SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i);
SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p);

/* Sets the error of a native call; returns SQ_ERROR for the native to return. */
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err);
/* Calls the closure below params arguments (the first is `this`). */
SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror);

#ifdef __cplusplus
}
#endif

#endif
