// Threads: newthread, suspend, and the thread default delegate.
#include "fiber.h"
#include "interp.h"
#include "libs.h"

#include <cstdlib>

namespace sq {

namespace {

constexpr size_t kFiberMargin = 256u << 10;
// What a thread's own machine counts against the memory limit: its value
// stack and frames (committed only as far as the thread's calls reach).
constexpr size_t kThreadMachineBytes = kThreadStackSize * sizeof(Value) + kThreadMaxDepth * sizeof(Frame);

// Thrown into a suspended thread that is being destroyed, to unwind it.
struct Kill {};

HSQUIRRELVM newThreadMachine(HSQUIRRELVM parent)
{
    SQVM* t = new SQVM;
    t->st = parent->st;
    t->stackSize = kThreadStackSize;
    t->stackLimit = kThreadStackSize - kReportStackRoom;
    t->maxDepth = t->depthLimit = kThreadMaxDepth;
    t->stack = static_cast<Value*>(calloc(kThreadStackSize, sizeof(Value)));
    if (!t->stack) {
        delete t;
        return nullptr;
    }
    t->root = parent->root;
    t->errorHandler = parent->errorHandler;
    t->compileErrorHandler = parent->compileErrorHandler;
    t->printfn = parent->printfn;
    t->errfn = parent->errfn;
    t->foreign = parent->foreign;
    return t;
}

void clearMachine(HSQUIRRELVM t)
{
    for (int32_t i = 0; i < t->top; ++i) t->stack[i] = Value();
    t->top = 0;
    t->root = Value();
    t->errorHandler = Value();
    t->lastError = Value();
}

void threadBody(void* arg)
{
    ThreadObj* th = static_cast<ThreadObj*>(arg);
    HSQUIRRELVM t = th->vm;
    t->cstackBase = th->fiber->stackTop();
    t->cstackLimit = Fiber::kStackSize - kFiberMargin;
    ++t->nesting;
    try {
        std::vector<Value> args = std::move(th->args);
        th->result = call(t, th->fn, t->root, args.data(), (int32_t)args.size());
    } catch (ScriptError& e) {
        th->failed = true;
        th->error = e.value;
    } catch (Kill&) {
    } catch (...) {
        th->failed = true;
    }
    --t->nesting;
}

void dropFiber(ThreadObj* th)
{
    if (!th->fiber) return;
    delete th->fiber;
    th->fiber = nullptr;
    releaseBytes(th->st, Fiber::kStackSize);
}

// Runs the thread until it suspends or ends and returns what it handed out.
// An error that ends it is raised in the resumer, unless propagate is off:
// then it is reported inside the thread and the result is null.
Value run(HSQUIRRELVM v, ThreadObj* th, bool propagate = true)
{
    Value keep(th);
    th->status = ThreadObj::Running;
    // Errors the resumer will catch are not reported inside the thread.
    int32_t inherited = propagate ? (int32_t)v->trapStack.size() + v->quiet : 0;
    th->vm->quiet += inherited;
    {
        Running running(th->vm);
        th->fiber->enter();
    }
    th->vm->quiet -= inherited;
    if (!th->fiber->finished()) {
        th->status = ThreadObj::Suspended;
        return std::move(th->transfer);
    }
    th->status = ThreadObj::Idle;
    dropFiber(th);
    if (th->failed) {
        th->failed = false;
        if (!propagate) return Value();
        raise(v, th->error, false);
    }
    return std::move(th->result);
}

ThreadObj* self(HSQUIRRELVM v) { return arg(v, 1).as<ThreadObj>(); }

SQInteger threadCall(HSQUIRRELVM v)
{
    ThreadObj* th = self(v);
    if (th->status != ThreadObj::Idle) raise(v, Value());  // the language throws null here
    ensureRoom(v, Fiber::kStackSize);
    th->fiber = new Fiber(threadBody, th);
    if (!th->fiber->prepare()) {
        delete th->fiber;
        th->fiber = nullptr;
        raiseNoMemory(v);
    }
    chargeBytes(v->st, Fiber::kStackSize);
    th->args.clear();
    for (int32_t i = 2; i <= nargs(v); ++i) th->args.push_back(arg(v, i));
    return ret(v, run(v, th));
}

SQInteger wakeup(HSQUIRRELVM v, bool throwIn)
{
    ThreadObj* th = self(v);
    if (th->status != ThreadObj::Suspended) raisef(v, th->status == ThreadObj::Idle ? "cannot wakeup a idle thread" : "cannot wakeup a running thread");
    th->transfer = nargs(v) >= 2 ? arg(v, 2) : Value();
    th->throwIn = throwIn;
    bool propagate = !throwIn || nargs(v) < 3 || arg(v, 3).b;
    return ret(v, run(v, th, propagate));
}
SQInteger threadWakeup(HSQUIRRELVM v) { return wakeup(v, false); }
SQInteger threadWakeupThrow(HSQUIRRELVM v) { return wakeup(v, true); }

SQInteger threadStatus(HSQUIRRELVM v)
{
    static const char* const names[] = {"idle", "running", "suspended"};
    return ret(v, str(v->st, names[self(v)->status]));
}

SQInteger threadStackInfos(HSQUIRRELVM v)
{
    ThreadObj* th = self(v);
    // A suspended thread's innermost frame is the suspend() call itself,
    // which its callers do not see.
    SQInteger level = arg(v, 2).toInt();
    if (th->status == ThreadObj::Suspended && level >= 0) ++level;
    return ret(v, stackInfos(th->vm, level));
}

SQInteger threadTostring(HSQUIRRELVM v) { return ret(v, toString(v, arg(v, 1))); }
SQInteger threadWeakref(HSQUIRRELVM v) { return ret(v, makeWeak(v->st, arg(v, 1))); }

const NativeDef kThread[] = {{"call", threadCall, -1, "v"},
                             {"wakeup", threadWakeup, -1, "v"},
                             {"wakeupthrow", threadWakeupThrow, -2, "v.b"},
                             {"getstatus", threadStatus, 1, "v"},
                             {"getstackinfos", threadStackInfos, 2, "vn"},
                             {"tostring", threadTostring, 1, "."},
                             {"weakref", threadWeakref, 1, nullptr},
                             {nullptr, nullptr, 0, nullptr}};

void stop(ThreadObj* th)
{
    if (th->fiber && th->fiber->started() && !th->fiber->finished()) {
        th->kill = true;
        th->fiber->enter();
    }
    dropFiber(th);
}

}  // namespace

SQInteger baseNewthread(HSQUIRRELVM v)
{
    const Value& fn = arg(v, 2);
    ThreadObj* th = new ThreadObj(v->st);
    Value r(th);
    chargeBytes(v->st, kThreadMachineBytes);
    th->vm = newThreadMachine(v);
    if (!th->vm) {
        releaseBytes(v->st, kThreadMachineBytes);
        raiseNoMemory(v);
    }
    th->vm->thread = th;
    th->fn = fn;
    return ret(v, r);
}

SQInteger baseSuspend(HSQUIRRELVM v)
{
    ThreadObj* th = v->thread;
    if (!th || th->status != ThreadObj::Running || !th->fiber) raisef(v, "cannot suspend an idle or main thread");
    if (v->runningGen) raisef(v, "cannot suspend through a generator");
    th->transfer = nargs(v) >= 2 ? arg(v, 2) : Value();
    th->fiber->leave();
    if (th->kill) throw Kill{};
    Value in = std::move(th->transfer);
    if (th->throwIn) {
        th->throwIn = false;
        raise(v, in);
    }
    return ret(v, in);
}

void registerThreadDelegate(HSQUIRRELVM v)
{
    v->st->threadDelegate = newTable(v);
    registerFunctions(v, v->st->threadDelegate, kThread);
}

ThreadObj::~ThreadObj()
{
    stop(this);
    if (vm) {
        clearMachine(vm);
        free(vm->stack);
        freeFramePool(vm);
        delete vm;
        releaseBytes(st, kThreadMachineBytes);
    }
}

void ThreadObj::clear()
{
    stop(this);
    if (vm) clearMachine(vm);
    fn = Value();
    args.clear();
    transfer = result = error = Value();
    status = Idle;
}

void ThreadObj::children(std::vector<GcObj*>& out)
{
    addChild(out, fn);
    for (auto& a : args) addChild(out, a);
    addChild(out, transfer);
    addChild(out, result);
    addChild(out, error);
    if (!vm) return;
    for (int32_t i = 0; i < vm->top; ++i) addChild(out, vm->stack[i]);
    addChild(out, vm->root);
    addChild(out, vm->errorHandler);
    addChild(out, vm->lastError);
}

}  // namespace sq
