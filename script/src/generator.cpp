// Generators: a generator's frame is taken off the value stack at `yield`
// and put back by `resume`, which runs it as a run of its own.
#include "interp.h"

namespace sq {

// Builds a generator that has not yet run. It holds the closure and a register array of the
// proto's frameSize, which setupLocals fills from this and the arguments as a call would. No frame
// is pushed until the first resume.
Value makeGenerator(HSQUIRRELVM v, Closure* cl, const Value& thisv, const Value* args, int32_t nargs)
{
    Generator* g = new Generator(v->st);
    Value gv(g);
    g->closure = Value(cl);
    g->regs.resize((size_t)cl->proto->frameSize);
    setupLocals(v, cl, g->regs.data(), thisv, args, nargs);
    return gv;
}

Value resumeGenerator(HSQUIRRELVM v, Generator* g)
{
    if (g->status == Generator::Running) raisef(v, "resuming active generator");
    if (g->status == Generator::Dead) raisef(v, "resuming dead generator");
    // keep holds g in a Value for the whole resume.
    Value keep(g);
    Closure* cl = g->closure.as<Closure>();
    Proto* p = cl->proto;
    checkDepth(v);
    // The closure goes in the slot just above top, and the frame's locals start at base. The limit
    // is checked before either is written.
    int32_t base = v->top + 1;
    if (base + p->frameSize > v->stackLimit) raisef(v, "stack overflow");
    v->stack[base - 1] = g->closure;
    Frame* f = newScriptFrame(v, cl, base);
    f->gen = g;
    f->pc = p->code.data() + g->pcOffset;
    // The registers move into the frame, at most frameSize of them, and the generator keeps none
    // while it runs.
    for (size_t i = 0; i < g->regs.size() && (int32_t)i < p->frameSize; ++i) f->locals[i] = std::move(g->regs[i]);
    g->regs.clear();
    // Saved traps are rebuilt with targets made absolute from the code start and tied to the new
    // frame. entryTraps tells run() how many traps were already there.
    size_t entryTraps = v->trapStack.size();
    for (const SavedTrap& t : g->traps) v->trapStack.push_back(Trap{f, p->code.data() + t.target, t.slot, v->stackBase});
    g->traps.clear();
    g->status = Generator::Running;
    // runningGen is restored on return and on any exception alike, so nested resumes see their own
    // generator again.
    Generator* savedGen = v->runningGen;
    v->runningGen = g;
    try {
        Value r = run(v, f, entryTraps);
        v->runningGen = savedGen;
        return r;
    } catch (...) {
        v->runningGen = savedGen;
        throw;
    }
}

void Generator::clear()
{
    status = Dead;
    closure = Value();
    // Swapping with an empty vector releases the capacity too, which clear() would keep.
    ValueVec(regs.get_allocator()).swap(regs);
    traps.clear();
}

void Generator::children(std::vector<GcObj*>& out)
{
    // The collector is told of the closure and every saved register; the saved traps hold no
    // Values.
    addChild(out, closure);
    for (auto& r : regs) addChild(out, r);
}

}  // namespace sq
