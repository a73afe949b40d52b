// Opening and closing a machine; the cycle collector.
#include "api.h"
#include "fiber.h"
#include "interp.h"

#include <cstdlib>

namespace sq {

namespace {

// Entry m is interned into st->metaNames[m] by openMachine, so the position of each name in this
// list is its metamethod index.
const char* const kMetaNames[MM_COUNT] = {"_add", "_sub", "_mul", "_div", "_modulo", "_unm", "_get", "_set",
                                          "_newslot", "_delslot", "_cmp", "_call", "_typeof", "_tostring",
                                          "_cloned", "_nexti", "_inherited", "_newmember"};

// Written into gcref once collectCycles knows an object is reachable; the mark loop checks for it
// so that no object is pushed twice.
constexpr int32_t kReachable = INT32_MAX;

// Clears the given objects while holding them, then lets them go.
void releaseAll(const std::vector<GcObj*>& objs)
{
    // Each object gets an extra reference before any of them is cleared, so clearing one cannot
    // free another that is still waiting in the list; the last loop then drops all the extra
    // references.
    for (GcObj* o : objs) incRef(o);
    for (GcObj* o : objs) o->clear();
    for (GcObj* o : objs) decRef(o);
}

}  // namespace

HSQUIRRELVM openMachine()
{
    State* st = new State;
    SQVM* v = new SQVM;
    v->st = st;
    // If calloc fails, both new objects are deleted and null is returned before anything is
    // interned or registered.
    v->stack = static_cast<Value*>(calloc(kStackSize, sizeof(Value)));
    if (!v->stack) {
        delete v;
        delete st;
        return nullptr;
    }
    for (int m = 0; m < MM_COUNT; ++m) st->metaNames[m] = str(st, kMetaNames[m]);
    st->sConstructor = str(st, "constructor");
    st->sNoMemory = str(st, "not enough memory");
    st->sCancelled = str(st, "cancelled");
    st->sOutOfBudget = str(st, "execution budget exceeded");
    v->root = newTable(v);
    st->constTable = newTable(v);
    registerDelegates(v);
    registerBaseLib(v);
    return v;
}

void closeMachine(HSQUIRRELVM v)
{
    State* st = v->st;
    for (int32_t i = 0; i < v->top; ++i) v->stack[i] = Value();
    v->top = 0;
    v->root = Value();
    v->lastError = Value();
    v->errorHandler = Value();
    // The list is copied because each destroyed GcObj removes itself from st->objects by moving
    // the last entry into its place, which would disturb a loop over the live vector.
    std::vector<GcObj*> all = st->objects;
    releaseAll(all);
    st->constTable = Value();
    st->numberDelegate = st->stringDelegate = st->tableDelegate = st->arrayDelegate = Value();
    st->closureDelegate = st->classDelegate = st->instanceDelegate = st->generatorDelegate = Value();
    st->threadDelegate = st->weakrefDelegate = Value();
    for (auto& m : st->metaNames) m = Value();
    st->sConstructor = st->sNoMemory = st->sCancelled = st->sOutOfBudget = Value();
    free(v->stack);
    freeFramePool(v);
    delete v->deep;
    delete v;
    delete st;
    poolTrim();  // the blocks this thread kept for the machine
}

SQInteger collectCycles(State* st)
{
    const std::vector<GcObj*>& all = st->objects;  // nothing is freed until the end
    // Trial deletion: gcref starts at the reference count, and each reference held by another
    // tracked object is subtracted. For example, A with rc 2 (held by B and from outside the list)
    // and B with rc 1 (held by A) end at 1 and 0, so only A is a root.
    for (GcObj* o : all) o->gcref = o->rc;
    std::vector<GcObj*> kids;
    for (GcObj* o : all) {
        kids.clear();
        o->children(kids);
        for (GcObj* k : kids) --k->gcref;
    }
    std::vector<GcObj*> work;
    // Whatever still has gcref above zero is held from outside the tracked objects; these roots
    // seed the walk.
    for (GcObj* o : all)
        if (o->gcref > 0) {
            o->gcref = kReachable;
            work.push_back(o);
        }
    // The walk is depth-first on an explicit vector, so deep object graphs need no C recursion.
    while (!work.empty()) {
        GcObj* o = work.back();
        work.pop_back();
        kids.clear();
        o->children(kids);
        for (GcObj* k : kids)
            if (k->gcref != kReachable) {
                k->gcref = kReachable;
                work.push_back(k);
            }
    }
    std::vector<GcObj*> garbage;
    // Anything the walk did not reach is held only by other unreachable objects; the count
    // returned is the number of objects released.
    for (GcObj* o : all)
        if (o->gcref != kReachable) garbage.push_back(o);
    releaseAll(garbage);
    return (SQInteger)garbage.size();
}

}  // namespace sq
