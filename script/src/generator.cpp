// Generators: each runs its body on a coroutine with a stack of its own, so
// that `yield` can suspend the evaluator in the middle of the body.
#include "interp.h"

#include <cstdlib>
#include <ucontext.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SQ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SQ_ASAN 1
#endif

#ifdef SQ_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace sq {

namespace {

constexpr size_t kCoStack = 1u << 20;
constexpr size_t kCoMargin = 160u << 10;

// Thrown into a suspended generator that is being destroyed, to unwind it.
struct Kill {};

}  // namespace

struct Coroutine {
    ucontext_t ctx;
    ucontext_t caller;
    char* stack = nullptr;
    HSQUIRRELVM v = nullptr;
    Generator* gen = nullptr;
    Frame frame;
    std::vector<Value> locals;
    bool started = false;
    bool finished = false;
    bool failed = false;
    bool kill = false;
    int32_t traps = 0;  // try blocks open inside the suspended body
    Value result;
    Value error;
    const void* callerStackBottom = nullptr;
    size_t callerStackSize = 0;
    void* fakeStack = nullptr;
};

namespace {

void switchIn(Coroutine* co)
{
#ifdef SQ_ASAN
    __sanitizer_start_switch_fiber(&co->fakeStack, co->stack, kCoStack);
#endif
    swapcontext(&co->caller, &co->ctx);
#ifdef SQ_ASAN
    __sanitizer_finish_switch_fiber(co->fakeStack, nullptr, nullptr);
#endif
}

void switchOut(Coroutine* co, bool finishing)
{
#ifdef SQ_ASAN
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(finishing ? nullptr : &fake, co->callerStackBottom, co->callerStackSize);
    swapcontext(&co->ctx, &co->caller);
    __sanitizer_finish_switch_fiber(fake, &co->callerStackBottom, &co->callerStackSize);
#else
    (void)finishing;
    swapcontext(&co->ctx, &co->caller);
#endif
}

void entry(unsigned lo, unsigned hi)
{
    Coroutine* co = reinterpret_cast<Coroutine*>(((uintptr_t)hi << 32) | (uintptr_t)lo);
#ifdef SQ_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &co->callerStackBottom, &co->callerStackSize);
#endif
    try {
        co->result = runBody(co->v, co->frame);
    } catch (ScriptError& e) {
        co->failed = true;
        co->error = e.value;
    } catch (Kill&) {
    } catch (...) {
        co->failed = true;
    }
    co->finished = true;
    for (Value& l : co->locals) l = Value();
    co->frame.ret = Value();
    switchOut(co, true);
}

// Runs the coroutine until it yields or ends; restores the resumer's state.
void enter(HSQUIRRELVM v, Coroutine* co)
{
    Frame* savedFrame = v->frame;
    const char* savedBase = v->cstackBase;
    size_t savedLimit = v->cstackLimit;
    Generator* savedGen = v->runningGen;
    int32_t savedTraps = v->traps;
    int32_t savedDepth = v->depth;
    co->frame.prev = v->frame;
    v->frame = &co->frame;
    v->cstackBase = co->stack + kCoStack;
    v->cstackLimit = kCoStack - kCoMargin;
    v->runningGen = co->gen;
    v->traps += co->traps;
    ++v->depth;
    switchIn(co);
    co->traps = v->traps - savedTraps;
    v->traps = savedTraps;
    v->frame = savedFrame;
    v->cstackBase = savedBase;
    v->cstackLimit = savedLimit;
    v->runningGen = savedGen;
    v->depth = savedDepth;
}

void start(HSQUIRRELVM v, Coroutine* co)
{
    co->stack = static_cast<char*>(malloc(kCoStack));
    if (!co->stack) raisef(v, "out of memory");
    getcontext(&co->ctx);
    co->ctx.uc_stack.ss_sp = co->stack;
    co->ctx.uc_stack.ss_size = kCoStack;
    co->ctx.uc_link = nullptr;
    uintptr_t p = reinterpret_cast<uintptr_t>(co);
    makecontext(&co->ctx, reinterpret_cast<void (*)()>(entry), 2, (unsigned)(p & 0xFFFFFFFFu), (unsigned)(p >> 32));
    co->started = true;
}

void destroy(Coroutine* co)
{
    if (co->started && !co->finished) {
        co->kill = true;
        enter(co->v, co);
    }
    free(co->stack);
    delete co;
}

}  // namespace

Value makeGenerator(HSQUIRRELVM v, Closure* cl, const Value& thisv, const Value* args, int32_t nargs)
{
    Generator* g = new Generator(v->st);
    Value gv(g);
    Coroutine* co = new Coroutine;
    g->co = co;
    co->v = v;
    co->gen = g;
    g->closure = Value(cl);
    co->locals.resize((size_t)cl->proto->nslots);
    co->frame.fn = cl;
    co->frame.locals = co->locals.data();
    setupLocals(v, cl, co->locals.data(), thisv, args, nargs);
    return gv;
}

Value resumeGenerator(HSQUIRRELVM v, Generator* g)
{
    if (g->status == Generator::Running) raisef(v, "resuming active generator");
    if (g->status == Generator::Dead || !g->co) raisef(v, "resuming dead generator");
    Value keep(g);
    Coroutine* co = g->co;
    if (!co->started) start(v, co);
    g->status = Generator::Running;
    enter(v, co);
    if (co->finished) {
        g->status = Generator::Dead;
        if (co->failed) raise(v, co->error, false);
        return std::move(co->result);
    }
    g->status = Generator::Suspended;
    return std::move(g->transfer);
}

void yieldFromGenerator(HSQUIRRELVM v, const Value& val)
{
    Generator* g = v->runningGen;
    if (!g) raisef(v, "cannot yield outside a generator");
    Coroutine* co = g->co;
    g->transfer = val;
    switchOut(co, false);
    if (co->kill) throw Kill{};
}

Generator::~Generator()
{
    if (co) destroy(co);
}

void Generator::clear()
{
    if (co) {
        Coroutine* c = co;
        co = nullptr;
        destroy(c);
    }
    status = Dead;
    closure = Value();
    transfer = Value();
}

void Generator::children(std::vector<Obj*>& out)
{
    addChild(out, closure);
    addChild(out, transfer);
    if (!co) return;
    for (auto& l : co->locals) addChild(out, l);
}

}  // namespace sq
