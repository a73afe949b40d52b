// The compiled form of a script: a tree of nodes with locals resolved to
// frame slots and captured variables resolved to outer indexes.
#pragma once

#include "code.h"
#include "value.h"

#include <memory>

namespace sq {

enum class K : uint8_t {
    // expressions
    Const, Local, BoxLocal, OuterVar, This, Root, Base, EnvGet, Field, Index, Call, Binary, And, Or,
    Not, Neg, BitNot, Typeof, Clone, Resume, Ternary, Assign, NewSlot, Delete, Inc, ArrayLit,
    TableLit, Func, ClassExpr, InstanceOf, In, Cmp3, Comma, Vargc, Vargv,
    // statements
    Block, ExprStmt, LocalDecl, If, While, DoWhile, For, Foreach, Switch, Break, Continue, Return,
    Yield, Throw, Try, Nop
};

enum class Op : uint8_t { Add, Sub, Mul, Div, Mod, Shl, Shr, Ushr, BAnd, BOr, BXor, Eq, Ne, Lt, Le, Gt, Ge, None };

struct Proto;

struct Node {
    K k;
    Op op = Op::None;
    uint8_t flag = 0;  // Inc: 1 prefix; Assign target kind; Call: has explicit this
    bool boxed = false;
    bool paren = false;  // written in parentheses: a value, never a target
    int32_t line = 0;
    int32_t pos = 0;  // token index, used for local variable scopes
    int32_t slot = 0;
    int32_t slot2 = 0;
    int32_t slot3 = 0;
    Node* a = nullptr;
    Node* b = nullptr;
    Node* c = nullptr;
    Node* d = nullptr;
    std::vector<Node*> list;
    std::vector<Node*> list2;
    std::vector<int32_t> ints;
    Value v;
    Proto* fn = nullptr;
};

// All nodes of one compilation, shared by the prototypes made from it.
struct Unit {
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<std::unique_ptr<Proto>> protos;  // protos[0] is the top level
    std::string source;          // the text, for writeclosuretofile
    std::string sourceName;
    State* st = nullptr;  // the machine whose memory limit counts this unit
    size_t charged = 0;
    Unit() = default;
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
    ~Unit()
    {
        if (st) releaseBytes(st, charged);
    }
    Node* make(K k, int line, int pos)
    {
        nodes.push_back(std::make_unique<Node>());
        Node* n = nodes.back().get();
        n->k = k;
        n->line = line;
        n->pos = pos;
        return n;
    }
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
// stays the same).
struct Table;
struct InlineCache {
    uint32_t classId = 0;
    uint32_t version = 0;
    int32_t field = -1;
    const Value* member = nullptr;
    // a name looked up in a table: where it was last found (checked by its key)
    Table* table = nullptr;
    int32_t slot = -1;
    bool notInDelegate = false;  // the instances' default delegate has no such name
};

// Owned by its Unit; closures keep the Unit alive.
struct Proto {
    Unit* unit = nullptr;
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
    std::vector<Node*> defaults;
    std::vector<OuterInfo> outers;
    std::vector<LocalInfo> locals;
    Node* body = nullptr;
    // compiled form (compiler.cpp)
    std::vector<Instr> code;
    std::vector<const Node*> where;  // per instruction: the node it runs for (line, visible locals)
    std::vector<Value> consts;
    std::vector<InlineCache> caches;  // per instruction
    int32_t frameSize = 1;  // registers: locals and temporaries
    bool plainEntry = false;  // no defaults, varargs or boxed parameters to set up at a call
};

}  // namespace sq
