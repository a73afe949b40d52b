/*
 * Every object charges its size to the state when it is made and gives the same amount back when
 * it is destroyed. Collectable objects also enter st->objects at a recorded index, so that
 * removing one takes constant time. freeObj puts objects freed during a destroy into a queue, so
 * that long chains of objects are freed without recursion. Strings are interned in a chained hash
 * table under a sampled hash, and a concatenation can be looked up before it is built. Tables keep
 * their slots in insertion order, with an open-addressed index of slot positions and tombstones
 * that rehash rebuilds.
 */
#include "value.h"

#include "objects.h"
#include "vm.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace sq {

namespace {

// What one object of each type takes, for the memory limit; the storage an
// object owns is counted by its containers.
size_t objectBytes(SQObjectType t)
{
    switch (t) {
    case OT_STRING: return sizeof(String);
    case OT_TABLE: return sizeof(Table);
    case OT_ARRAY: return sizeof(Array);
    case OT_CLOSURE: return sizeof(Closure);
    case OT_NATIVECLOSURE: return sizeof(NativeClosure);
    case OT_GENERATOR: return sizeof(Generator);
    case OT_THREAD: return sizeof(ThreadObj);
    case OT_CLASS: return sizeof(Class);
    case OT_INSTANCE: return sizeof(Instance);
    case OT_WEAKREF: return sizeof(WeakRefObj);
    case OT_OUTER: return sizeof(Outer);
    default: return sizeof(Obj);
    }
}

}  // namespace

// The charge and the release in the destructor both use objectBytes(type), so the amount given
// back equals the amount taken.
Obj::Obj(State* s, SQObjectType t) : type(t), st(s) { chargeBytes(s, objectBytes(t)); }

Obj::~Obj()
{
    // A weak reference that points here is cut loose, so after this it sees a null target.
    if (weak) weak->target = nullptr;
    releaseBytes(st, objectBytes(type));
}

GcObj::GcObj(State* s, SQObjectType t) : Obj(s, t)
{
    // gcIndex is this object's position in st->objects, which lets the destructor remove it
    // without a search.
    gcIndex = (uint32_t)s->objects.size();
    s->objects.push_back(this);
    // Crossing gcThreshold only asks for a checkpoint; nothing is collected inside a constructor.
    if (++s->objectCount >= s->gcThreshold) requestCheckpoint(s);
}

GcObj::~GcObj()
{
    // The last object of the list takes this one's place.
    GcObj* last = st->objects.back();
    // Swap-remove: with [A,B,C], destroying A moves C to index 0 and sets its gcIndex to 0,
    // leaving [C,B]. If this object is the last one, it writes itself back and is then popped.
    st->objects[gcIndex] = last;
    last->gcIndex = gcIndex;
    st->objects.pop_back();
    --st->objectCount;
}

// Frees without recursion: objects released while freeing wait in a queue.
void freeObj(Obj* o)
{
    State* st = o->st;
    // A destroy that releases more objects only queues them here; the outermost call drains the
    // queue last-in first-out, so the C stack does not grow with the length of a chain.
    if (st->freeing) {
        st->pending.push_back(o);
        return;
    }
    st->freeing = true;
    o->destroy();
    while (!st->pending.empty()) {
        Obj* p = st->pending.back();
        st->pending.pop_back();
        p->destroy();
    }
    st->freeing = false;
}

bool truthy(const Value& v)
{
    // Only null, false, integer 0 and float zero are false. -0.0 is false because it compares
    // equal to 0.0f, and NaN is true.
    switch (v.t) {
    case OT_NULL: return false;
    case OT_INTEGER: return v.i != 0;
    case OT_FLOAT: return v.f != 0.0f;
    case OT_BOOL: return v.b;
    default: return true;
    }
}

// Two floats are equal when their bits are (a NaN equals itself, 0.0 and
// -0.0 differ); an integer and a float compare as numbers.
bool rawEqual(const Value& a, const Value& b)
{
    if (a.t != b.t) {
        // Mixed number types compare as floats, so integer 3 equals float 3.0.
        if (a.isNumber() && b.isNumber()) return a.toFloat() == b.toFloat();
        return false;
    }
    switch (a.t) {
    case OT_NULL: return true;
    case OT_INTEGER: return a.i == b.i;
    case OT_FLOAT: return (uint32_t)a.bits == (uint32_t)b.bits;
    case OT_BOOL: return a.b == b.b;
    default: return a.p == b.p;
    }
}

namespace {

// Long strings are hashed on a sample of their bytes so that building long
// strings piece by piece stays linear per piece. The text is a followed by b.
uint32_t hashJoined(std::string_view a, std::string_view b)
{
    size_t n = a.size() + b.size();
    uint32_t h = 2166136261u ^ (uint32_t)n;
    // Every (n/32+1)th byte is sampled: n 100 gives step 4 and 25 bytes, and any n below 32 hashes
    // every byte. The length is mixed into the seed.
    size_t step = (n >> 5) + 1;
    size_t i = 0;
    for (; i < a.size(); i += step) h = (h ^ (unsigned char)a[i]) * 16777619u;
    // i carries on from the first loop, so sampling runs over positions in the joined text.
    // Hashing (a, b) therefore equals hashing a+b as one string, which intern relies on.
    for (; i < n; i += step) h = (h ^ (unsigned char)b[i - a.size()]) * 16777619u;
    // Mix the high bits down: tables index by the low bits.
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    return h;
}

}  // namespace

// The byte after the n characters is set to 0, so chars() can be used as a C string.
String::String(State* s, size_t n, uint32_t h) : Obj(s, OT_STRING), hash(h), len((int32_t)n) { chars()[n] = 0; }

String* String::make(State* s, size_t n, uint32_t h)
{
    // The text bytes are charged first. If allocation or construction throws, the block is
    // returned and the charge undone before the exception goes on.
    chargeBytes(s, n + 1);
    void* mem = nullptr;
    try {
        mem = poolAlloc(sizeof(String) + n + 1);
        return ::new (mem) String(s, n, h);
    } catch (...) {
        if (mem) poolFree(mem, sizeof(String) + n + 1);
        releaseBytes(s, n + 1);
        throw;
    }
}

void String::destroy()
{
    // The size is read before the destructor runs, and it matches the size make passed to
    // poolAlloc.
    size_t n = sizeof(String) + (size_t)len + 1;
    this->~String();
    poolFree(this, n);
}

String::~String()
{
    // Leaving the intern table here means a destroyed string can no longer be found by a lookup.
    st->strings.remove(this);
    releaseBytes(st, (size_t)len + 1);
}

String* StringTable::find(std::string_view text, uint32_t h) const
{
    if (buckets.empty()) return nullptr;
    // The bucket count is a power of two (1024, then doubled), so the mask picks a bucket.
    for (String* s = buckets[h & (buckets.size() - 1)]; s; s = s->chain)
        if (s->hash == h && (size_t)s->len == text.size() &&
            (text.empty() || memcmp(s->chars(), text.data(), text.size()) == 0))
            return s;
    return nullptr;
}

String* StringTable::find(std::string_view a, std::string_view b, uint32_t h) const
{
    if (buckets.empty()) return nullptr;
    for (String* s = buckets[h & (buckets.size() - 1)]; s; s = s->chain)
        if (s->hash == h && (size_t)s->len == a.size() + b.size() &&
            (a.empty() || memcmp(s->chars(), a.data(), a.size()) == 0) &&
            (b.empty() || memcmp(s->chars() + a.size(), b.data(), b.size()) == 0))
            return s;
    return nullptr;
}

void StringTable::insert(String* str)
{
    // Chains average at most one string each: the 1025th insert doubles the table to 2048 buckets.
    if (count + 1 > buckets.size()) grow();
    String*& head = buckets[str->hash & (buckets.size() - 1)];
    str->chain = head;
    head = str;
    ++count;
}

void StringTable::remove(String* str)
{
    if (buckets.empty()) return;
    for (String** at = &buckets[str->hash & (buckets.size() - 1)]; *at; at = &(*at)->chain) {
        if (*at == str) {
            *at = str->chain;
            --count;
            return;
        }
    }
}

void StringTable::grow()
{
    size_t cap = buckets.empty() ? 1024 : buckets.size() * 2;
    // The new buckets are allocated before anything changes: that may fail.
    CountedVec<String*> fresh(cap, nullptr, buckets.get_allocator());
    // Relinking allocates nothing, so once fresh exists the move cannot fail halfway; the order
    // within each chain may change.
    for (String* head : buckets) {
        while (head) {
            String* next = head->chain;
            String*& b = fresh[head->hash & (cap - 1)];
            head->chain = b;
            b = head;
            head = next;
        }
    }
    buckets.swap(fresh);
}

String* internJoined(State* st, std::string_view a, std::string_view b)
{
    uint32_t h = hashJoined(a, b);
    // Looking up by pieces finds an interned concatenation without building a temporary string.
    if (String* s = st->strings.find(a, b, h)) return s;
    String* s = String::make(st, a.size() + b.size(), h);
    if (!a.empty()) memcpy(s->chars(), a.data(), a.size());
    if (!b.empty()) memcpy(s->chars() + a.size(), b.data(), b.size());
    try {
        st->strings.insert(s);
    } catch (...) {
        s->destroy();  // not in the string table: removing it finds nothing
        throw;
    }
    return s;
}

String* intern(State* st, std::string_view text) { return internJoined(st, text, std::string_view()); }

uint32_t hashValue(const Value& v)
{
    switch (v.t) {
    // Integers and floats use multiplicative hashing. A float is hashed by its bits, in line with
    // keyEqual, so 0.0 and -0.0 are separate keys.
    case OT_INTEGER: return (uint32_t)v.i * 2654435761u;
    case OT_FLOAT: {
        uint32_t bits;
        memcpy(&bits, &v.f, 4);
        return bits * 2654435761u;
    }
    case OT_BOOL: return v.b ? 1u : 2u;
    case OT_STRING: return v.as<String>()->hash;
    default: {
        // The shifts drop the low bits that object alignment keeps constant, and fold in higher
        // ones.
        uintptr_t p = (uintptr_t)v.p;
        return (uint32_t)((p >> 4) ^ (p >> 20)) * 2654435761u;
    }
    }
}

static bool keyEqual(const Value& a, const Value& b)
{
    // Unlike rawEqual, the types must match, so integer 1 and float 1.0 are two different table
    // keys.
    if (a.t != b.t) return false;
    switch (a.t) {
    case OT_INTEGER: return a.i == b.i;
    case OT_FLOAT: return (uint32_t)a.bits == (uint32_t)b.bits;
    case OT_BOOL: return a.b == b.b;
    default: return a.p == b.p;
    }
}

Table::Table(State* s) : GcObj(s, OT_TABLE), slots(Counted<Slot>(s)), index(Counted<IndexEntry>(s)) {}

int32_t Table::lookup(const Value& key) const
{
    // In the index, at >= 0 is a slot position, -1 is empty and ends a probe, and -2 is a
    // tombstone, which is skipped while the probe goes on.
    if (index.empty()) return -1;
    size_t mask = index.size() - 1;
    uint32_t hash = hashValue(key);
    for (size_t h = hash & mask;; h = (h + 1) & mask) {
        const IndexEntry& e = index[h];
        if (e.at == -1) return -1;
        if (e.at >= 0 && e.hash == hash && keyEqual(slots[(size_t)e.at].key, key)) return e.at;
    }
}

Value* Table::find(const Value& key)
{
    int32_t at = lookup(key);
    // The pointer points into slots, which set may reallocate when it appends.
    return at < 0 ? nullptr : &slots[(size_t)at].val;
}

void Table::rehash(size_t cap)
{
    // Compact removed slots, then rebuild the index. Both are allocated
    // before anything changes: that may fail. The slots get room for as
    // many as the new index takes before it grows again.
    size_t room = std::max<size_t>((size_t)count + 1, cap * 3 / 4);
    RelocVec<IndexEntry> fresh(cap, IndexEntry{-1, 0}, index.get_allocator());
    // When no slot is dead, the slots are reserved in place. Otherwise the live ones are moved
    // into a new vector in the same order, which shifts slot positions, so the index is always
    // rebuilt from scratch.
    if ((size_t)count == slots.size()) {
        slots.reserve(room);
    } else {
        RelocVec<Slot> live(slots.get_allocator());
        live.reserve(room);
        for (auto& s : slots)
            if (!s.key.isNull()) live.push_back(std::move(s));
        slots.swap(live);
    }
    index.swap(fresh);
    size_t mask = cap - 1;
    for (size_t i = 0; i < slots.size(); ++i) {
        uint32_t hash = hashValue(slots[i].key);
        size_t h = hash & mask;
        while (index[h].at != -1) h = (h + 1) & mask;
        index[h] = IndexEntry{(int32_t)i, hash};
    }
}

void Table::reserve(size_t n)
{
    size_t cap = 8;
    while ((n + 1) * 4 >= cap * 3) cap *= 2;
    if (cap > index.size()) rehash(cap);
}

void Table::set(const Value& key, const Value& val)
{
    int32_t at = lookup(key);
    if (at >= 0) {
        slots[(size_t)at].val = val;
        return;
    }
    // The test counts every slot, dead ones included. Each non-empty index entry belongs to a
    // slot, so the index always keeps an empty entry that ends lookup probes.
    if ((slots.size() + 1) * 4 >= index.size() * 3) {
        size_t cap = index.empty() ? 8 : index.size();
        while ((size_t)(count + 1) * 2 > cap) cap *= 2;
        rehash(cap);
    }
    size_t mask = index.size() - 1;
    uint32_t hash = hashValue(key);
    size_t h = hash & mask;
    while (index[h].at >= 0) h = (h + 1) & mask;
    slots.push_back(Slot{key, val});  // first: it may fail
    index[h] = IndexEntry{(int32_t)slots.size() - 1, hash};
    ++count;
}

bool Table::remove(const Value& key)
{
    int32_t at = lookup(key);
    if (at < 0) return false;
    size_t mask = index.size() - 1;
    size_t h = hashValue(key) & mask;
    while (index[h].at != at) h = (h + 1) & mask;
    index[h].at = -2;  // tombstone
    Slot& s = slots[(size_t)at];
    // The key and value are moved out so their references are dropped only when the function
    // returns, after count and the slot are updated.
    Value k = std::move(s.key);
    Value v = std::move(s.val);
    // A null key marks a dead slot, which nextSlot, rehash and lookups through the tombstone skip.
    s.key = Value();
    --count;
    return true;
}

void Table::clearAll()
{
    // The old slots live in a local until the end of the function, so they are destroyed only
    // after the table is already empty.
    RelocVec<Slot> old(slots.get_allocator());
    old.swap(slots);
    RelocVec<IndexEntry>(index.get_allocator()).swap(index);
    count = 0;
}

int32_t Table::nextSlot(int32_t pos) const
{
    // pos itself is returned if its slot is live, and a negative pos starts at 0; -1 means no live
    // slot is left.
    for (size_t i = (size_t)(pos < 0 ? 0 : pos); i < slots.size(); ++i)
        if (!slots[i].key.isNull()) return (int32_t)i;
    return -1;
}

void Table::clear()
{
    clearAll();
    delegate = Value();
}

void Table::children(std::vector<GcObj*>& out)
{
    for (auto& s : slots) {
        addChild(out, s.key);
        addChild(out, s.val);
    }
    addChild(out, delegate);
}

void Array::children(std::vector<GcObj*>& out)
{
    for (auto& v : items) addChild(out, v);
}

void Outer::children(std::vector<GcObj*>& out) { addChild(out, v); }

WeakRefObj::~WeakRefObj()
{
    // The target's pointer is cleared only if it still refers to this weak reference.
    if (target && target->weak == this) target->weak = nullptr;
}

Value makeWeak(State* st, const Value& v)
{
    // Values that are not references come back unchanged, and each object shares a single weak
    // reference.
    if (!isRef(v.t)) return v;
    Obj* o = v.o;
    if (o->weak) return Value(o->weak);
    WeakRefObj* w = new WeakRefObj(st, o);
    o->weak = w;
    return Value(w);
}

const char* typeName(SQObjectType t)
{
    switch (t) {
    case OT_NULL: return "null";
    case OT_INTEGER: return "integer";
    case OT_FLOAT: return "float";
    case OT_BOOL: return "bool";
    case OT_STRING: return "string";
    case OT_TABLE: return "table";
    case OT_ARRAY: return "array";
    case OT_USERDATA: return "userdata";
    case OT_CLOSURE: return "function";
    case OT_NATIVECLOSURE: return "function";
    case OT_GENERATOR: return "generator";
    case OT_USERPOINTER: return "userpointer";
    case OT_THREAD: return "thread";
    case OT_FUNCPROTO: return "function";
    case OT_CLASS: return "class";
    case OT_INSTANCE: return "instance";
    case OT_WEAKREF: return "weakref";
    case OT_OUTER: return "outer";
    }
    return "unknown";
}

const char* typeName(const Value& v) { return typeName(v.t); }

void Closure::clear()
{
    unit.reset();
    outers.clear();
    defaults.clear();
    env = Value();
    root = Value();
    base = Value();
}

void Closure::children(std::vector<GcObj*>& out)
{
    for (auto& v : outers) addChild(out, v);
    for (auto& v : defaults) addChild(out, v);
    addChild(out, env);
    addChild(out, root);
    addChild(out, base);
}

void NativeClosure::clear()
{
    outers.clear();
    env = Value();
}

void NativeClosure::children(std::vector<GcObj*>& out)
{
    for (auto& v : outers) addChild(out, v);
    addChild(out, env);
    addChild(out, name);
}

Class::Class(State* s) : GcObj(s, OT_CLASS), fieldDefaults(Counted<Value>(s)), id(++s->classIds) {}

void Class::clear()
{
    ++version;
    base = Value();
    members = Value();
    fieldIndex = Value();
    fieldDefaults.clear();
    attributes = Value();
    memberAttrs = Value();
    for (auto& m : meta) m = Value();
}

void Class::children(std::vector<GcObj*>& out)
{
    addChild(out, base);
    addChild(out, members);
    addChild(out, fieldIndex);
    for (auto& v : fieldDefaults) addChild(out, v);
    addChild(out, attributes);
    addChild(out, memberAttrs);
    for (auto& m : meta) addChild(out, m);
}

Instance* Instance::make(State* s, const Value& cls, const Value* fieldValues, size_t n)
{
    // The fields sit inline after the Instance in the same pool block; only their bytes are
    // charged here, since the Obj constructor charges the Instance itself.
    chargeBytes(s, n * sizeof(Value));
    void* mem = nullptr;
    Instance* in;
    try {
        mem = poolAlloc(sizeof(Instance) + n * sizeof(Value));
        in = ::new (mem) Instance(s);
    } catch (...) {
        if (mem) poolFree(mem, sizeof(Instance) + n * sizeof(Value));
        releaseBytes(s, n * sizeof(Value));
        throw;
    }
    // Each field value is copied into the trailing storage with placement new, since that memory
    // holds no constructed Value yet.
    for (size_t i = 0; i < n; ++i) new (&in->fields.p[i]) Value(fieldValues[i]);
    in->fields.n = (uint32_t)n;
    in->cls = cls;
    return in;
}

void Instance::destroy()
{
    // The size comes from fields.n before the destructor runs, and it matches what make allocated.
    size_t n = sizeof(Instance) + fields.n * sizeof(Value);
    this->~Instance();
    poolFree(this, n);
}

Instance::~Instance()
{
    // The hook is called before any field is destroyed.
    if (hook) hook(up, 0);
    for (Value& f : fields) f.~Value();
    releaseBytes(st, fields.n * sizeof(Value));
}

void Instance::clear()
{
    for (Value& f : fields) f = Value();
    cls = Value();
}

void Instance::children(std::vector<GcObj*>& out)
{
    addChild(out, cls);
    for (auto& v : fields) addChild(out, v);
}

void appendUtf8(std::string& out, uint32_t cp)
{
    // For example, 0xE9 becomes 0xC3 0xA9. A value above 0x10FFFF appends nothing.
    if (cp < 0x80) {
        out += (char)cp;
    } else if (cp < 0x800) {
        out += (char)(0xC0 | (cp >> 6));
        out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += (char)(0xE0 | (cp >> 12));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
        out += (char)(0xF0 | (cp >> 18));
        out += (char)(0x80 | ((cp >> 12) & 0x3F));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

}  // namespace sq
