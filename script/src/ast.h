// The compiled form of a script: a tree of nodes with locals resolved to
// frame slots and captured variables resolved to outer indexes, and the
// instructions each function is compiled to.
#pragma once

#include "code.h"
#include "value.h"

#include <cstdlib>
#include <memory>

namespace sq {

enum class K : uint8_t {
    // expressions
    Const, Local, BoxLocal, OuterVar, This, Root, Base, EnvGet, Field, Index, Call, Binary, And, Or,
    Not, Neg, BitNot, Typeof, Clone, Resume, Ternary, Assign, NewSlot, Delete, Inc, ArrayLit,
    TableLit, Func, ClassExpr, InstanceOf, In, Cmp3, Comma, Vargc, Vargv,
    // parts of literals: constant items of an array or table literal, and a class member
    ConstRun, Member,
    // statements
    Block, ExprStmt, LocalDecl, If, While, DoWhile, For, Foreach, Switch, Break, Continue, Return,
    Yield, Throw, Try, Nop
};

enum class Op : uint8_t { Add, Sub, Mul, Div, Mod, Shl, Shr, Ushr, BAnd, BOr, BXor, Eq, Ne, Lt, Le, Gt, Ge, None };

// ---- memory of a compilation ----

// Thrown when a compilation would take its machine past the memory limit.
struct CompileOutOfMemory {};

// The memory a compilation holds while it runs (nodes, lists, the code being
// made). It counts on top of what the machine holds, against its limit.
struct CompileMeter {
    State* st = nullptr;  // null: nothing is checked
    size_t bytes = 0;
    bool collected = false;  // cycles were freed once to make room
    // Throws CompileOutOfMemory past the limit (memory.cpp).
    void take(size_t n);
    void give(size_t n) { bytes -= std::min(n, bytes); }
    // Raw storage of n bytes, counted; throws like take, or std::bad_alloc.
    void* allocate(size_t n)
    {
        take(n);
        void* p = std::malloc(n);
        if (!p) {
            give(n);
            throw std::bad_alloc();
        }
        return p;
    }
    void release(void* p, size_t n)
    {
        std::free(p);
        give(n);
    }
};

// The allocator of containers a compilation fills.
template <class T> struct Metered {
    using value_type = T;
    CompileMeter* meter;
    explicit Metered(CompileMeter* m) noexcept : meter(m) {}
    template <class U> Metered(const Metered<U>& o) noexcept : meter(o.meter) {}
    T* allocate(size_t n)
    {
        meter->take(n * sizeof(T));
        try {
            return std::allocator<T>().allocate(n);
        } catch (...) {
            meter->give(n * sizeof(T));
            throw;
        }
    }
    void deallocate(T* p, size_t n) noexcept
    {
        meter->give(n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U> bool operator==(const Metered<U>& o) const noexcept { return meter == o.meter; }
    template <class U> bool operator!=(const Metered<U>& o) const noexcept { return meter != o.meter; }
};
template <class T> using MeteredVec = std::vector<T, Metered<T>>;

// ---- the node tree ----

struct Node;

// The children of a node, in segments of growing size: a long list (the
// items of a data file's literal) never moves or copies what it holds.
class NodeList {
    struct Seg {
        Seg* next;
        Seg* last;  // in the first segment: the last one
        uint32_t n;
        uint32_t cap;
        Node** items() { return reinterpret_cast<Node**>(this + 1); }
    };
    Seg* head = nullptr;

public:
    class iterator {
        Seg* s;
        uint32_t i;

    public:
        iterator(Seg* seg, uint32_t at) : s(seg), i(at) {}
        Node* operator*() const { return s->items()[i]; }
        iterator& operator++()
        {
            if (++i == s->n) {
                s = s->next;
                i = 0;
            }
            return *this;
        }
        bool operator!=(const iterator& o) const { return s != o.s || i != o.i; }
    };
    iterator begin() const { return iterator(head, 0); }
    iterator end() const { return iterator(nullptr, 0); }
    bool empty() const { return !head; }
    size_t size() const
    {
        size_t n = 0;
        for (Seg* s = head; s; s = s->next) n += s->n;
        return n;
    }
    Node* front() const { return head->items()[0]; }
    Node* back() const { return head->last->items()[head->last->n - 1]; }
    void push(Node* n, CompileMeter& m)
    {
        if (!head || head->last->n == head->last->cap) grow(m);
        Seg* s = head->last;
        s->items()[s->n++] = n;
    }
    void release(CompileMeter& m)
    {
        while (head) {
            Seg* next = head->next;
            m.release(head, sizeof(Seg) + head->cap * sizeof(Node*));
            head = next;
        }
    }

private:
    void grow(CompileMeter& m)
    {
        uint32_t cap = head ? std::min<uint32_t>(head->last->cap * 2, 4096) : 2;
        Seg* s = static_cast<Seg*>(m.allocate(sizeof(Seg) + cap * sizeof(Node*)));
        *s = Seg{nullptr, s, 0, cap};
        if (head) {
            head->last->next = s;
            head->last = s;
        } else {
            head = s;
        }
    }
};

struct Node {
    K k;
    Op op = Op::None;
    uint8_t flag = 0;  // Inc: 1 prefix; NewSlot, Member: 1 static; Block: 1 no scope of its own; Foreach: boxed loop variables
    bool boxed = false;
    bool paren = false;  // written in parentheses: a value, never a target
    int32_t line = 0;
    int32_t pos = 0;  // token index, used for local variable scopes
    int32_t slot = 0;   // a local's slot; Func: the index of its function in the unit; ConstRun: its first literal
    int32_t slot2 = 0;  // ArrayLit, TableLit: the number of items; ConstRun: of literals
    Node* a = nullptr;
    Node* b = nullptr;  // Binary, Index: null when the right operand is a constant, kept in v
    Node* c = nullptr;
    Value v;
    NodeList list;
};

// All nodes of one compilation, made in blocks and ended together.
class NodePool {
    static constexpr size_t kBlockNodes = 512;
    CompileMeter& meter;
    std::vector<Node*> blocks;
    size_t used = kBlockNodes;  // nodes made in the last block

public:
    explicit NodePool(CompileMeter& m) : meter(m) {}
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;
    ~NodePool() { clear(); }
    Node* make(K k)
    {
        if (used == kBlockNodes) addBlock();
        Node* n = new (blocks.back() + used) Node();
        ++used;
        n->k = k;
        return n;
    }
    // Ends n when it is the node made last (its parent keeps what it needs of it).
    void dropLast(Node* n)
    {
        if (blocks.empty() || used == 0 || n != blocks.back() + used - 1) return;
        end(n);
        --used;
    }
    void clear()
    {
        for (size_t b = 0; b < blocks.size(); ++b) {
            size_t count = b + 1 == blocks.size() ? used : kBlockNodes;
            for (size_t i = 0; i < count; ++i) end(blocks[b] + i);
            meter.release(blocks[b], kBlockNodes * sizeof(Node));
        }
        blocks.clear();
        used = kBlockNodes;
    }

private:
    void end(Node* n)
    {
        n->list.release(meter);
        n->~Node();
    }
    void addBlock()
    {
        blocks.reserve(blocks.size() + 1);
        blocks.push_back(static_cast<Node*>(meter.allocate(kBlockNodes * sizeof(Node))));
        used = 0;
    }
};

// The constant items of array and table literals (ConstRun nodes), kept
// apart from the nodes: one value each, in blocks that never move.
class LiteralStore {
    static constexpr size_t kShift = 12;
    static constexpr size_t kBlockValues = size_t(1) << kShift;
    CompileMeter& meter;
    std::vector<Value*> blocks;
    size_t count = 0;

public:
    explicit LiteralStore(CompileMeter& m) : meter(m) {}
    LiteralStore(const LiteralStore&) = delete;
    LiteralStore& operator=(const LiteralStore&) = delete;
    ~LiteralStore() { clear(); }
    size_t size() const { return count; }
    const Value& operator[](size_t i) const { return blocks[i >> kShift][i & (kBlockValues - 1)]; }
    void push(const Value& v)
    {
        if ((count & (kBlockValues - 1)) == 0) addBlock();
        new (&blocks.back()[count & (kBlockValues - 1)]) Value(v);
        ++count;
    }
    void clear()
    {
        for (size_t i = 0; i < count; ++i) blocks[i >> kShift][i & (kBlockValues - 1)].~Value();
        for (Value* b : blocks) meter.release(b, kBlockValues * sizeof(Value));
        blocks.clear();
        count = 0;
    }

private:
    void addBlock()
    {
        blocks.reserve(blocks.size() + 1);
        blocks.push_back(static_cast<Value*>(meter.allocate(kBlockValues * sizeof(Value))));
    }
};

// ---- compiled functions ----

struct Proto;

// All functions of one compilation. The node tree lives while the unit is
// parsed and compiled; the code stays as long as a closure needs it.
struct Unit {
    CompileMeter meter;  // first: it outlives everything that counts on it
    NodePool nodes{meter};
    LiteralStore literals{meter};
    std::vector<std::unique_ptr<Proto>> protos;  // protos[0] is the top level
    std::string source;          // the text, for writeclosuretofile
    std::string sourceName;
    State* st = nullptr;  // the machine whose memory limit counts this unit
    size_t charged = 0;
    Unit() = default;
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
    ~Unit();
    Node* make(K k, int line, int pos)
    {
        Node* n = nodes.make(k);
        n->line = line;
        n->pos = pos;
        return n;
    }
    // Ends the node tree once every function is compiled (compiler.cpp).
    void dropTree();
    // The bytes the compiled unit keeps (compiler.cpp).
    size_t retainedBytes() const;
};

struct LocalInfo {
    Value name;
    int32_t slot;
    int32_t start;  // token index where the local becomes visible
    int32_t end;    // token index where its scope ends
};

struct OuterInfo {
    bool fromLocal;  // true: slot of the enclosing frame; false: its outer index
    int32_t index;
    Value name;
};

// What an instruction that names a member learnt of the last class it met:
// the index of the field, or the member (valid while the class's version
// stays the same). The instructions of a function that look a name up have
// a cache each, up to kMaxCaches; past that they share them. A cache holds
// the name it was filled for, so a shared one is never wrong, only missed.
struct Table;
struct InlineCache {
    uint32_t classId = 0;
    uint32_t version = 0;
    const void* key = nullptr;  // the name the class part was filled for
    int32_t field = -1;
    const Value* member = nullptr;
    // a name looked up in a table: where it was last found (checked by its key)
    Table* table = nullptr;
    int32_t slot = -1;
    bool notInDelegate = false;  // the instances' default delegate has no such name
};
constexpr int32_t kMaxCaches = 256;  // the cache index is an instruction's x

// Where the instructions from index `at` on come from: the line, and the
// token index that tells which locals are visible.
struct CodeMark {
    int32_t at;
    int32_t line;
    int32_t pos;
};

// Owned by its Unit; closures keep the Unit alive.
struct Proto {
    explicit Proto(Unit& u)
        : unit(&u), code(Metered<Instr>(&u.meter)), marks(Metered<CodeMark>(&u.meter)),
          consts(Metered<Value>(&u.meter))
    {
    }
    Unit* unit;
    int32_t unitIndex = 0;
    Value name;
    Value sourceName;
    int32_t nparams = 1;  // including this
    int32_t ndefaults = 0;
    bool varargs = false;
    bool generator = false;
    int32_t nslots = 1;
    int32_t line = 0;
    std::vector<Value> paramNames;
    std::vector<bool> boxedParams;
    std::vector<OuterInfo> outers;
    std::vector<LocalInfo> locals;
    Node* body = nullptr;  // until the unit's tree is dropped
    // compiled form (compiler.cpp)
    MeteredVec<Instr> code;
    MeteredVec<CodeMark> marks;  // in order of `at`, from instruction 0
    MeteredVec<Value> consts;
    std::vector<InlineCache> caches;
    int32_t frameSize = 1;  // registers: locals and temporaries
    bool plainEntry = false;  // no defaults, varargs or boxed parameters to set up at a call
    // The mark of instruction i, or null.
    const CodeMark* markOf(size_t i) const;
};

inline const CodeMark* Proto::markOf(size_t i) const
{
    if (i >= code.size()) return nullptr;
    auto after = std::upper_bound(marks.begin(), marks.end(), (int32_t)i,
                                  [](int32_t at, const CodeMark& m) { return at < m.at; });
    return after == marks.begin() ? nullptr : &*(after - 1);
}

inline Unit::~Unit()
{
    if (st) releaseBytes(st, charged);
}

}  // namespace sq
