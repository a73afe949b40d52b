#include "pool.h"

#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SQ_POOL_OFF 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SQ_POOL_OFF 1
#endif

namespace sq {

#ifdef SQ_POOL_OFF

// Under AddressSanitizer every block comes from the C heap, so that it sees
// each use after free.
void* poolAlloc(size_t n) { return ::operator new(n); }
void poolFree(void* p, size_t) { ::operator delete(p); }
void poolTrim() {}

#else

namespace {

constexpr size_t kClasses = kPoolMaxBlock / kPoolGranule + 1;
// The pool keeps at most this many bytes of free blocks; more go back.
constexpr size_t kKeptBytes = 16u << 20;

struct FreeBlock {
    FreeBlock* next;
};

// One per thread: machines are used by one thread at a time, and a block
// freed on another thread is just memory to that thread's pool.
struct Pool {
    FreeBlock* heads[kClasses] = {};
    size_t kept = 0;
    ~Pool() { trim(); }
    void trim()
    {
        for (size_t c = 0; c < kClasses; ++c) {
            while (FreeBlock* b = heads[c]) {
                heads[c] = b->next;
                ::operator delete(b);
            }
        }
        kept = 0;
    }
};

thread_local Pool pool;

inline size_t classOf(size_t n) { return n == 0 ? 1 : (n + kPoolGranule - 1) / kPoolGranule; }

}  // namespace

void* poolAlloc(size_t n)
{
    if (n > kPoolMaxBlock) return ::operator new(n);
    size_t c = classOf(n);
    if (FreeBlock* b = pool.heads[c]) {
        pool.heads[c] = b->next;
        pool.kept -= c * kPoolGranule;
        return b;
    }
    return ::operator new(c * kPoolGranule);
}

void poolFree(void* p, size_t n)
{
    if (!p) return;
    if (n > kPoolMaxBlock) {
        ::operator delete(p);
        return;
    }
    size_t c = classOf(n);
    if (pool.kept + c * kPoolGranule > kKeptBytes) {
        ::operator delete(p);
        return;
    }
    FreeBlock* b = static_cast<FreeBlock*>(p);
    b->next = pool.heads[c];
    pool.heads[c] = b;
    pool.kept += c * kPoolGranule;
}

void poolTrim() { pool.trim(); }

#endif

}  // namespace sq
