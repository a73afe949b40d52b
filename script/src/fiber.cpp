#include "fiber.h"

#include <cstdint>
#include <sys/mman.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SQ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SQ_ASAN 1
#endif

#ifdef SQ_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace sq {

namespace {

// The frames a finished body left by switching away never returned, so
// the sanitizer still marks their guard bytes; cleared before the pages go,
// or a later mapping at the same addresses would inherit the marks.
void unmapStack(char* stack, size_t size)
{
#ifdef SQ_ASAN
    ASAN_UNPOISON_MEMORY_REGION(stack, size);
#endif
    munmap(stack, size);
}

}  // namespace

Fiber::~Fiber()
{
    if (stack_) unmapStack(stack_, size_);
}

void Fiber::trampoline(unsigned lo, unsigned hi)
{
    Fiber* f = reinterpret_cast<Fiber*>(((uintptr_t)hi << 32) | (uintptr_t)lo);
#ifdef SQ_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &f->callerBottom_, &f->callerSize_);
#endif
    f->body_(f->arg_);
    f->finished_ = true;
    f->switchOut(true);
}

bool Fiber::prepare()
{
    if (started_ && !finished_) return true;
    if (!stack_) {
        // Pages are only committed as the stack grows into them.
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return false;
        stack_ = static_cast<char*>(p);
    }
    getcontext(&ctx_);
    ctx_.uc_stack.ss_sp = stack_;
    ctx_.uc_stack.ss_size = size_;
    ctx_.uc_link = nullptr;
    uintptr_t p = reinterpret_cast<uintptr_t>(this);
    makecontext(&ctx_, reinterpret_cast<void (*)()>(trampoline), 2, (unsigned)(p & 0xFFFFFFFFu),
                (unsigned)(p >> 32));
    started_ = true;
    finished_ = false;
    return true;
}

void Fiber::enter()
{
#ifdef SQ_ASAN
    __sanitizer_start_switch_fiber(&fakeStack_, stack_, size_);
#endif
    swapcontext(&caller_, &ctx_);
#ifdef SQ_ASAN
    __sanitizer_finish_switch_fiber(fakeStack_, nullptr, nullptr);
#endif
}

void Fiber::switchOut(bool finishing)
{
#ifdef SQ_ASAN
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(finishing ? nullptr : &fake, callerBottom_, callerSize_);
    swapcontext(&ctx_, &caller_);
    __sanitizer_finish_switch_fiber(fake, &callerBottom_, &callerSize_);
#else
    (void)finishing;
    swapcontext(&ctx_, &caller_);
#endif
}

void Fiber::leave() { switchOut(false); }

void Fiber::release()
{
    if (!stack_ || (started_ && !finished_)) return;
    unmapStack(stack_, size_);
    stack_ = nullptr;
    started_ = false;
}

}  // namespace sq
