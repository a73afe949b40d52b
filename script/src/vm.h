// The machine: shared state, value stack, call frames and the evaluator.
#pragma once

#include "fiber.h"
#include "objects.h"
#include "squirrel.h"

#include <string>
#include <unordered_map>

namespace sq {

// A script error in flight; the value is what was thrown.
struct ScriptError {
    Value value;
};

constexpr size_t kMinCollectThreshold = 250000;
constexpr size_t kMinCollectBytes = 16u << 20;
// Steps (loop passes and calls) between two checkpoints, where the cancel
// check is asked and the execution budget is charged.
constexpr int32_t kPollInterval = 1024;

// Why a machine stopped for good: every later step and call fails with it.
enum class Halt : uint8_t { None, Cancelled, OutOfBudget };

struct State {
    std::vector<GcObj*> objects;  // every object that can hold references
    size_t objectCount = 0;
    size_t gcThreshold = kMinCollectThreshold;
    uint32_t classIds = 0;  // the last class id given
    // Steps left until the next checkpoint, and what the countdown started
    // from; `banked` keeps steps counted before the countdown was cut short.
    int32_t countdown = kPollInterval;
    int32_t countdownStart = kPollInterval;
    long long banked = 0;
    long long budget = -1;  // steps left; -1 unbounded
    Halt halt = Halt::None;
    SQCANCELCHECK cancelCheck = nullptr;
    SQUserPointer cancelUser = nullptr;
    HSQUIRRELVM cancelVm = nullptr;  // the machine the check was set on
    bool freeing = false;
    std::vector<Obj*> pending;
    // Bytes of script objects (see chargeBytes), the most allowed, and the
    // count at which unreachable cycles are looked for next.
    size_t bytes = 0;
    size_t memoryLimit = kDefaultMemoryLimit;
    size_t collectAt = kMinCollectBytes;
    HSQUIRRELVM running = nullptr;  // the machine running a script, if any
    bool reporting = false;         // an error report may exceed the limit
    StringTable strings{this};
    Value metaNames[MM_COUNT];
    Value sConstructor;
    // default delegates, by type
    Value numberDelegate, stringDelegate, tableDelegate, arrayDelegate, closureDelegate, classDelegate,
        instanceDelegate, generatorDelegate, threadDelegate, weakrefDelegate;
    Value constTable;
    // Error texts made ahead, so that raising them needs no memory.
    Value sNoMemory, sCancelled, sOutOfBudget;
    // Suspended threads whose stacks are still in memory (thread.cpp).
    WarmFibers warmThreads;
};

struct Frame {
    Frame* prev = nullptr;
    Obj* fn = nullptr;  // Closure or NativeClosure
    Value* locals = nullptr;
    int32_t base = 0;            // stack index of locals[0] (`this`); a script frame's function is just below
    int32_t top = 0;             // script frames: stack index past the registers
    const Instr* pc = nullptr;   // script frames: the instruction running
    int32_t ret = -1;            // script frames: the caller's register for the result; -1: back to C++
    Generator* gen = nullptr;    // the generator whose body runs in this frame
    bool constructing = false;   // a constructor: the call's result is the instance below the frame
    Frame* above = nullptr;      // pooled script frames: the next one up
};

// A try block in force: an error thrown in `frame` or above puts its value
// in register `slot` of frame and continues at `target`.
struct Trap {
    Frame* frame;
    const Instr* target;
    int32_t slot;
    int32_t stackBase;
};

constexpr int32_t kStackSize = 1 << 20;
constexpr size_t kNativeStackLimit = 3u << 20;  // bytes of C stack the evaluator may use
constexpr int32_t kMaxDepth = 100000;
// A thread's own machine: a smaller value stack and call depth; the pages
// a thread really uses are charged (thread.cpp).
constexpr int32_t kThreadStackSize = 1 << 16;
constexpr int32_t kThreadMaxDepth = 10000;
// Room the error handler gets beyond the limits above, so that a stack
// overflow can still be reported: value stack slots, calls, C stack bytes
// (less than any stack's margin past its limit).
constexpr int32_t kReportStackRoom = 1024;
constexpr int32_t kReportDepthRoom = 64;
constexpr size_t kReportNativeRoom = 160u << 10;
constexpr size_t kMaxStringLength = 1u << 26;

}  // namespace sq

struct SQVM {
    sq::State* st = nullptr;
    sq::Value* stack = nullptr;
    int32_t top = 0;        // number of values on the stack
    int32_t stackBase = 0;  // stack index of index 1 (the `this` of the running native)
    sq::Frame* frame = nullptr;
    sq::Frame* framePool = nullptr;  // the next free script frame (frames are used last in, first out)
    std::vector<sq::Trap> trapStack;
    int32_t depth = 0;
    int32_t stackSize = sq::kStackSize;  // value stack slots there are
    int32_t maxDepth = sq::kMaxDepth;    // calls that may nest
    int32_t depthLimit = sq::kMaxDepth;
    int32_t stackLimit = sq::kStackSize - sq::kReportStackRoom;  // value stack slots scripts may use
    int32_t nesting = 0;        // nested entries from the API
    const char* cstackBase = nullptr;
    size_t cstackLimit = sq::kNativeStackLimit;
    bool errorReported = false;
    int32_t traps = 0;          // active try blocks
    int32_t quiet = 0;          // calls made without raising errors to the handler
    sq::Value root;
    sq::Value lastError;
    sq::Value errorHandler;
    SQCOMPILERERROR compileErrorHandler = nullptr;
    bool debugInfo = true;
    SQUserPointer foreign = nullptr;
    SQPRINTFUNCTION printfn = nullptr;
    SQPRINTFUNCTION errfn = nullptr;
    sq::Generator* runningGen = nullptr;
    sq::ThreadObj* thread = nullptr;  // the thread this machine runs, if any
    sq::Fiber* deep = nullptr;        // the large stack host calls run on
    const void* deepCall = nullptr;   // the call running on it
};

namespace sq {

// errors
[[noreturn]] void raise(HSQUIRRELVM v, const Value& err, bool mayReport = true);
[[noreturn]] void raisef(HSQUIRRELVM v, const char* fmt, ...);

// object creation
Value newTable(HSQUIRRELVM v);
Value newArray(HSQUIRRELVM v, size_t n = 0);
Value newClass(HSQUIRRELVM v, const Value& base);
Value newNative(HSQUIRRELVM v, SQFUNCTION f, const char* name, int32_t nparams, const char* mask);
std::vector<uint32_t> parseTypeMask(const char* mask);
// Adds or replaces a class member; false when the class, already
// instantiated, may not take it.
bool classAddMember(HSQUIRRELVM v, Class* c, const Value& key, const Value& val, bool isStatic);
std::string formatFloat(SQFloat f);

// evaluator entry points
Value call(HSQUIRRELVM v, const Value& fn, const Value& thisv, const Value* args, int32_t nargs);
Value get(HSQUIRRELVM v, const Value& obj, const Value& key);
bool tryGet(HSQUIRRELVM v, const Value& obj, const Value& key, Value& out, bool useDelegate = true);
void set(HSQUIRRELVM v, const Value& obj, const Value& key, const Value& val);
void newSlot(HSQUIRRELVM v, const Value& obj, const Value& key, const Value& val, bool isStatic);
Value deleteSlot(HSQUIRRELVM v, const Value& obj, const Value& key);
Value toString(HSQUIRRELVM v, const Value& x);
std::string plainString(const Value& x);
Value typeOf(HSQUIRRELVM v, const Value& x);
int compare(HSQUIRRELVM v, const Value& a, const Value& b);
Value arith(HSQUIRRELVM v, Op op, const Value& a, const Value& b);
bool instanceOf(const Value& x, const Value& cls);
Value cloneValue(HSQUIRRELVM v, const Value& x);
Value getMeta(const Value& obj, Meta m);
// Calls a metamethod. Its errors are not reported inside it: they are raised
// again where the operation ran.
Value callMeta(HSQUIRRELVM v, const Value& fn, const Value& self, const Value* args, int32_t n);
Value makeClosure(HSQUIRRELVM v, Proto* p, const std::shared_ptr<Unit>& unit, Frame* f);
Value runUnit(HSQUIRRELVM v, const Value& closure, const Value& thisv);
Value resumeGenerator(HSQUIRRELVM v, Generator* g);

// Compiles source text into a closure; throws ScriptError with the message.
struct CompileFailure {
    std::string message;
    int line;
    int column;
};
Value compile(HSQUIRRELVM v, std::string_view source, const std::string& name);

void maybeCollect(State* st);

// Every few thousand steps: charges the budget, asks the cancel check and
// raises when the machine has stopped.
void checkpoint(HSQUIRRELVM v);
// The error a stopped machine raises; nothing can catch it.
[[noreturn]] void raiseHalt(HSQUIRRELVM v);
const Value& haltMessage(State* st);
// Before a large allocation of n bytes: frees unreachable cycles when the
// memory limit is near, and raises "not enough memory" past it.
void ensureRoom(HSQUIRRELVM v, size_t n);
[[noreturn]] void raiseNoMemory(HSQUIRRELVM v);
// Marks v as the machine running scripts until the scope ends.
struct Running {
    State* st;
    HSQUIRRELVM saved;
    explicit Running(HSQUIRRELVM v) : st(v->st), saved(v->st->running) { st->running = v; }
    ~Running() { st->running = saved; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};
// Cuts the countdown short so that the next step reaches the checkpoint.
inline void requestCheckpoint(State* st)
{
    st->banked += st->countdownStart - st->countdown;
    st->countdownStart = st->countdown = 0;
}

// Counts one step of work (a loop pass or a call); also the point where
// unreachable cycles are looked for.
inline void spend(HSQUIRRELVM v)
{
    if (--v->st->countdown <= 0) checkpoint(v);
}

// stack helpers for natives
inline Value& at(HSQUIRRELVM v, SQInteger idx) { return v->stack[idx > 0 ? v->stackBase + idx - 1 : v->top + idx]; }

}  // namespace sq
