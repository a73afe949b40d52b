// Generators: each runs its body on a fiber, so that `yield` can suspend the
// evaluator in the middle of the body.
#include "fiber.h"
#include "interp.h"

namespace sq {

namespace {

constexpr size_t kFiberMargin = 256u << 10;

// Thrown into a suspended generator that is being destroyed, to unwind it.
struct Kill {};

}  // namespace

struct Coroutine {
    Coroutine(State* st, Generator* g) : fiber(body, this), gen(g), locals(Counted<Value>(st)) {}
    static void body(void* arg);

    Fiber fiber;
    HSQUIRRELVM v = nullptr;
    Generator* gen;
    Frame frame;
    ValueVec locals;
    bool failed = false;
    bool kill = false;
    int32_t traps = 0;  // try blocks open inside the suspended body
    Value result;
    Value error;
};

void Coroutine::body(void* arg)
{
    Coroutine* co = static_cast<Coroutine*>(arg);
    try {
        co->result = runBody(co->v, co->frame);
    } catch (ScriptError& e) {
        co->failed = true;
        co->error = e.value;
    } catch (Kill&) {
    } catch (...) {
        co->failed = true;
    }
    for (Value& l : co->locals) l = Value();
    co->frame.ret = Value();
}

namespace {

// Runs the coroutine until it yields or ends; restores the resumer's state.
void enter(HSQUIRRELVM v, Coroutine* co)
{
    if (!co->fiber.mapped()) {  // its stack counts against the memory limit while it is mapped
        ensureRoom(v, Fiber::kStackSize);
        if (!co->fiber.prepare()) raiseNoMemory(v);
        chargeBytes(v->st, Fiber::kStackSize);
    } else if (!co->fiber.prepare()) {
        raiseNoMemory(v);
    }
    Frame* savedFrame = v->frame;
    const char* savedBase = v->cstackBase;
    size_t savedLimit = v->cstackLimit;
    Generator* savedGen = v->runningGen;
    int32_t savedTraps = v->traps;
    int32_t savedDepth = v->depth;
    co->frame.prev = v->frame;
    v->frame = &co->frame;
    v->cstackBase = co->fiber.stackTop();
    v->cstackLimit = Fiber::kStackSize - kFiberMargin;
    v->runningGen = co->gen;
    v->traps += co->traps;
    ++v->depth;
    co->fiber.enter();
    co->traps = v->traps - savedTraps;
    v->traps = savedTraps;
    v->frame = savedFrame;
    v->cstackBase = savedBase;
    v->cstackLimit = savedLimit;
    v->runningGen = savedGen;
    v->depth = savedDepth;
}

void releaseStack(State* st, Coroutine* co)
{
    if (!co->fiber.mapped()) return;
    co->fiber.release();
    if (!co->fiber.mapped()) releaseBytes(st, Fiber::kStackSize);
}

void destroy(State* st, Coroutine* co)
{
    if (co->fiber.started() && !co->fiber.finished()) {
        co->kill = true;
        enter(co->v, co);
    }
    releaseStack(st, co);
    delete co;
    releaseBytes(st, sizeof(Coroutine));
}

}  // namespace

Value makeGenerator(HSQUIRRELVM v, Closure* cl, const Value& thisv, const Value* args, int32_t nargs)
{
    Generator* g = new Generator(v->st);
    Value gv(g);
    chargeBytes(v->st, sizeof(Coroutine));
    Coroutine* co = new Coroutine(v->st, g);
    g->co = co;
    co->v = v;
    g->closure = Value(cl);
    co->locals.resize((size_t)cl->proto->nslots);
    co->frame.fn = cl;
    co->frame.locals = co->locals.data();
    co->frame.ownLocals = &co->locals;
    setupLocals(v, cl, co->locals.data(), thisv, args, nargs);
    return gv;
}

Value resumeGenerator(HSQUIRRELVM v, Generator* g)
{
    if (g->status == Generator::Running) raisef(v, "resuming active generator");
    if (g->status == Generator::Dead || !g->co) raisef(v, "resuming dead generator");
    Value keep(g);
    Coroutine* co = g->co;
    co->v = v;
    g->status = Generator::Running;
    enter(v, co);
    if (co->fiber.finished()) {
        g->status = Generator::Dead;
        releaseStack(v->st, co);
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
    co->fiber.leave();
    if (co->kill) throw Kill{};
}

Generator::~Generator()
{
    if (co) destroy(st, co);
}

void Generator::clear()
{
    if (co) {
        Coroutine* c = co;
        co = nullptr;
        destroy(st, c);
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
