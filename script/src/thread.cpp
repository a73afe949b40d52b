// Threads: newthread, suspend, and the thread default delegate.
//
// A thread runs on a fiber of its own, whose memory also holds the thread's
// value stack. A machine keeps the stacks of its few most recently
// suspended threads in memory; the older ones are packed onto the heap, so
// that a suspended thread holds (and is charged) about what it really uses.
#include "fiber.h"
#include "interp.h"
#include "libs.h"

namespace sq {

namespace {

constexpr size_t kFiberMargin = 256u << 10;
// The C stack ends, and the value stack starts, in the middle of a page:
// a thread that stays shallow touches that one page only.
constexpr size_t kCStackBytes = Fiber::kStackSize - 2048;
constexpr size_t kValueStackBytes = kThreadStackSize * sizeof(Value);
// What a thread that has just started holds: its fiber and a page.
constexpr size_t kStartBytes = sizeof(Fiber) + 4096;
// Suspended threads of a machine whose stacks stay in memory: switching
// among these costs no copying.
constexpr size_t kWarmThreads = 32;

// Thrown into a suspended thread that is being destroyed, to unwind it.
struct Kill {};

HSQUIRRELVM newThreadMachine(HSQUIRRELVM parent)
{
    SQVM* t = new SQVM;
    t->st = parent->st;
    t->stackSize = kThreadStackSize;
    t->stackLimit = kThreadStackSize - kReportStackRoom;
    t->maxDepth = t->depthLimit = kThreadMaxDepth;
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
    t->root = Value();
    t->errorHandler = Value();
    t->lastError = Value();
}

void threadBody(void* arg)
{
    ThreadObj* th = static_cast<ThreadObj*>(arg);
    HSQUIRRELVM t = th->vm;
    t->cstackBase = th->fiber->stackTop();
    t->cstackLimit = kCStackBytes - kFiberMargin;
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

size_t valueBytes(HSQUIRRELVM t) { return size_t(t->top) * sizeof(Value); }

// Counts `want` bytes for a fiber instead of what was counted; more may
// raise "not enough memory", and then nothing changes.
void recharge(State* st, Fiber* f, size_t want)
{
    if (want > f->charged) {
        chargeBytes(st, want - f->charged);
    } else {
        releaseBytes(st, f->charged - want);
    }
    f->charged = want;
}

// What a suspended thread's fiber would hold with its stacks in memory.
size_t warmBytes(ThreadObj* th) { return sizeof(Fiber) + th->fiber->residentBytes(valueBytes(th->vm)); }

// A thread has suspended: its stacks stay in memory, and those of the
// machine's oldest suspended thread past a few are packed away.
void keepWarm(ThreadObj* th)
{
    WarmFibers& warm = th->st->warmThreads;
    warm.push(th->fiber);
    while (warm.count > kWarmThreads) {
        Fiber* oldest = warm.oldest;
        warm.remove(oldest);
        ThreadObj* owner = static_cast<ThreadObj*>(oldest->arg());
        if (oldest->pack(valueBytes(owner->vm))) recharge(th->st, oldest, sizeof(Fiber) + oldest->packedBytes());
    }
}

// A suspended thread is about to run or be looked into: it leaves the warm
// list, and a packed one is counted as in memory again (which may raise
// "not enough memory" while it stays packed).
void wake(ThreadObj* th)
{
    th->st->warmThreads.remove(th->fiber);
    if (th->fiber->packed()) recharge(th->st, th->fiber, warmBytes(th));
}

// After the thread's body has ended: its value stack goes with the fiber.
void dropFiber(ThreadObj* th)
{
    Fiber* f = th->fiber;
    if (!f) return;
    HSQUIRRELVM t = th->vm;
    for (int32_t i = 0; i < t->top; ++i) t->stack[i] = Value();
    t->top = 0;
    t->stack = nullptr;
    releaseBytes(th->st, f->charged);
    th->fiber = nullptr;
    delete f;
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
        Value out = std::move(th->transfer);
        recharge(th->st, th->fiber, warmBytes(th));
        keepWarm(th);
        return out;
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
    ensureRoom(v, kStartBytes);
    chargeBytes(v->st, kStartBytes);
    th->fiber = new Fiber(threadBody, th, kCStackBytes, kValueStackBytes);
    th->fiber->charged = kStartBytes;
    if (!th->fiber->prepare()) {
        dropFiber(th);
        raiseNoMemory(v);
    }
    th->vm->stack = reinterpret_cast<Value*>(th->fiber->data());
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
    wake(th);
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
    if (th->status == ThreadObj::Suspended && th->fiber->packed()) {
        wake(th);
        th->fiber->unpack();
        keepWarm(th);
    }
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
        th->st->warmThreads.remove(th->fiber);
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
    chargeBytes(v->st, sizeof(SQVM));
    th->vm = newThreadMachine(v);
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
        freeFramePool(vm);
        delete vm;
        releaseBytes(st, sizeof(SQVM));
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
    // A packed thread's values are read where its packed copy keeps them.
    const Value* values = fiber ? static_cast<const Value*>(fiber->readable(vm->stack)) : vm->stack;
    for (int32_t i = 0; i < vm->top; ++i) addChild(out, values[i]);
    addChild(out, vm->root);
    addChild(out, vm->errorHandler);
    addChild(out, vm->lastError);
}

}  // namespace sq
