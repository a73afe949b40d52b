// The C embedding API.
#include "api.h"

#include "compiler.h"
#include "fiber.h"
#include "interp.h"
#include "parser.h"

#include <cstdlib>
#include <exception>
#include <functional>
#include <new>

using namespace sq;

namespace sq {

// nesting counts the host entries now active. Only the outermost entry records a C stack base,
// which is the address of a local in this constructor, and the recursion limit is measured from
// it.
Entry::Entry(HSQUIRRELVM vm) : v(vm)
{
    if (v->nesting++ == 0) {
        char probe;
        v->cstackBase = &probe;
    }
}

// The base is cleared when the outermost entry ends, so the next outermost entry records a fresh
// one.
Entry::~Entry()
{
    if (--v->nesting == 0) v->cstackBase = nullptr;
}

// Positive indexes count up from stackBase and negative ones down from top. With stackBase 10 and
// top 14, 1 is slot 10 and -1 is slot 13. Index 5 (slot 14) and -5 (slot 9) fall outside the frame
// and give nullptr, and 0 always does.
Value* slot(HSQUIRRELVM v, SQInteger idx)
{
    int32_t pos = idx > 0 ? v->stackBase + (int32_t)idx - 1 : v->top + (int32_t)idx;
    if (idx == 0 || pos < v->stackBase || pos >= v->top) return nullptr;
    return &v->stack[pos];
}

// When the stack is full, the value is dropped without an error and top stays where it is.
void push(HSQUIRRELVM v, Value val)
{
    if (v->top >= v->stackSize) return;
    v->stack[v->top++] = std::move(val);
}

// The target is clamped so a pop never reaches below the current frame. Each freed slot is reset
// to null so it stops holding its value.
void popTo(HSQUIRRELVM v, int32_t newTop)
{
    if (newTop < v->stackBase) newTop = v->stackBase;
    while (v->top > newTop) v->stack[--v->top] = Value();
}

// The charged amount and the State are kept on the unit so that Unit's destructor releases exactly
// this amount from the same machine.
void chargeUnit(HSQUIRRELVM v, Unit& unit)
{
    size_t n = unit.retainedBytes();
    chargeBytes(v->st, n);
    unit.st = v->st;
    unit.charged = n;
}

// The closure shares ownership of the unit, so the compiled code lives as long as the closure. A
// parse or compile failure leaves as a CompileFailure before anything is charged.
Value compile(HSQUIRRELVM v, std::string_view source, const std::string& name)
{
    std::shared_ptr<Unit> unit = parseUnit(v, source, name);
    compileUnit(*unit);
    chargeUnit(v, *unit);
    Proto* top = unit->protos[0].get();
    return makeClosure(v, top, unit, nullptr);
}

// Nothing is reported unless a handler was set with sq_setcompilererrorhandler.
void reportCompileError(HSQUIRRELVM v, const CompileFailure& e, const std::string& name)
{
    if (v->compileErrorHandler) v->compileErrorHandler(v, e.message.c_str(), name.c_str(), e.line, e.column);
}

// Runs fn with the API's error protocol: a script error becomes SQ_ERROR
// with the error kept as the last error.
namespace {

// The machine's own stack is 64 MiB. The recursion limit stops 256 KiB short of its end, so the
// limit check trips before the stack runs out.
constexpr size_t kDeepStack = 64u << 20;
constexpr size_t kDeepMargin = 256u << 10;

struct DeepCall {
    const std::function<void()>* fn;
    std::exception_ptr error;
};

// Runs on the fiber with the fiber's own stack base and limit in place of the host's. Every
// exception is caught and stored in the DeepCall, then rethrown on the host stack after the switch
// back. The saved base and limit are restored afterwards.
void deepBody(void* arg)
{
    HSQUIRRELVM v = static_cast<HSQUIRRELVM>(arg);
    // The fiber is made with v as its only argument, so the call to run reaches it through
    // v->deepCall.
    DeepCall* call = static_cast<DeepCall*>(const_cast<void*>(v->deepCall));
    const char* savedBase = v->cstackBase;
    size_t savedLimit = v->cstackLimit;
    v->cstackBase = v->deep->stackTop();
    v->cstackLimit = v->deep->stackSize() - kDeepMargin;
    try {
        (*call->fn)();
    } catch (...) {
        call->error = std::current_exception();
    }
    v->cstackBase = savedBase;
    v->cstackLimit = savedLimit;
}

// Runs an outermost call from the host on the machine's own large stack, so
// that script recursion does not depend on the host thread's stack size.
void onDeepStack(HSQUIRRELVM v, const std::function<void()>& fn)
{
    // Nested entries and machines with v->thread set run fn directly on the current stack.
    if (v->nesting > 1 || v->thread) {
        fn();
        return;
    }
    // The fiber is made once per machine on the first outermost call and reused after that.
    if (!v->deep) v->deep = new Fiber(deepBody, v, kDeepStack);
    // If the fiber cannot be prepared, the call falls back to the host stack.
    if (!v->deep->prepare()) {
        fn();
        return;
    }
    DeepCall call{&fn, nullptr};
    v->deepCall = &call;
    v->deep->enter();
    v->deepCall = nullptr;
    // The rethrow lets guarded's handlers see script errors raised on the fiber.
    if (call.error) std::rethrow_exception(call.error);
}

}  // namespace

// Only sq_call with raiseerror reports errors to the error handler.
template <class F> SQRESULT guarded(HSQUIRRELVM v, F fn, bool report = false)
{
    // quiet is raised for the whole call unless report is set. A ScriptError stores its value as
    // the last error, and an allocation failure stores the machine's shared out-of-memory string.
    // In both cases r stays SQ_ERROR.
    Entry e(v);
    Running running(v);
    if (!report) ++v->quiet;
    SQRESULT r = SQ_ERROR;
    try {
        onDeepStack(v, std::function<void()>(fn));
        r = SQ_OK;
    } catch (ScriptError& err) {
        v->lastError = err.value;
    } catch (std::bad_alloc&) {
        v->lastError = v->st->sNoMemory;
    }
    if (!report) --v->quiet;
    return r;
}

// A stopped machine fails every call at once.
SQRESULT halted(HSQUIRRELVM v)
{
    // haltMessage supplies the message for the machine's halt reason.
    v->lastError = haltMessage(v->st);
    return SQ_ERROR;
}

}  // namespace sq

extern "C" {

HSQUIRRELVM sq_open(SQInteger initialstacksize)
{
    (void)initialstacksize;  // the stack has a fixed capacity
    return openMachine();
}

void sq_close(HSQUIRRELVM v)
{
    // A null handle is ignored.
    if (v) closeMachine(v);
}

void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p) { v->foreign = p; }
SQUserPointer sq_getforeignptr(HSQUIRRELVM v) { return v->foreign; }

void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc)
{
    v->printfn = printfunc;
    v->errfn = errfunc;
}
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v) { return v->printfn; }
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v) { return v->errfn; }

void sq_pushroottable(HSQUIRRELVM v) { push(v, v->root); }
void sq_pushconsttable(HSQUIRRELVM v) { push(v, v->st->constTable); }

void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len)
{
    if (!s) {
        push(v, Value());
        return;
    }
    // A null pointer pushes null. A negative len measures up to the NUL.
    size_t n = len < 0 ? strlen(s) : (size_t)len;
    push(v, str(v->st, std::string_view(s, n)));
}

void sq_pushinteger(HSQUIRRELVM v, SQInteger n) { push(v, Value::integer(n)); }
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p) { push(v, Value::userPointer(p)); }
void sq_pushnull(HSQUIRRELVM v) { push(v, Value()); }
void sq_pushbool(HSQUIRRELVM v, SQBool b) { push(v, Value::boolean(b != 0)); }
void sq_pushfloat(HSQUIRRELVM v, SQFloat f) { push(v, Value::number(f)); }
void sq_newtable(HSQUIRRELVM v) { push(v, newTable(v)); }
// A negative size makes an empty array.
void sq_newarray(HSQUIRRELVM v, SQInteger size) { push(v, newArray(v, size < 0 ? 0 : (size_t)size)); }

// The frame must hold the array and at least one value to append. arr keeps its own reference, so
// the array stays alive even when the popped top slot was the one that held it.
SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx)
{
    Value* a = slot(v, idx);
    if (!a || a->t != OT_ARRAY || v->top <= v->stackBase) return SQ_ERROR;
    Value arr = *a;
    arr.as<Array>()->items.push_back(v->stack[v->top - 1]);
    popTo(v, v->top - 1);
    return SQ_OK;
}

void sq_push(HSQUIRRELVM v, SQInteger idx)
{
    Value* s = slot(v, idx);
    push(v, s ? *s : Value());
}

void sq_remove(HSQUIRRELVM v, SQInteger idx)
{
    Value* s = slot(v, idx);
    if (!s) return;
    // Every value above the removed one shifts down by one place, and the vacated top slot is
    // cleared.
    for (Value* p = s; p + 1 < v->stack + v->top; ++p) *p = std::move(p[1]);
    v->stack[--v->top] = Value();
}

// Up to nfreevars top values, clamped to the frame's size, become the closure's outers in stack
// order. For example, with a and b on top and nfreevars 2, the outers are [a, b]. Those values are
// popped before the closure is pushed.
void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars)
{
    Value c(new NativeClosure(v->st, func));
    int32_t n = (int32_t)nfreevars;
    if (n > v->top - v->stackBase) n = v->top - v->stackBase;
    for (int32_t i = v->top - n; i < v->top; ++i) c.as<NativeClosure>()->outers.push_back(v->stack[i]);
    popTo(v, v->top - n);
    push(v, c);
}

// A null typemask clears any type check set before.
SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask)
{
    Value* c = slot(v, -1);
    if (!c || c->t != OT_NATIVECLOSURE) return sq_throwerror(v, "native closure expected");
    c->as<NativeClosure>()->nparamscheck = nparamscheck;
    c->as<NativeClosure>()->typemask = typemask ? parseTypeMask(typemask) : std::vector<uint32_t>();
    return SQ_OK;
}

SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name)
{
    Value* c = slot(v, idx);
    if (!c || c->t != OT_NATIVECLOSURE) return sq_throwerror(v, "native closure expected");
    c->as<NativeClosure>()->name = str(v->st, name);
    return SQ_OK;
}

// The table, key (-2) and value (-1) are copied out and the pair is popped before newSlot runs.
// This holds even when the slot fails.
SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic)
{
    Value* t = slot(v, idx);
    if (!t || v->top - v->stackBase < 2) return sq_throwerror(v, "invalid stack index");
    Value obj = *t;
    Value key = v->stack[v->top - 2];
    Value val = v->stack[v->top - 1];
    popTo(v, v->top - 2);
    return guarded(v, [&] { newSlot(v, obj, key, val, bstatic != 0); });
}

namespace {

// Pops a key and pushes the value it indexes in the object at idx; raw
// skips delegates and metamethods.
SQRESULT getSlot(HSQUIRRELVM v, SQInteger idx, bool raw)
{
    // The key is popped whether or not the lookup succeeds. On failure nothing is pushed, and the
    // error names the key.
    Value* t = slot(v, idx);
    if (!t || v->top - v->stackBase < 1) return sq_throwerror(v, "invalid stack index");
    Value obj = *t;
    Value key = v->stack[v->top - 1];
    popTo(v, v->top - 1);
    Value out;
    SQRESULT r = guarded(v, [&] {
        if (!tryGet(v, obj, key, out, !raw)) raisef(v, "the index '%s' does not exist", plainString(key).c_str());
    });
    if (SQ_SUCCEEDED(r)) push(v, out);
    return r;
}

}  // namespace

SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx) { return getSlot(v, idx, false); }

SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx) { return getSlot(v, idx, true); }

// Tables are written directly, and a null key is rejected. Any other object goes through the
// general set.
SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx)
{
    Value* t = slot(v, idx);
    if (!t || v->top - v->stackBase < 2) return sq_throwerror(v, "invalid stack index");
    Value obj = *t;
    Value key = v->stack[v->top - 2];
    Value val = v->stack[v->top - 1];
    popTo(v, v->top - 2);
    return guarded(v, [&] {
        if (obj.t == OT_TABLE) {
            if (key.isNull()) raisef(v, "null cannot be used as index");
            obj.as<Table>()->set(key, val);
        } else {
            set(v, obj, key, val);
        }
    });
}

// Zero or a negative count does nothing. Popping more values than the frame holds stops at the
// frame base.
void sq_pop(HSQUIRRELVM v, SQInteger nelemstopop)
{
    if (nelemstopop <= 0) return;
    popTo(v, v->top - (int32_t)nelemstopop);
}

SQInteger sq_gettop(HSQUIRRELVM v) { return v->top - v->stackBase; }

// Growing fills with nulls and is capped at the stack's capacity. For example, with stackBase 10
// and top 12, settop(5) makes top 15 with three nulls added, and settop(-3) empties the frame.
void sq_settop(HSQUIRRELVM v, SQInteger newtop)
{
    if (newtop < 0) newtop = 0;
    int32_t target = v->stackBase + (int32_t)newtop;
    if (target > v->stackSize) target = v->stackSize;
    if (target < v->top) {
        popTo(v, target);
        return;
    }
    while (v->top < target) v->stack[v->top++] = Value();
}

SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx)
{
    Value* s = slot(v, idx);
    return s ? s->t : OT_NULL;
}

// Floats are accepted and converted with toInt. Other types give SQ_ERROR and leave *i untouched.
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i)
{
    Value* s = slot(v, idx);
    if (!s || !s->isNumber()) return SQ_ERROR;
    *i = s->toInt();
    return SQ_OK;
}

SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f)
{
    Value* s = slot(v, idx);
    if (!s || !s->isNumber()) return SQ_ERROR;
    *f = s->toFloat();
    return SQ_OK;
}

SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b)
{
    Value* s = slot(v, idx);
    if (!s || s->t != OT_BOOL) return SQ_ERROR;
    *b = s->b ? SQTrue : SQFalse;
    return SQ_OK;
}

// The pointer is into the string object, so it stays valid only while that string is held.
SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** out)
{
    Value* s = slot(v, idx);
    if (!s || s->t != OT_STRING) return SQ_ERROR;
    *out = s->as<String>()->chars();
    return SQ_OK;
}

SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p)
{
    Value* s = slot(v, idx);
    if (!s || s->t != OT_USERPOINTER) return SQ_ERROR;
    *p = s->p;
    return SQ_OK;
}

// The conversion runs under guarded, so a script error becomes SQ_ERROR. The result is pushed only
// on success.
SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx)
{
    Value* s = slot(v, idx);
    if (!s) return SQ_ERROR;
    Value x = *s;
    Value out;
    SQRESULT r = guarded(v, [&] { out = toString(v, x); });
    if (SQ_SUCCEEDED(r)) push(v, out);
    return r;
}

// A null message becomes an empty string. The error is marked as not yet reported.
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err)
{
    v->lastError = str(v->st, err ? err : "");
    v->errorReported = false;
    return SQ_ERROR;
}

void sq_getlasterror(HSQUIRRELVM v) { push(v, v->lastError); }

// The stack holds the closure, then `this`, then the other arguments, so base points at the
// closure. For example, with top 20 and params 3, the closure is at 16, `this` at 17 and the
// arguments at 18 and 19. Afterwards top is 17 with the closure left in place, and with retval the
// result is pushed above it.
SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror)
{
    int32_t base = v->top - (int32_t)params - 1;
    if (params < 1 || base < v->stackBase) return sq_throwerror(v, "not enough values on the stack");
    // On a halted machine the arguments are popped the same way as after a call, but nothing runs.
    if (v->st->halt != Halt::None) {
        popTo(v, base + 1);
        return halted(v);
    }
    Value fn = v->stack[base];
    Value thisv = v->stack[base + 1];
    std::vector<Value> args(v->stack + base + 2, v->stack + v->top);
    Value result;
    SQRESULT r = guarded(
        v, [&] { result = call(v, fn, thisv, args.data(), (int32_t)args.size()); }, raiseerror != 0);
    popTo(v, base + 1);
    if (SQ_SUCCEEDED(r) && retval) push(v, result);
    return r;
}

// Only a CompileFailure is caught here. The handler is called before the failure's message becomes
// the last error, and on success the closure is pushed.
SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename,
                          SQBool raiseerror)
{
    std::string name = sourcename ? sourcename : "unnamedbuffer";
    Entry e(v);
    try {
        Value c = compile(v, std::string_view(s, size < 0 ? strlen(s) : (size_t)size), name);
        push(v, c);
        return SQ_OK;
    } catch (CompileFailure& e) {
        if (raiseerror) reportCompileError(v, e, name);
        v->lastError = str(v->st, e.message);
        return SQ_ERROR;
    }
}

void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f) { v->compileErrorHandler = f; }

// An empty frame leaves the handler unchanged.
void sq_seterrorhandler(HSQUIRRELVM v)
{
    Value* h = slot(v, -1);
    if (!h) return;
    v->errorHandler = *h;
    popTo(v, v->top - 1);
}

SQInteger sq_collectgarbage(HSQUIRRELVM v) { return collectCycles(v->st); }

// A negative steps value means no bound. Only an out-of-budget halt is cleared, so a cancelled
// machine stays cancelled. banked is zeroed on both sides of requestCheckpoint, so the new budget
// starts from zero whatever that call leaves in it.
void sq_setexecutionbudget(HSQUIRRELVM v, long long steps)
{
    State* st = v->st;
    st->budget = steps < 0 ? -1 : steps;
    if (st->halt == Halt::OutOfBudget) st->halt = Halt::None;
    st->banked = 0;
    requestCheckpoint(st);  // the next step starts counting against the new budget
    st->banked = 0;
}

// The check, its user pointer and v are kept in the shared State, and v is the handle the check is
// called with.
void sq_setcancelcheck(HSQUIRRELVM v, SQCANCELCHECK check, SQUserPointer user)
{
    State* st = v->st;
    st->cancelCheck = check;
    st->cancelUser = user;
    st->cancelVm = v;
}

}  // extern "C"
