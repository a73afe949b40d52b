// Values and heap objects of the engine. Every heap object is reference
// counted; cycles are found by the collector in gc.cpp and broken at close.
#pragma once

#include "pool.h"
#include "squirrel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace sq {

// Float to integer as x86 converts: out of range and NaN give INT32_MIN
// (a plain cast would be undefined behaviour).
inline SQInteger floatToInt(double f)
{
    if (!(f >= -2147483648.0 && f < 2147483648.0)) return INT32_MIN;
    return (SQInteger)f;
}

// Double to float, saturating to infinity instead of undefined behaviour.
inline SQFloat narrowFloat(double d)
{
    if (d > 3.4028234663852886e38) return (SQFloat)HUGE_VAL;
    if (d < -3.4028234663852886e38) return (SQFloat)-HUGE_VAL;
    return (SQFloat)d;
}

struct State;
struct WeakRefObj;

// Bytes of script objects a machine holds: every object and the storage it
// owns is counted, so that one machine cannot grow without bound.
constexpr size_t kDefaultMemoryLimit = 256u << 20;
// Counts n bytes more; past the machine's limit, while a script runs, raises
// "not enough memory" instead (nothing is counted then).
void chargeBytes(State* st, size_t n);
void releaseBytes(State* st, size_t n);

// The allocator of storage owned by script objects: counts it against the
// machine's memory limit.
template <class T> struct Counted {
    using value_type = T;
    State* st;
    explicit Counted(State* s) noexcept : st(s) {}
    template <class U> Counted(const Counted<U>& o) noexcept : st(o.st) {}
    T* allocate(size_t n)
    {
        chargeBytes(st, n * sizeof(T));
        try {
            return static_cast<T*>(poolAlloc(n * sizeof(T)));
        } catch (...) {
            releaseBytes(st, n * sizeof(T));
            throw;
        }
    }
    void deallocate(T* p, size_t n) noexcept
    {
        releaseBytes(st, n * sizeof(T));
        poolFree(p, n * sizeof(T));
    }
    template <class U> bool operator==(const Counted<U>& o) const noexcept { return st == o.st; }
    template <class U> bool operator!=(const Counted<U>& o) const noexcept { return st != o.st; }
};
template <class T> using CountedVec = std::vector<T, Counted<T>>;

// A reference-counted heap object.
struct Obj {
    int32_t rc = 0;
    SQObjectType type;
    State* st;
    WeakRefObj* weak = nullptr;  // the weak reference to this object, if any

    Obj(State* s, SQObjectType t);
    virtual ~Obj();
    // Ends the object and gives its memory back.
    virtual void destroy() { delete this; }
    static void* operator new(size_t n) { return poolAlloc(n); }
    static void operator delete(void* p, size_t n) { poolFree(p, n); }
};

// An object that can hold references, and so be part of a cycle: the
// machine keeps a list of these for the cycle collector. (Strings hold none.)
struct GcObj : Obj {
    uint32_t gcIndex = 0;  // where the machine's list keeps it
    int32_t gcref = 0;

    GcObj(State* s, SQObjectType t);
    ~GcObj() override;
    // Drops every reference this object holds (breaks cycles).
    virtual void clear() {}
    // Lists the objects this one references (for the cycle collector).
    virtual void children(std::vector<GcObj*>&) {}
};

void freeObj(Obj* o);

constexpr uint32_t kRefTypes = (1u << OT_STRING) | (1u << OT_TABLE) | (1u << OT_ARRAY) | (1u << OT_USERDATA) |
                               (1u << OT_CLOSURE) | (1u << OT_NATIVECLOSURE) | (1u << OT_GENERATOR) |
                               (1u << OT_THREAD) | (1u << OT_FUNCPROTO) | (1u << OT_CLASS) |
                               (1u << OT_INSTANCE) | (1u << OT_WEAKREF) | (1u << OT_OUTER);
inline bool isRef(SQObjectType t) { return (kRefTypes >> t) & 1u; }

inline void incRef(Obj* o) { ++o->rc; }
inline void decRef(Obj* o)
{
    if (--o->rc <= 0) freeObj(o);
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "Value keeps scalars in the low bytes of `bits`");

struct Value {
    SQObjectType t = OT_NULL;
    union {
        SQInteger i;
        SQFloat f;
        bool b;
        Obj* o;
        void* p;
        uint64_t bits;  // scalars are written through this in one store, so
                        // that a copy reading all eight bytes right after is
                        // not held up waiting for two narrower stores
    };
    Value() : p(nullptr) {}
    Value(const Value& v) : t(v.t), p(v.p)
    {
        if (isRef(t)) incRef(o);
    }
    Value(Value&& v) noexcept : t(v.t), p(v.p) { v.t = OT_NULL; }
    explicit Value(Obj* ob) : t(ob->type), o(ob) { incRef(o); }
    ~Value()
    {
        if (isRef(t)) decRef(o);
    }
    Value& operator=(const Value& v)
    {
        if (isRef(v.t)) incRef(v.o);
        SQObjectType ot = t;
        Obj* old = o;
        t = v.t;
        p = v.p;
        if (isRef(ot)) decRef(old);
        return *this;
    }
    Value& operator=(Value&& v) noexcept
    {
        if (this == &v) return *this;
        SQObjectType ot = t;
        Obj* old = o;
        t = v.t;
        p = v.p;
        v.t = OT_NULL;
        if (isRef(ot)) decRef(old);
        return *this;
    }
    static Value integer(SQInteger n)
    {
        Value v;
        v.t = OT_INTEGER;
        v.bits = (uint32_t)n;
        return v;
    }
    static Value number(SQFloat x)
    {
        uint32_t raw;
        memcpy(&raw, &x, sizeof raw);
        Value v;
        v.t = OT_FLOAT;
        v.bits = raw;
        return v;
    }
    static Value boolean(bool x)
    {
        Value v;
        v.t = OT_BOOL;
        v.p = nullptr;
        v.b = x;
        return v;
    }
    static Value userPointer(void* x)
    {
        Value v;
        v.t = OT_USERPOINTER;
        v.p = x;
        return v;
    }
    bool isNull() const { return t == OT_NULL; }
    bool isNumber() const { return t == OT_INTEGER || t == OT_FLOAT; }
    SQFloat toFloat() const { return t == OT_INTEGER ? (SQFloat)i : f; }
    SQInteger toInt() const { return t == OT_INTEGER ? i : floatToInt(f); }
    template <class T> T* as() const { return static_cast<T*>(o); }
};

bool truthy(const Value& v);
// Identity used by table keys and ==: same type and same value or object.
bool rawEqual(const Value& a, const Value& b);

// A growable array whose storage counts against the machine's memory limit,
// for element types that hold no pointer to where they are (Values and what
// is made of them): growing moves them with realloc, so a large array grows
// in place or by remapping pages, without holding two copies at once.
template <class T> class RelocVec {
public:
    explicit RelocVec(const Counted<T>& a) noexcept : st_(a.st) {}
    RelocVec(size_t n, const T& fill, const Counted<T>& a) : st_(a.st) { assign(n, fill); }
    RelocVec(const RelocVec& o) : st_(o.st_) { assign(o.begin(), o.end()); }
    RelocVec& operator=(const RelocVec& o)
    {
        if (this != &o) assign(o.begin(), o.end());
        return *this;
    }
    ~RelocVec()
    {
        clear();
        release();
    }

    Counted<T> get_allocator() const noexcept { return Counted<T>(st_); }
    size_t size() const noexcept { return n_; }
    size_t capacity() const noexcept { return cap_; }
    bool empty() const noexcept { return n_ == 0; }
    T* data() noexcept { return p_; }
    const T* data() const noexcept { return p_; }
    T* begin() noexcept { return p_; }
    T* end() noexcept { return p_ + n_; }
    const T* begin() const noexcept { return p_; }
    const T* end() const noexcept { return p_ + n_; }
    T& operator[](size_t i) noexcept { return p_[i]; }
    const T& operator[](size_t i) const noexcept { return p_[i]; }
    T& back() noexcept { return p_[n_ - 1]; }

    void reserve(size_t n)
    {
        if (n > cap_) regrow(n);
    }
    void push_back(const T& x)
    {
        if (n_ == cap_) {
            T keep = x;  // x may be in this array
            regrow(grownCapacity(n_ + 1));
            new (&p_[n_++]) T(std::move(keep));
            return;
        }
        new (&p_[n_]) T(x);
        ++n_;
    }
    void push_back(T&& x)
    {
        if (n_ == cap_) {
            T keep = std::move(x);
            regrow(grownCapacity(n_ + 1));
            new (&p_[n_++]) T(std::move(keep));
            return;
        }
        new (&p_[n_]) T(std::move(x));
        ++n_;
    }
    void pop_back() noexcept { p_[--n_].~T(); }
    void resize(size_t n) { resize(n, T()); }
    void resize(size_t n, const T& fill)
    {
        if (n <= n_) {
            while (n_ > n) pop_back();
            return;
        }
        T keep = fill;  // fill may be in this array
        if (n > cap_) regrow(n);
        while (n_ < n) new (&p_[n_++]) T(keep);
    }
    void clear() noexcept
    {
        while (n_ > 0) pop_back();
    }
    void assign(const T* first, const T* last)
    {
        if (first >= p_ && first < p_ + n_) {  // from this array: copy it out first
            std::vector<T> copy(first, last);
            assign(copy.data(), copy.data() + copy.size());
            return;
        }
        clear();
        size_t count = (size_t)(last - first);
        if (count > cap_) regrow(count);
        for (; first != last; ++first) new (&p_[n_++]) T(*first);
    }
    void assign(size_t n, const T& fill)
    {
        T keep = fill;
        clear();
        if (n > cap_) regrow(n);
        while (n_ < n) new (&p_[n_++]) T(keep);
    }
    T* insert(T* pos, const T& x)
    {
        size_t at = (size_t)(pos - p_);
        T keep = x;
        if (n_ == cap_) regrow(grownCapacity(n_ + 1));
        memmove(static_cast<void*>(p_ + at + 1), static_cast<void*>(p_ + at), (n_ - at) * sizeof(T));
        new (&p_[at]) T(std::move(keep));
        ++n_;
        return p_ + at;
    }
    T* insert(T* pos, const T* first, const T* last)
    {
        size_t at = (size_t)(pos - p_);
        std::vector<T> copy(first, last);  // the source may be this array
        size_t count = copy.size();
        if (n_ + count > cap_) regrow(grownCapacity(n_ + count));
        memmove(static_cast<void*>(p_ + at + count), static_cast<void*>(p_ + at), (n_ - at) * sizeof(T));
        for (size_t i = 0; i < count; ++i) new (&p_[at + i]) T(std::move(copy[i]));
        n_ += count;
        return p_ + at;
    }
    T* erase(T* pos)
    {
        size_t at = (size_t)(pos - p_);
        p_[at].~T();
        memmove(static_cast<void*>(p_ + at), static_cast<void*>(p_ + at + 1), (n_ - at - 1) * sizeof(T));
        --n_;
        return p_ + at;
    }
    void swap(RelocVec& o) noexcept
    {
        std::swap(st_, o.st_);
        std::swap(p_, o.p_);
        std::swap(n_, o.n_);
        std::swap(cap_, o.cap_);
    }

private:
    size_t grownCapacity(size_t need) const { return std::max<size_t>({need, cap_ * 2, 4}); }
    // Small storage comes from the pool, large from the C heap (realloc).
    void regrow(size_t cap)
    {
        size_t oldBytes = cap_ * sizeof(T), newBytes = cap * sizeof(T);
        chargeBytes(st_, newBytes - oldBytes);
        void* np = nullptr;
        if (newBytes > kPoolMaxBlock && oldBytes > kPoolMaxBlock) {
            np = std::realloc(static_cast<void*>(p_), newBytes);
        } else {
            if (newBytes > kPoolMaxBlock) {
                np = std::malloc(newBytes);
            } else {
                try {
                    np = poolAlloc(newBytes);
                } catch (...) {
                    np = nullptr;
                }
            }
            if (np && n_) memcpy(np, static_cast<void*>(p_), n_ * sizeof(T));
            if (np && p_) poolFree(p_, oldBytes);
        }
        if (!np) {
            releaseBytes(st_, newBytes - oldBytes);
            throw std::bad_alloc();
        }
        p_ = static_cast<T*>(np);
        cap_ = cap;
    }
    void release() noexcept
    {
        if (!p_) return;
        size_t bytes = cap_ * sizeof(T);
        if (bytes <= kPoolMaxBlock) {
            poolFree(p_, bytes);
        } else {
            std::free(p_);
        }
        releaseBytes(st_, bytes);
        p_ = nullptr;
        cap_ = 0;
    }
    State* st_;
    T* p_ = nullptr;
    size_t n_ = 0;
    size_t cap_ = 0;
};
using ValueVec = RelocVec<Value>;

// A string; its text (null terminated) follows the object in the same
// allocation.
struct String : Obj {
    uint32_t hash;
    int32_t len;
    String* chain = nullptr;  // the next string in its string table bucket
    // Makes a string of n bytes whose text the caller fills in.
    static String* make(State* s, size_t n, uint32_t h);
    ~String() override;
    void destroy() override;
    char* chars() { return reinterpret_cast<char*>(this + 1); }
    const char* chars() const { return reinterpret_cast<const char*>(this + 1); }
    std::string_view view() const { return std::string_view(chars(), (size_t)len); }

private:
    String(State* s, size_t n, uint32_t h);
};

// The set of live strings (every string is interned): buckets of chains.
class StringTable {
public:
    explicit StringTable(State* st) : buckets(Counted<String*>(st)) {}
    String* find(std::string_view text, uint32_t hash) const;
    // The string whose text is a followed by b, or null.
    String* find(std::string_view a, std::string_view b, uint32_t hash) const;
    void insert(String* s);
    void remove(String* s);

private:
    void grow();
    CountedVec<String*> buckets;
    size_t count = 0;
};

String* intern(State* st, std::string_view text);
// The string a followed by b, copied once.
String* internJoined(State* st, std::string_view a, std::string_view b);
inline Value str(State* st, std::string_view text) { return Value(intern(st, text)); }

uint32_t hashValue(const Value& v);

// Insertion-ordered hash table (keys never null).
struct Table : GcObj {
    struct Slot {
        Value key;
        Value val;
    };
    // One entry of the open-addressed index: the slot it names (-1 empty,
    // -2 removed) and the key's hash, so that probing reads no slot whose
    // hash differs.
    struct IndexEntry {
        int32_t at;
        uint32_t hash;
    };
    RelocVec<Slot> slots;  // key null marks a removed slot
    RelocVec<IndexEntry> index;
    int32_t count = 0;
    Value delegate;

    explicit Table(State* s);
    Value* find(const Value& key);
    const Value* find(const Value& key) const { return const_cast<Table*>(this)->find(key); }
    void set(const Value& key, const Value& val);  // insert or replace
    void reserve(size_t n);                        // room for n slots without growing
    int32_t slotOf(const Value& key) const { return lookup(key); }  // -1: none
    // Whether slot `at` holds key (a table's key is in one slot at most).
    bool slotHolds(int32_t at, const Value& key) const
    {
        if (at < 0 || (size_t)at >= slots.size()) return false;
        const Value& k = slots[(size_t)at].key;
        return k.t == key.t && k.bits == key.bits;
    }
    bool remove(const Value& key);
    void clearAll();
    // Next used slot at or after pos, or -1.
    int32_t nextSlot(int32_t pos) const;
    void clear() override;
    void children(std::vector<GcObj*>& out) override;

private:
    int32_t lookup(const Value& key) const;
    void rehash(size_t cap);
};

struct Array : GcObj {
    ValueVec items;
    explicit Array(State* s) : GcObj(s, OT_ARRAY), items(Counted<Value>(s)) {}
    void clear() override { ValueVec(items.get_allocator()).swap(items); }
    void children(std::vector<GcObj*>& out) override;
};

// A captured local shared between a frame and the closures made in it.
struct Outer : GcObj {
    Value v;
    explicit Outer(State* s) : GcObj(s, OT_OUTER) {}
    void clear() override { v = Value(); }
    void children(std::vector<GcObj*>& out) override;
};

struct WeakRefObj : GcObj {
    Obj* target;  // not counted; reset when the target dies
    SQObjectType targetType;
    WeakRefObj(State* s, Obj* t) : GcObj(s, OT_WEAKREF), target(t), targetType(t->type) {}
    ~WeakRefObj() override;
    Value get() const { return target ? Value(target) : Value(); }
};
Value makeWeak(State* st, const Value& v);
// A weak reference kept in a container slot reads back as its target.
inline Value deref(const Value& v) { return v.t == OT_WEAKREF ? static_cast<WeakRefObj*>(v.o)->get() : v; }

inline void addChild(std::vector<GcObj*>& out, const Value& v)
{
    if (isRef(v.t) && v.t != OT_STRING) out.push_back(static_cast<GcObj*>(v.o));
}

// Appends a code point as UTF-8; values past U+10FFFF give nothing.
void appendUtf8(std::string& out, uint32_t cp);

const char* typeName(SQObjectType t);
const char* typeName(const Value& v);

}  // namespace sq
