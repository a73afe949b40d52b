/* The embedding API of our Squirrel 3.1 language engine. Strings are UTF-8;
 * integers are 32-bit signed. Stack index 1 is the `this` of a native call,
 * negative indexes count from the top (-1 is the top). */
#ifndef N64_SQUIRREL_H
#define N64_SQUIRREL_H

#include <stddef.h>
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

/* Further calls used by the engine's own tools and tests. */
typedef void (*SQCOMPILERERROR)(HSQUIRRELVM v, const SQChar* desc, const SQChar* source, SQInteger line,
                                SQInteger column);

void sq_pushnull(HSQUIRRELVM v);
void sq_pushbool(HSQUIRRELVM v, SQBool b);
void sq_pushfloat(HSQUIRRELVM v, SQFloat f);
void sq_newtable(HSQUIRRELVM v);
void sq_newarray(HSQUIRRELVM v, SQInteger size);
SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx); /* pops the value */
void sq_push(HSQUIRRELVM v, SQInteger idx);
void sq_remove(HSQUIRRELVM v, SQInteger idx);
void sq_pushconsttable(HSQUIRRELVM v);
SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** s);
SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f);
SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b);
SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx); /* pushes the conversion */
SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx);
/* nparamscheck: n > 0 exactly n (this included), n < 0 at least -n, 0 unchecked.
 * typemask: one letter per parameter (o i f n s t a u c g p v x y b .), '|' joins. */
SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask);
SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name);
/* Compiles a buffer; pushes the closure on success. */
SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename,
                          SQBool raiseerror);
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f);
/* Pops a closure and makes it the runtime error handler. */
void sq_seterrorhandler(HSQUIRRELVM v);
void sq_getlasterror(HSQUIRRELVM v); /* pushes the last error */
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v);
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v);
/* Frees unreachable cycles; returns the number of objects freed. */
SQInteger sq_collectgarbage(HSQUIRRELVM v);
/* Bounds the work scripts may do (loop passes and calls) from now on; past it
 * the running call fails with "execution budget exceeded", which no script
 * can catch, and so does every later call until a new budget is set.
 * -1: no bound. */
void sq_setexecutionbudget(HSQUIRRELVM v, long long steps);
/* Asked every few thousand loop passes and calls while scripts run. Once it
 * returns true the machine is cancelled for good: the running call fails
 * with "cancelled" (no script can catch it, the error handler is not
 * called) and so does every later call. NULL: no check. */
typedef SQBool (*SQCANCELCHECK)(HSQUIRRELVM v, SQUserPointer user);
void sq_setcancelcheck(HSQUIRRELVM v, SQCANCELCHECK check, SQUserPointer user);
/* The most bytes of script objects (strings, arrays, tables, functions,
 * classes, instances and what they own) the machine may hold; past it the
 * allocating operation raises "not enough memory". 256 MiB unless set. */
void sq_setmemorylimit(HSQUIRRELVM v, size_t bytes);

#ifdef __cplusplus
}
#endif

#endif
