// Function, class, instance and generator objects.
#pragma once

#include "ast.h"
#include "value.h"

#include <memory>

namespace sq {

enum Meta {
    MM_ADD, MM_SUB, MM_MUL, MM_DIV, MM_MODULO, MM_UNM, MM_GET, MM_SET, MM_NEWSLOT, MM_DELSLOT, MM_CMP,
    MM_CALL, MM_TYPEOF, MM_TOSTRING, MM_CLONED, MM_NEXTI, MM_INHERITED, MM_NEWMEMBER, MM_COUNT
};

struct Closure : GcObj {
    std::shared_ptr<Unit> unit;
    Proto* proto;
    ValueVec outers;
    ValueVec defaults;
    Value env;   // bound `this` (a weak reference), or null
    Value root;  // a weak reference to the root table `::` reaches
    Value base;  // the class whose method this is, for `base`
    Closure(State* s, std::shared_ptr<Unit> u, Proto* p)
        : GcObj(s, OT_CLOSURE), unit(std::move(u)), proto(p), outers(Counted<Value>(s)), defaults(Counted<Value>(s))
    {
    }
    void clear() override;
    void children(std::vector<GcObj*>& out) override;
};

// The root table of a closure, or null once it is gone.
inline Table* rootTable(const Closure* c)
{
    if (c->root.t != OT_WEAKREF) return nullptr;
    Obj* t = c->root.as<WeakRefObj>()->target;
    return t && t->type == OT_TABLE ? static_cast<Table*>(t) : nullptr;
}
inline Value closureRoot(const Closure* c)
{
    Table* t = rootTable(c);
    return t ? Value(t) : Value();
}

struct NativeClosure : GcObj {
    SQFUNCTION fn;
    ValueVec outers;
    int32_t nparamscheck = 0;
    std::vector<uint32_t> typemask;  // per parameter: bit set of accepted types
    Value name;
    Value env;
    NativeClosure(State* s, SQFUNCTION f) : GcObj(s, OT_NATIVECLOSURE), fn(f), outers(Counted<Value>(s)) {}
    void clear() override;
    void children(std::vector<GcObj*>& out) override;
};

struct Class : GcObj {
    Value base;
    Value members;     // Table: methods, static members and field defaults by name
    Value fieldIndex;  // Table: instance field name -> index
    ValueVec fieldDefaults;
    Value attributes;
    Value memberAttrs;  // Table: member name -> attributes
    Value meta[MM_COUNT];
    bool locked = false;
    uint32_t id;           // unique in the machine, for the instructions' caches
    uint32_t version = 0;  // changes whenever a member is added or replaced
    explicit Class(State* s);
    void clear() override;
    void children(std::vector<GcObj*>& out) override;
};

using ReleaseHook = SQInteger (*)(SQUserPointer, SQInteger);

struct Instance : GcObj {
    // The fields, stored after the object in the same allocation.
    struct Fields {
        Value* p;
        uint32_t n;
        size_t size() const { return n; }
        Value& operator[](size_t i) { return p[i]; }
        const Value& operator[](size_t i) const { return p[i]; }
        Value* begin() { return p; }
        Value* end() { return p + n; }
    };
    Value cls;
    Fields fields;
    SQUserPointer up = nullptr;
    ReleaseHook hook = nullptr;
    // An instance of cls (a class) with its fields at the class's defaults.
    static Instance* make(State* s, const Value& cls, const Value* fieldValues, size_t n);
    void destroy() override;
    ~Instance() override;
    Class* klass() const { return cls.as<Class>(); }
    void clear() override;
    void children(std::vector<GcObj*>& out) override;

private:
    explicit Instance(State* s) : GcObj(s, OT_INSTANCE), fields{reinterpret_cast<Value*>(this + 1), 0} {}
};

// A try block open in a suspended generator: where it continues, and the
// register that gets the error.
struct SavedTrap {
    int32_t target;
    int32_t slot;
};

// A generator keeps the registers of its frame while it is suspended; a
// resume puts them back on the value stack and runs on from `pcOffset`.
struct Generator : GcObj {
    enum Status { Suspended, Running, Dead } status = Suspended;
    Value closure;
    ValueVec regs;
    int32_t pcOffset = 0;
    std::vector<SavedTrap> traps;
    explicit Generator(State* s) : GcObj(s, OT_GENERATOR), regs(Counted<Value>(s)) {}
    void clear() override;
    void children(std::vector<GcObj*>& out) override;
};

class Fiber;

// A thread: a function run on a machine of its own (its own value stack,
// shared objects) and a fiber, so that it can suspend anywhere.
struct ThreadObj : GcObj {
    enum Status { Idle, Running, Suspended } status = Idle;
    HSQUIRRELVM vm = nullptr;
    Value fn;
    Fiber* fiber = nullptr;
    std::vector<Value> args;
    Value transfer;  // suspend's value out, wakeup's value in
    Value result;
    Value error;
    bool failed = false;
    bool kill = false;
    bool throwIn = false;
    ThreadObj(State* s) : GcObj(s, OT_THREAD) {}
    ~ThreadObj() override;
    void clear() override;
    void children(std::vector<GcObj*>& out) override;
};

}  // namespace sq
