#include "fiber.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <vector>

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

#if !defined(__x86_64__)
#include <ucontext.h>
#endif

// Saves the running context on its own stack, stores where at *from, and
// resumes the context saved at `to`.
extern "C" void sq_fiber_switch(void** from, void* to);

#if defined(__x86_64__)
// The callee-saved registers, the SSE control word and the x87 control
// word are all a switch has to keep; nothing calls into the kernel.
asm(R"(
    .pushsection .text
    .globl sq_fiber_switch
    .hidden sq_fiber_switch
    .type sq_fiber_switch, @function
sq_fiber_switch:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size sq_fiber_switch, .-sq_fiber_switch

    .globl sq_fiber_begin
    .hidden sq_fiber_begin
    .type sq_fiber_begin, @function
sq_fiber_begin:
    .cfi_startproc
    .cfi_undefined rip
    movq %r12, %rdi
    callq *%r13
    ud2
    .cfi_endproc
    .size sq_fiber_begin, .-sq_fiber_begin
    .popsection
)");

extern "C" void sq_fiber_begin();
#else
// Elsewhere the C library switches; its contexts live on the stacks too.
extern "C" void sq_fiber_switch(void** from, void* to)
{
    ucontext_t here;
    *from = &here;
    swapcontext(&here, static_cast<ucontext_t*>(to));
}
#endif

namespace sq {

namespace {

using Entry = void (*)(Fiber*);

#if defined(__x86_64__)

constexpr bool kCanPack = true;

// A context that, switched to, calls entry(f) on the stack below top: the
// registers sq_fiber_switch restores, with r12 = f and r13 = entry.
void* firstContext(char*, char* top, Fiber* f, Entry entry)
{
    uint64_t* p = reinterpret_cast<uint64_t*>(reinterpret_cast<uintptr_t>(top) & ~uintptr_t(15));
    *--p = 0;
    *--p = 0;  // sq_fiber_begin starts with the stack 16-byte aligned
    *--p = reinterpret_cast<uint64_t>(&sq_fiber_begin);
    *--p = 0;                                  // rbp
    *--p = 0;                                  // rbx
    *--p = reinterpret_cast<uint64_t>(f);      // r12
    *--p = reinterpret_cast<uint64_t>(entry);  // r13
    *--p = 0;                                  // r14
    *--p = 0;                                  // r15
    *--p = 0x037Full << 32 | 0x1F80;           // x87 and SSE control words at their defaults
    return p;
}

#else

constexpr bool kCanPack = false;  // a context's stack pointer is not known

void beginOnContext(unsigned fLo, unsigned fHi, unsigned eLo, unsigned eHi)
{
    Fiber* f = reinterpret_cast<Fiber*>(uintptr_t(fHi) << 32 | fLo);
    Entry entry = reinterpret_cast<Entry>(uintptr_t(eHi) << 32 | eLo);
    entry(f);
}

void* firstContext(char* base, char* top, Fiber* f, Entry entry)
{
    ucontext_t* uc = reinterpret_cast<ucontext_t*>((reinterpret_cast<uintptr_t>(top) - sizeof(ucontext_t)) & ~uintptr_t(15));
    getcontext(uc);
    uc->uc_stack.ss_sp = base;
    uc->uc_stack.ss_size = size_t(reinterpret_cast<char*>(uc) - base);
    uc->uc_link = nullptr;
    uintptr_t fp = reinterpret_cast<uintptr_t>(f), ep = reinterpret_cast<uintptr_t>(entry);
    makecontext(uc, reinterpret_cast<void (*)()>(beginOnContext), 4, unsigned(fp), unsigned(fp >> 32), unsigned(ep),
                unsigned(ep >> 32));
    return uc;
}

#endif

constexpr size_t kPage = 4096;
constexpr size_t kSlotSize = 2u << 20;
constexpr size_t kSlotsPerChunk = 32;

// The sanitizer's marks of frames that never returned are cleared before
// the pages are given back, or later use of the same addresses would
// inherit them.
void forgetMarks(char* p, size_t n)
{
#ifdef SQ_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

// Stacks of up to kSlotSize bytes, cut from chunks of many: one mapping
// serves kSlotsPerChunk fibers (the system bounds the mappings a process
// may have). Pages are only committed as they are touched, and a slot's
// pages are given back when it is returned. All chunks go once no slot is
// in use.
class SlotPool {
public:
    char* take()
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (free_.empty() && !addChunk()) return nullptr;
        char* slot = free_.back();
        free_.pop_back();
        ++inUse_;
        return slot;
    }

    void give(char* slot)
    {
        forgetMarks(slot, kSlotSize);
        madvise(slot, kSlotSize, MADV_DONTNEED);
        std::lock_guard<std::mutex> hold(lock_);
        free_.push_back(slot);
        if (--inUse_ > 0) return;
        for (char* c : chunks_) munmap(c, kSlotSize * kSlotsPerChunk);
        chunks_.clear();
        free_.clear();
    }

private:
    bool addChunk()
    {
        void* p = mmap(nullptr, kSlotSize * kSlotsPerChunk, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return false;
        // A huge page would fill a whole slot at the first touch.
        madvise(p, kSlotSize * kSlotsPerChunk, MADV_NOHUGEPAGE);
        chunks_.push_back(static_cast<char*>(p));
        for (size_t i = kSlotsPerChunk; i-- > 0;) free_.push_back(static_cast<char*>(p) + i * kSlotSize);
        return true;
    }

    std::mutex lock_;  // machines on several host threads share the pool
    std::vector<char*> chunks_;
    std::vector<char*> free_;
    size_t inUse_ = 0;
};

SlotPool& slotPool()
{
    static SlotPool* pool = new SlotPool;  // never destroyed: fibers may outlive static destructors
    return *pool;
}

char* takeMemory(size_t size)
{
    if (size <= kSlotSize) return slotPool().take();
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
}

void giveMemory(char* base, size_t size)
{
    if (size <= kSlotSize) {
        slotPool().give(base);
        return;
    }
    forgetMarks(base, size);
    munmap(base, size);
}

// Copies a stack in use: under the sanitizer its frames' guard bytes are
// read and written too, which only this copy may do.
#ifdef SQ_ASAN
__attribute__((no_sanitize_address)) void copyStack(char* to, const char* from, size_t n)
{
    volatile uint64_t* d = reinterpret_cast<volatile uint64_t*>(to);
    const volatile uint64_t* s = reinterpret_cast<const volatile uint64_t*>(from);
    for (size_t i = 0; i < n / 8; ++i) d[i] = s[i];
}
#else
void copyStack(char* to, const char* from, size_t n) { memcpy(to, from, n); }
#endif

size_t pagesOf(size_t n) { return (n + kPage - 1) & ~(kPage - 1); }

}  // namespace

void WarmFibers::push(Fiber* f)
{
    remove(f);
    f->older_ = newest;
    f->newer_ = nullptr;
    (newest ? newest->newer_ : oldest) = f;
    newest = f;
    f->list_ = this;
    ++count;
}

void WarmFibers::remove(Fiber* f)
{
    if (f->list_ != this) return;
    (f->newer_ ? f->newer_->older_ : newest) = f->older_;
    (f->older_ ? f->older_->newer_ : oldest) = f->newer_;
    f->newer_ = f->older_ = nullptr;
    f->list_ = nullptr;
    --count;
}

Fiber::Fiber(Body body, void* arg, size_t stackSize, size_t dataSize)
    : body_(body), arg_(arg), stackSize_(stackSize), dataSize_(dataSize)
{
}

Fiber::~Fiber()
{
    if (list_) list_->remove(this);
    free(packed_);
    if (base_) giveMemory(base_, stackSize_ + dataSize_);
}

void Fiber::start(Fiber* f)
{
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
    if (!base_) base_ = takeMemory(stackSize_ + dataSize_);
    if (!base_) return false;
    sp_ = firstContext(base_, base_ + stackSize_, this, start);
    started_ = true;
    finished_ = false;
    return true;
}

void Fiber::enter()
{
    if (packed_) unpack();
#ifdef SQ_ASAN
    __sanitizer_start_switch_fiber(&fakeStack_, base_, stackSize_);
#endif
    sq_fiber_switch(&callerSp_, sp_);
#ifdef SQ_ASAN
    __sanitizer_finish_switch_fiber(fakeStack_, nullptr, nullptr);
#endif
}

void Fiber::switchOut(bool finishing)
{
#ifdef SQ_ASAN
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(finishing ? nullptr : &fake, callerBottom_, callerSize_);
    sq_fiber_switch(&sp_, callerSp_);
    __sanitizer_finish_switch_fiber(fake, &callerBottom_, &callerSize_);
#else
    (void)finishing;
    sq_fiber_switch(&sp_, callerSp_);
#endif
}

void Fiber::leave() { switchOut(false); }

char* Fiber::packFrom() const
{
    return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(sp_) & ~uintptr_t(15));
}

size_t Fiber::residentBytes(size_t dataUsed) const
{
    uintptr_t from = reinterpret_cast<uintptr_t>(packFrom()) & ~(kPage - 1);
    return pagesOf(reinterpret_cast<uintptr_t>(data() + dataUsed) - from);
}

bool Fiber::pack(size_t dataUsed)
{
    if (!kCanPack || packed_ || !started_ || finished_) return false;
    char* from = packFrom();
    size_t n = size_t(data() + dataUsed - from);
    char* copy = static_cast<char*>(malloc(n));
    if (!copy) return false;
    copyStack(copy, from, n);
    madvise(base_, stackSize_ + dataSize_, MADV_DONTNEED);
    packed_ = copy;
    packedSize_ = n;
    return true;
}

void Fiber::unpack()
{
    if (!packed_) return;
    copyStack(packFrom(), packed_, packedSize_);
    free(packed_);
    packed_ = nullptr;
    packedSize_ = 0;
}

const void* Fiber::readable(const void* p) const
{
    if (!packed_) return p;
    return packed_ + (static_cast<const char*>(p) - packFrom());
}

}  // namespace sq
