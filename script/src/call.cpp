// Calls of closures, natives and classes; raising errors.
#include "api.h"
#include "interp.h"

#include <algorithm>

namespace sq {

namespace {

// Restores the machine's stack and frame chain when a call ends, normally
// or by an error.
struct CallScope {
    HSQUIRRELVM v;
    Frame& f;
    int32_t savedTop;
    int32_t savedBase;
    // Links the frame onto the machine's chain and counts one more call depth. It saves top and
    // base so the destructor can restore them.
    CallScope(HSQUIRRELVM vm, Frame& fr) : v(vm), f(fr), savedTop(vm->top), savedBase(vm->stackBase)
    {
        f.prev = v->frame;
        v->frame = &f;
        ++v->depth;
    }
    // Runs on a normal return and while an exception unwinds. It nulls every slot pushed above the
    // saved top, so no finished call keeps objects alive, then restores top, base, frame and
    // depth.
    ~CallScope()
    {
        for (int32_t i = savedTop; i < v->top; ++i) v->stack[i] = Value();
        v->top = savedTop;
        v->stackBase = savedBase;
        v->frame = f.prev;
        --v->depth;
    }
};

// Joins, with '|', the names of the types whose bits are set in mask, in the fixed order below.
// The result is used in the parameter type error message.
std::string maskText(uint32_t mask)
{
    static const SQObjectType order[] = {OT_NULL, OT_INTEGER, OT_FLOAT, OT_BOOL, OT_STRING, OT_TABLE, OT_ARRAY,
                                         OT_USERDATA, OT_CLOSURE, OT_NATIVECLOSURE, OT_GENERATOR, OT_USERPOINTER, OT_THREAD,
                                         OT_CLASS, OT_INSTANCE, OT_WEAKREF};
    std::string out;
    for (SQObjectType t : order) {
        if (!(mask & (1u << t))) continue;
        if (!out.empty()) out += '|';
        out += typeName(t);
    }
    return out;
}

// fixed leaves out `this`. For example, nparams 3 (this, a, b) with 1 default gives fixed 2, so 1
// or 2 arguments are accepted, and more only if the function takes varargs. A generator function
// returns its generator without running the body and without a depth check.
Value callClosure(HSQUIRRELVM v, Closure* cl, const Value& thisv, const Value* args, int32_t nargs)
{
    Proto* p = cl->proto;
    if (!cl->unit) raisef(v, "attempt to call a released closure");
    int32_t fixed = p->nparams - 1;
    if (nargs < fixed - p->ndefaults || (nargs > fixed && !p->varargs)) raisef(v, "wrong number of parameters");
    if (p->generator) return makeGenerator(v, cl, thisv, args, nargs);
    checkDepth(v);
    return execute(v, cl, thisv, args, nargs);
}

// n counts `this`. For example, "format" with nparamscheck -2 needs n >= 2, so at least one
// argument.
Value callNative(HSQUIRRELVM v, NativeClosure* nc, const Value& thisv, const Value* args, int32_t nargs)
{
    int32_t n = nargs + 1;
    if ((nc->nparamscheck > 0 && n != nc->nparamscheck) || (nc->nparamscheck < 0 && n < -nc->nparamscheck))
        raisef(v, "wrong number of parameters");
    // A closure's env, when it is set, takes the place of the caller's `this`, both for the type
    // check and on the stack.
    const Value& self = nc->env.isNull() ? thisv : nc->env;
    // Masks are checked only for the arguments actually given. A native closure is checked as a
    // closure.
    for (size_t i = 0; i < nc->typemask.size() && (int32_t)i < n; ++i) {
        const Value& a = i == 0 ? self : args[i - 1];
        SQObjectType t = a.t == OT_NATIVECLOSURE ? OT_CLOSURE : a.t;
        if (!(nc->typemask[i] & (1u << t)))
            raisef(v, "parameter %d has an invalid type '%s' ; expected: '%s'", (int)i, typeName(a),
                   maskText(nc->typemask[i]).c_str());
    }
    checkDepth(v);
    // Leaves room for self, the arguments and the outers, plus 64 spare slots for the native
    // itself.
    if (v->top + n + (int32_t)nc->outers.size() + 64 > v->stackLimit) raisef(v, "stack overflow");
    // Holds a reference to the native for the length of the call.
    Value keep(nc);
    SQInteger r;
    Value result;
    {
        // The inner block ends the CallScope, restoring the stack and frame, before raise or
        // raiseHalt can throw further.
        Frame f;
        f.fn = nc;
        f.base = v->top;
        CallScope scope(v, f);
        v->stackBase = v->top;
        v->stack[v->top++] = self;
        for (int32_t i = 0; i < nargs; ++i) v->stack[v->top++] = args[i];
        for (const Value& o : nc->outers) v->stack[v->top++] = o;
        try {
            r = nc->fn(v);
        } catch (ScriptError& e) {
            // An error a callback raised quietly is reported at the native's caller.
            v->lastError = e.value;
            r = SQ_ERROR;
        }
        // A positive return means the top slot is the result. It must be read here, because the
        // scope's destructor clears that slot.
        if (r > 0 && v->top > v->stackBase) result = v->stack[v->top - 1];
    }
    // Errors already reported deeper in the call are raised again without reporting.
    if (r < 0) raise(v, v->lastError, !v->errorReported);
    if (v->st->halt != Halt::None) raiseHalt(v);  // the native went on past a stop
    return result;
}

// The constructor, if any, is called with the new instance as `this`, and its return value is
// dropped. With no constructor, the arguments are ignored.
Value construct(HSQUIRRELVM v, const Value& cls, const Value* args, int32_t nargs)
{
    Value inst = newInstance(v, cls);
    Value* ctor = cls.as<Class>()->members.as<Table>()->find(v->st->sConstructor);
    if (ctor) call(v, *ctor, inst, args, nargs);
    return inst;
}

}  // namespace

Value newInstance(HSQUIRRELVM v, const Value& cls)
{
    Class* c = cls.as<Class>();
    Value inst(Instance::make(v->st, cls, c->fieldDefaults.data(), c->fieldDefaults.size()));
    // Once any instance of the class exists, the class is marked locked.
    c->locked = true;
    return inst;
}

const Value& haltMessage(State* st) { return st->halt == Halt::Cancelled ? st->sCancelled : st->sOutOfBudget; }

// Marks the error as reported, so no error handler is called for a stop.
void raiseHalt(HSQUIRRELVM v)
{
    Value e = haltMessage(v->st);
    v->lastError = e;
    v->errorReported = true;
    throw ScriptError{e};
}

// used is the steps banked plus those counted down since the countdown was last set. A negative
// budget means no limit. For example, with budget 5 the next countdown is 6. After 6 steps used is
// 6, which is over 5, so the machine stops with OutOfBudget. If used equals the budget exactly,
// the budget becomes 0, the countdown becomes 1, and the next step exceeds it.
void checkpoint(HSQUIRRELVM v)
{
    State* st = v->st;
    maybeCollect(st);
    if (st->halt != Halt::None) {
        st->countdownStart = st->countdown = 0;
        raiseHalt(v);
    }
    long long used = st->banked + (st->countdownStart - st->countdown);
    st->banked = 0;
    if (st->budget >= 0) {
        if (used > st->budget) {
            st->budget = 0;
            st->halt = Halt::OutOfBudget;
        } else {
            st->budget -= used;
        }
    }
    // The cancel callback is consulted only on a machine that is not already stopped.
    if (st->halt == Halt::None && st->cancelCheck && st->cancelCheck(st->cancelVm, st->cancelUser))
        st->halt = Halt::Cancelled;
    if (st->halt != Halt::None) {
        st->countdownStart = st->countdown = 0;
        raiseHalt(v);
    }
    // Exactly at the step that exceeds the budget, else after the interval.
    long long next = kPollInterval;
    if (st->budget >= 0 && st->budget + 1 < next) next = st->budget + 1;
    st->countdownStart = st->countdown = (int32_t)next;
}

// Counts the call as a spent step, then checks the script depth limit and the native stack.
void checkDepth(HSQUIRRELVM v)
{
    spend(v);
    if (v->depth >= v->depthLimit) raisef(v, "stack overflow");
    checkNativeStack(v);
}

void checkNativeStack(HSQUIRRELVM v)
{
    char probe;
    // The native stack's use is measured as the distance from the recorded base down to a local
    // variable. A null base turns the check off.
    if (v->cstackBase && (size_t)(v->cstackBase - &probe) > v->cstackLimit) raisef(v, "stack overflow");
}

Value call(HSQUIRRELVM v, const Value& fn, const Value& thisv, const Value* args, int32_t nargs)
{
    switch (fn.t) {
    case OT_CLOSURE: return callClosure(v, fn.as<Closure>(), thisv, args, nargs);
    case OT_NATIVECLOSURE: return callNative(v, fn.as<NativeClosure>(), thisv, args, nargs);
    case OT_CLASS: return construct(v, fn, args, nargs);
    // An instance or table is callable through its call metamethod. The metamethod gets the
    // original `this` as its first argument and the object as its own `this`.
    case OT_INSTANCE: case OT_TABLE: {
        Value m = getMeta(fn, MM_CALL);
        if (m.isNull()) break;
        std::vector<Value> all;
        all.reserve((size_t)nargs + 1);
        all.push_back(thisv);
        for (int32_t i = 0; i < nargs; ++i) all.push_back(args[i]);
        return callMeta(v, m, fn, all.data(), nargs + 1);
    }
    default: break;
    }
    raisef(v, "attempt to call '%s'", typeName(fn));
}

namespace {

// While the error handler runs: the room past the stack and memory limits
// that scripts may not use (the error may be that a limit was reached), and
// no reporting of its own errors.
struct ReportScope {
    HSQUIRRELVM v;
    int32_t depthLimit, stackLimit;
    size_t cstackLimit;
    bool wasReporting;
    // Lifts the limits so the handler can run even when the error was a reached limit. It sets
    // quiet, so errors raised inside the handler are not reported again. The destructor restores
    // every value.
    explicit ReportScope(HSQUIRRELVM vm)
        : v(vm), depthLimit(vm->depthLimit), stackLimit(vm->stackLimit), cstackLimit(vm->cstackLimit),
          wasReporting(vm->st->reporting)
    {
        v->depthLimit = v->maxDepth + kReportDepthRoom;
        v->stackLimit = v->stackSize;
        v->cstackLimit = cstackLimit + kReportNativeRoom;
        v->st->reporting = true;
        ++v->quiet;
    }
    ~ReportScope()
    {
        --v->quiet;
        v->st->reporting = wasReporting;
        v->depthLimit = depthLimit;
        v->stackLimit = stackLimit;
        v->cstackLimit = cstackLimit;
    }
};

}  // namespace

// The error is marked reported before the handler runs. The handler gets the root table as `this`
// and the error as its only argument, and its own errors are dropped.
static void report(HSQUIRRELVM v, const Value& err)
{
    v->errorReported = true;
    if (v->errorHandler.isNull()) return;
    Value handler = v->errorHandler;
    ReportScope scope(v);
    try {
        call(v, handler, v->root, &err, 1);
    } catch (ScriptError&) {
    }
}

void raise(HSQUIRRELVM v, const Value& err, bool mayReport)
{
    // A stopped machine raises nothing but its stop, whatever failed.
    if (v->st->halt != Halt::None) raiseHalt(v);
    Value e = err;
    v->lastError = e;
    // The error is reported only when reporting is allowed, no try block is active and the machine
    // is not quiet. Otherwise it stays unreported, so a later raise outside the try block can
    // still report it.
    v->errorReported = false;
    if (mayReport && v->trapStack.empty() && v->quiet == 0) report(v, e);
    else if (!mayReport) v->errorReported = true;
    if (v->st->halt != Halt::None) raiseHalt(v);  // stopped while reporting
    throw ScriptError{e};
}

}  // namespace sq
