// A body of code running on a stack of its own, entered and left explicitly:
// the ground of threads and of the machine's large stack for host calls.
#pragma once

#include <cstddef>

namespace sq {

class Fiber;

// Fibers left suspended whose stacks are still in memory, the most recently
// left first; their owner packs the oldest away past a few.
struct WarmFibers {
    Fiber* newest = nullptr;
    Fiber* oldest = nullptr;
    size_t count = 0;

    void push(Fiber* f);    // as the newest
    void remove(Fiber* f);  // if listed
};

class Fiber {
public:
    using Body = void (*)(void* arg);
    static constexpr size_t kStackSize = 1u << 20;

    // stackSize bytes of C stack and, just above its top, dataSize bytes for
    // the owner (zero at first; a thread keeps its value stack there), so
    // that both are packed away together. Fibers of up to 2 MiB in all take
    // their memory from chunks shared by many, so that many fibers need few
    // mappings.
    Fiber(Body body, void* arg, size_t stackSize = kStackSize, size_t dataSize = 0);
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Takes the memory (once) and readies the body to run from its start
    // (again, once it has finished); false when there is no memory.
    bool prepare();
    // From outside, after prepare: runs the body until it leaves or ends.
    // A packed fiber is unpacked first.
    void enter();
    // From inside the body: returns to whoever entered.
    void leave();

    void* arg() const { return arg_; }
    bool started() const { return started_; }  // prepared
    bool finished() const { return finished_; }
    const char* stackTop() const { return base_ + stackSize_; }
    size_t stackSize() const { return stackSize_; }
    char* data() const { return base_ + stackSize_; }

    // Bytes of memory a fiber left suspended really holds: the pages from its
    // stack pointer to the end of the first dataUsed bytes of data.
    size_t residentBytes(size_t dataUsed) const;
    // Moves what a suspended fiber holds (its stack in use and the first
    // dataUsed bytes of data) to the heap and gives all its pages back;
    // false when the heap has no room or the system cannot move stacks.
    bool pack(size_t dataUsed);
    // Brings a packed fiber's memory back (enter does it too).
    void unpack();
    bool packed() const { return packed_ != nullptr; }
    size_t packedBytes() const { return packedSize_; }
    // Where the data at p (in the data area) can be read while packed.
    const void* readable(const void* p) const;

    size_t charged = 0;  // bytes the owner counts for the fiber against its limit

private:
    friend struct WarmFibers;
    static void start(Fiber* f);
    void switchOut(bool finishing);
    char* packFrom() const;

    Body body_;
    void* arg_;
    size_t stackSize_;
    size_t dataSize_;
    char* base_ = nullptr;  // the C stack's lowest byte
    void* sp_ = nullptr;        // the fiber's saved context while it is not running
    void* callerSp_ = nullptr;  // whoever entered, while the fiber runs
    bool started_ = false;
    bool finished_ = false;
    char* packed_ = nullptr;  // the packed copy, from packFrom() on
    size_t packedSize_ = 0;
    Fiber* newer_ = nullptr;  // links of a WarmFibers list
    Fiber* older_ = nullptr;
    WarmFibers* list_ = nullptr;
    const void* callerBottom_ = nullptr;  // the sanitizer's view of the caller's stack
    size_t callerSize_ = 0;
    void* fakeStack_ = nullptr;
};

}  // namespace sq
