// A body of code running on a stack of its own, entered and left explicitly:
// the ground of generators and threads.
#pragma once

#include <cstddef>
#include <ucontext.h>

namespace sq {

class Fiber {
public:
    using Body = void (*)(void* arg);
    static constexpr size_t kStackSize = 1u << 20;

    Fiber(Body body, void* arg, size_t stackSize = kStackSize) : body_(body), arg_(arg), size_(stackSize) {}
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Allocates the stack (once) and readies the body to run from its start
    // (again, once it has finished); false when there is no memory.
    bool prepare();
    // From outside, after prepare: runs the body until it leaves or ends.
    void enter();
    // From inside the body: returns to whoever entered.
    void leave();
    // Gives the stack back once the body has finished.
    void release();
    bool mapped() const { return stack_ != nullptr; }

    bool started() const { return started_; }  // prepared
    bool finished() const { return finished_; }
    const char* stackTop() const { return stack_ + size_; }
    size_t stackSize() const { return size_; }

private:
    static void trampoline(unsigned lo, unsigned hi);
    void switchOut(bool finishing);

    Body body_;
    void* arg_;
    size_t size_;
    ucontext_t ctx_;
    ucontext_t caller_;
    char* stack_ = nullptr;
    bool started_ = false;
    bool finished_ = false;
    const void* callerBottom_ = nullptr;
    size_t callerSize_ = 0;
    void* fakeStack_ = nullptr;
};

}  // namespace sq
