// The memory limit of a machine and the triggers of the cycle collector.
#include "api.h"
#include "ast.h"

#include <algorithm>

namespace sq {

namespace {

// The next collection is due when the bytes have doubled since this one;
// once doubling would pass the limit, half-way to it, but at least a 32nd of
// the limit on, so that a heap close to the limit is not walked again and
// again. (Cycles can only be freed at a step, not where memory is taken.)
void scheduleCollection(State* st)
{
    st->gcThreshold = std::max<size_t>(kMinCollectThreshold, st->objectCount * 2);
    size_t live = st->bytes, limit = st->memoryLimit;
    size_t next = std::max(kMinCollectBytes, live * 2);
    if (next > limit) next = live < limit ? live + std::max((limit - live) / 2, limit / 32) : limit;
    st->collectAt = std::min(next, limit);
}

}  // namespace

void chargeBytes(State* st, size_t n)
{
    size_t after = st->bytes + n;
    if (after > st->memoryLimit && st->running && !st->reporting) raiseNoMemory(st->running);
    st->bytes = after;
    if (after >= st->collectAt) requestCheckpoint(st);
}

void releaseBytes(State* st, size_t n) { st->bytes -= std::min(n, st->bytes); }

void raiseNoMemory(HSQUIRRELVM v) { raise(v, v->st->sNoMemory); }

// Every value in flight is held by a counted reference, so any step is a
// safe point to free unreachable cycles once the heap has grown enough.
void maybeCollect(State* st)
{
    if (st->objectCount < st->gcThreshold && st->bytes < st->collectAt) return;
    collectCycles(st);
    scheduleCollection(st);
}

// A compilation may free unreachable cycles once to make room; past that,
// its memory and the machine's together must stay within the limit.
void CompileMeter::take(size_t n)
{
    if (st && st->bytes + bytes + n > st->memoryLimit && !collected) {
        collected = true;
        collectCycles(st);
        scheduleCollection(st);
    }
    if (st && st->bytes + bytes + n > st->memoryLimit) throw CompileOutOfMemory{};
    bytes += n;
}

void ensureRoom(HSQUIRRELVM v, size_t n)
{
    State* st = v->st;
    if (n <= st->memoryLimit && st->bytes + n <= st->memoryLimit) return;
    if (n <= st->memoryLimit) {
        collectCycles(st);
        scheduleCollection(st);
        if (st->bytes + n <= st->memoryLimit) return;
    }
    raiseNoMemory(v);
}

}  // namespace sq

extern "C" void sq_setmemorylimit(HSQUIRRELVM v, size_t bytes)
{
    v->st->memoryLimit = bytes;
    sq::scheduleCollection(v->st);
}
