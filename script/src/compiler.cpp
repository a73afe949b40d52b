// Turns the node tree of each function of a unit into instructions over the
// registers of its frame: the parser's local slots first, temporaries above.
//
// Chains that the language lets a script write flat, to any length (a + b +
// c..., t.b.b..., f()()..., a && b && c, a = b = c, x ? 1 : y ? 2 : 3, else
// if), are compiled in loops, so that the C stack grows only with the
// nesting of brackets and blocks, which the parser bounds.
#include "compiler.h"

#include <algorithm>
#include <utility>

namespace sq {

namespace {

bool isCompare(Op op) { return op >= Op::Eq && op <= Op::Ge; }

uint8_t arithOpcode(Op op)
{
    switch (op) {
    case Op::Add: return OP_ADD;
    case Op::Sub: return OP_SUB;
    case Op::Mul: return OP_MUL;
    case Op::Div: return OP_DIV;
    case Op::Mod: return OP_MOD;
    case Op::Shl: return OP_SHL;
    case Op::Shr: return OP_SHR;
    case Op::Ushr: return OP_USHR;
    case Op::BAnd: return OP_BAND;
    case Op::BOr: return OP_BOR;
    case Op::BXor: return OP_BXOR;
    case Op::Eq: return OP_EQ;
    case Op::Ne: return OP_NE;
    case Op::Lt: return OP_LT;
    case Op::Le: return OP_LE;
    case Op::Gt: return OP_GT;
    default: return OP_GE;
    }
}

uint8_t unaryOpcode(K k)
{
    switch (k) {
    case K::Not: return OP_NOT;
    case K::Neg: return OP_NEG;
    case K::BitNot: return OP_BITNOT;
    case K::Typeof: return OP_TYPEOF;
    case K::Clone: return OP_CLONE;
    default: return OP_RESUME;
    }
}

// The comparison kind a CMPJUMP carries in its low bits.
uint8_t compareKind(Op op) { return (uint8_t)((int)op - (int)Op::Eq); }

// Whether compiling n straight into a local's register is safe: its value
// is written there once, after everything it reads has been read.
bool singleWrite(const Node* n)
{
    switch (n->k) {
    case K::Const: case K::Local: case K::BoxLocal: case K::OuterVar: case K::This: case K::Root: case K::Base:
    case K::EnvGet: case K::Field: case K::Index: case K::Call: case K::Binary: case K::Not: case K::Neg:
    case K::BitNot: case K::Typeof: case K::Clone: case K::Resume: case K::Func: case K::InstanceOf: case K::In:
    case K::Cmp3:
        return true;
    default: return false;
    }
}

// Nodes whose first operand is computed where their own value goes (or in
// the call's registers): the links of a left-leaning chain.
bool isChainLink(const Node* n)
{
    switch (n->k) {
    case K::Binary: case K::InstanceOf: case K::In: case K::Cmp3: case K::Not: case K::Neg: case K::BitNot:
    case K::Typeof: case K::Clone: case K::Resume: case K::Field: case K::Index: case K::Call:
        return true;
    default: return false;
    }
}

bool usesCache(uint8_t op)
{
    switch (op) {
    case OP_GETENV: case OP_SETENV: case OP_PREPENV: case OP_GETFIELD: case OP_SETINDEX: case OP_PREPMETHOD: return true;
    default: return false;
    }
}

// Assignments and conditions continue a chain on their right.
bool isRightLink(const Node* n) { return n->k == K::Assign || n->k == K::NewSlot || n->k == K::Ternary; }

// A function's constants by value: open addressing over indexes into its
// constant list, four bytes a slot.
class ConstIndex {
public:
    explicit ConstIndex(CompileMeter& m) : slots(Metered<int32_t>(&m)) {}
    int32_t find(const MeteredVec<Value>& consts, const Value& v) const
    {
        if (slots.empty()) return -1;
        for (size_t i = hash(v) & (slots.size() - 1);; i = (i + 1) & (slots.size() - 1)) {
            int32_t at = slots[i];
            if (at < 0) return -1;
            if (same(consts[(size_t)at], v)) return at;
        }
    }
    // Indexes the constant just added, consts.back().
    void add(const MeteredVec<Value>& consts)
    {
        int32_t at = (int32_t)consts.size() - 1;
        if ((size_t)(at + 1) * 2 > slots.size()) {
            slots.assign(std::max<size_t>(64, slots.size() * 2), -1);
            for (int32_t i = 0; i < at; ++i) place(consts[(size_t)i], i);
        }
        place(consts[(size_t)at], at);
    }

private:
    MeteredVec<int32_t> slots;  // -1: empty; at most half of them used

    static uint64_t key(const Value& v) { return v.t == OT_NULL ? 0 : isRef(v.t) ? (uint64_t)(uintptr_t)v.p : v.bits; }
    static size_t hash(const Value& v)
    {
        uint64_t h = (key(v) ^ ((uint64_t)v.t << 56)) * 0x9E3779B97F4A7C15ull;
        return (size_t)(h ^ (h >> 31));
    }
    static bool same(const Value& a, const Value& b) { return a.t == b.t && key(a) == key(b); }
    void place(const Value& v, int32_t at)
    {
        size_t i = hash(v) & (slots.size() - 1);
        while (slots[i] >= 0) i = (i + 1) & (slots.size() - 1);
        slots[i] = at;
    }
};

class Compiler {
public:
    explicit Compiler(Proto* proto)
        : p(proto), code(proto->code), constIndex(proto->unit->meter), opens(Metered<Open>(&proto->unit->meter)),
          rights(Metered<RightOpen>(&proto->unit->meter)), operands(Metered<const Node*>(&proto->unit->meter))
    {
        freeReg = maxReg = p->nslots;
        isTop = p == p->unit->protos[0].get();
    }

    void run()
    {
        cur = p->body;
        try {
            stmt(p->body);
            cur = p->body;
            emit(OP_RETURN, 0, 0, 0);
            p->unit->meter.take((size_t)std::min(lookups, kMaxCaches) * sizeof(InlineCache));
        } catch (const CompileOutOfMemory&) {
            fail("not enough memory");
        }
        p->frameSize = maxReg < 1 ? 1 : maxReg;
        p->caches.assign((size_t)std::min(lookups, kMaxCaches), InlineCache());
        p->plainEntry = !p->varargs && p->ndefaults == 0 && p->boxedParams.empty();
    }

private:
    struct Loop {
        std::vector<int32_t> breaks;     // jump slots to patch to the loop's end
        std::vector<int32_t> continues;  // jump slots to patch to the next pass
        int32_t tries;                   // try blocks open where the loop starts
        bool isSwitch;
    };
    // A link of a left-leaning chain whose first operand is being compiled,
    // with what it needs to finish once that operand is in place.
    struct Open {
        const Node* n;
        int32_t dst;    // < 0: the value is not needed (calls)
        int32_t mark;   // the first free register before the link
        int32_t first;  // where the first operand is: a register, or an RK constant
        int32_t base;   // calls: the callee's register, `this` after it
    };
    // A link of a chain on the right (an assignment or a condition) whose
    // right side is being compiled.
    struct RightOpen {
        const Node* n;
        int32_t dst;
        int32_t mark;
        int32_t obj;  // assignments to a slot: the container and the key
        int32_t key;
        int32_t val;  // assignments: the register the right side's value is in
        int32_t end;  // conditions: the jump from the first branch past the second
    };

    Proto* p;
    MeteredVec<Instr>& code;
    bool isTop;
    int32_t freeReg, maxReg;
    const Node* cur = nullptr;
    int32_t tries = 0;
    int32_t lookups = 0;  // instructions with a cache so far
    std::vector<Loop> loops;
    ConstIndex constIndex;
    MeteredVec<Open> opens;
    MeteredVec<RightOpen> rights;
    MeteredVec<const Node*> operands;  // of && and || chains being compiled

    [[noreturn]] void fail(const char* what) { throw CompileFailure{what, cur ? cur->line : 0, 0}; }

    // ---- emitting ----
    int32_t emit(uint8_t op, int32_t a, int32_t b, int32_t c, uint8_t x = 0)
    {
        Instr i;
        i.op = op;
        i.x = usesCache(op) ? (uint8_t)(lookups++ % kMaxCaches) : x;
        i.a = (uint16_t)a;
        i.b = (uint16_t)b;
        i.c = (uint16_t)c;
        code.push_back(i);
        int32_t at = (int32_t)code.size() - 1;
        markSource(at);
        return at;
    }
    // Instructions take the line and position of the node being compiled;
    // a mark is kept only where that changes.
    void markSource(int32_t at)
    {
        auto& marks = p->marks;
        if (!marks.empty() && marks.back().line == cur->line && marks.back().pos == cur->pos) return;
        marks.push_back(CodeMark{at, cur->line, cur->pos});
    }
    int32_t emitBc(uint8_t op, int32_t a, uint32_t bc, uint8_t x = 0)
    {
        int32_t at = emit(op, a, 0, 0, x);
        code[(size_t)at].setBc(bc);
        return at;
    }
    int32_t here() const { return (int32_t)code.size(); }
    // A jump whose target is patched later; returns the slot holding it.
    int32_t jump() { return emitBc(OP_JUMP, 0, 0); }
    int32_t jumpData() { return emitBc(OP_JUMPDATA, 0, 0); }
    void patch(int32_t slot, int32_t target) { code[(size_t)slot].setBc((uint32_t)target); }
    void patchAll(const std::vector<int32_t>& slots, int32_t target)
    {
        for (int32_t s : slots) patch(s, target);
    }

    // ---- registers and constants ----
    int32_t alloc()
    {
        int32_t r = freeReg++;
        if (freeReg > kMaxRegisters) fail("too many locals and temporaries in one function");
        if (freeReg > maxReg) maxReg = freeReg;
        return r;
    }
    int32_t constant(const Value& v)
    {
        int32_t idx = constIndex.find(p->consts, v);
        if (idx >= 0) return idx;
        idx = (int32_t)p->consts.size();
        p->consts.push_back(v);
        constIndex.add(p->consts);
        return idx;
    }
    void loadConst(int32_t dst, const Value& v)
    {
        switch (v.t) {
        case OT_NULL: emit(OP_LOADNULL, dst, 0, 0); return;
        case OT_INTEGER: emitBc(OP_LOADINT, dst, (uint32_t)v.i); return;
        case OT_BOOL: emit(OP_LOADBOOL, dst, v.b ? 1 : 0, 0); return;
        default: emitBc(OP_LOADK, dst, (uint32_t)constant(v)); return;
        }
    }
    // A constant as an RK operand, or -1 when the constants' indexes no
    // longer fit one.
    int32_t constOperand(const Value& v)
    {
        int32_t idx = constIndex.find(p->consts, v);
        if (idx < 0 && p->consts.size() < kConst) idx = constant(v);
        return idx >= 0 && idx < (int32_t)kConst ? (int32_t)kConst | idx : -1;
    }
    // A constant as an RK operand, else loaded into a new temporary.
    int32_t rkValue(const Value& v)
    {
        int32_t operand = constOperand(v);
        if (operand >= 0) return operand;
        int32_t r = alloc();
        loadConst(r, v);
        return r;
    }
    // A register or a constant operand (RK).
    int32_t rk(const Node* n) { return n->k == K::Const ? rkValue(n->v) : any(n); }
    // The right operand of a Binary or the key of an Index: a node, or a
    // constant the parser kept in v.
    int32_t rightOperand(const Node* n) { return n->b ? rk(n->b) : rkValue(n->v); }
    // The key of a slot: an Index's key, or a Field's or variable's name.
    int32_t slotKey(const Node* t) { return t->k == K::Index ? rightOperand(t) : keyOperand(t->v); }
    void loadRk(int32_t dst, int32_t operand)
    {
        if (operand & kConst) {
            loadConst(dst, p->consts[(size_t)(operand & ~kConst)]);
        } else if (operand != dst) {
            emit(OP_MOVE, dst, operand, 0);
        }
    }
    // The register holding n's value: a local's own, or a new temporary.
    int32_t any(const Node* n)
    {
        if (n->k == K::Local) return n->slot;
        if (n->k == K::This) return 0;
        return temp(n);
    }
    int32_t temp(const Node* n)
    {
        int32_t r = alloc();
        expr(n, r);
        return r;
    }
    // A constant name as a 16-bit operand, or kNone when it does not fit.
    int32_t nameOperand(const Value& key)
    {
        int32_t idx = constant(key);
        return idx < (int32_t)kNone ? idx : (int32_t)kNone;
    }
    int32_t keyOperand(const Value& key)
    {
        int32_t idx = constant(key);
        if (idx < (int32_t)kConst) return (int32_t)kConst | idx;
        int32_t r = alloc();
        loadConst(r, key);
        return r;
    }

    // ---- statements ----
    void stmt(const Node* n)
    {
        switch (n->k) {
        case K::Block:
            for (const Node* s : n->list) stmt(s);
            return;
        case K::ExprStmt:
            cur = n;
            effect(n->a);
            return;
        case K::LocalDecl: localDecl(n); return;
        case K::If: ifChain(n); return;
        case K::While: {
            cur = n;
            emit(OP_SPEND, 0, 0, 0);
            int32_t head = here();
            std::vector<int32_t> exits;
            cond(n->a, false, exits);
            loops.push_back(Loop{{}, {}, tries, false});
            stmt(n->b);
            cur = n;
            int32_t next = emitBc(OP_LOOP, 0, (uint32_t)head);  // `continue` comes here: each pass counts
            endLoop(next, exits);
            return;
        }
        case K::DoWhile: {
            cur = n;
            int32_t top = here();
            emit(OP_SPEND, 0, 0, 0);
            loops.push_back(Loop{{}, {}, tries, false});
            stmt(n->a);
            int32_t next = here();
            cur = n;
            std::vector<int32_t> again;
            cond(n->b, true, again);
            patchAll(again, top);
            endLoop(next, {});
            return;
        }
        case K::For: forLoop(n); return;
        case K::Foreach: foreach(n); return;
        case K::Switch: switchStmt(n); return;
        case K::Break: {
            cur = n;
            Loop& l = loops.back();
            if (tries > l.tries) emit(OP_POPTRAP, 0, tries - l.tries, 0);
            l.breaks.push_back(jump());
            return;
        }
        case K::Continue: {
            cur = n;
            Loop* l = &loops.back();
            for (size_t i = loops.size(); i-- > 0;) {
                if (!loops[i].isSwitch) {
                    l = &loops[i];
                    break;
                }
            }
            if (tries > l->tries) emit(OP_POPTRAP, 0, tries - l->tries, 0);
            l->continues.push_back(jump());
            return;
        }
        case K::Return: returnStmt(n); return;
        case K::Yield: {
            cur = n;
            int32_t mark = freeReg;
            if (n->a) {
                emit(OP_YIELD, any(n->a), 1, 0);
            } else {
                emit(OP_YIELD, 0, 0, 0);
            }
            freeReg = mark;
            return;
        }
        case K::Throw: {
            cur = n;
            int32_t mark = freeReg;
            emit(OP_THROW, any(n->a), 0, 0);
            freeReg = mark;
            return;
        }
        case K::Try: tryStmt(n); return;
        case K::Nop: return;
        default:
            cur = n;
            effect(n);
            return;
        }
    }

    void localDecl(const Node* n)
    {
        cur = n;
        int32_t mark = freeReg;
        if (n->boxed) {
            int32_t r = n->a ? any(n->a) : -1;
            if (r < 0) {
                r = alloc();
                emit(OP_LOADNULL, r, 0, 0);
            }
            emit(OP_NEWBOX, n->slot, r, 0);
        } else if (n->a) {
            expr(n->a, n->slot);
        } else {
            emit(OP_LOADNULL, n->slot, 0, 0);
        }
        freeReg = mark;
    }

    // if ... else if ... else: every branch that is taken ends with a jump
    // past the last one.
    void ifChain(const Node* n)
    {
        std::vector<int32_t> toEnd;
        for (;;) {
            cur = n;
            std::vector<int32_t> toElse;
            cond(n->a, false, toElse);
            stmt(n->b);
            if (!n->c) {
                patchAll(toElse, here());
                break;
            }
            toEnd.push_back(jump());
            patchAll(toElse, here());
            if (n->c->k != K::If) {
                stmt(n->c);
                break;
            }
            n = n->c;
        }
        patchAll(toEnd, here());
    }

    // Closes the innermost loop: breaks go to here, continues to next.
    void endLoop(int32_t next, const std::vector<int32_t>& exits)
    {
        Loop l = std::move(loops.back());
        loops.pop_back();
        patchAll(l.continues, next);
        patchAll(exits, here());
        patchAll(l.breaks, here());
    }

    // The loop's first part, if any, is a statement of its own before it.
    void forLoop(const Node* n)
    {
        cur = n;
        emit(OP_SPEND, 0, 0, 0);
        int32_t head = here();
        std::vector<int32_t> exits;
        if (n->a) cond(n->a, false, exits);
        loops.push_back(Loop{{}, {}, tries, false});
        stmt(n->c);
        int32_t next = here();
        cur = n;
        if (n->b) effect(n->b);
        emitBc(OP_LOOP, 0, (uint32_t)head);
        endLoop(next, exits);
    }

    void foreach(const Node* n)
    {
        cur = n;
        int32_t mark = freeReg;
        int32_t t = alloc();
        alloc();
        alloc();
        // A container held in a local is read again on every pass, so that
        // the body may replace it; R[t+3] keeps the one seen last.
        bool aliased = n->a->k == K::Local || n->a->k == K::BoxLocal;
        if (aliased) alloc();
        expr(n->a, t);
        emit(OP_LOADNULL, t + 1, 0, 0);
        emit(OP_LOADNULL, t + 2, 0, 0);
        if (aliased) emit(OP_LOADNULL, t + 3, 0, 0);
        bool keyBoxed = n->flag & 1, valBoxed = n->flag & 2;
        // The loop variables are declared once for the whole loop: closures
        // made in the body share them.
        emit(OP_LOADNULL, n->slot, 0, 0);
        if (keyBoxed) emit(OP_NEWBOX, n->slot, n->slot, 0);
        emit(OP_LOADNULL, n->slot2, 0, 0);
        if (valBoxed) emit(OP_NEWBOX, n->slot2, n->slot2, 0);
        cur = n->c;
        int32_t head = here();
        if (aliased) emit(n->a->k == K::Local ? OP_MOVE : OP_GETBOX, t, n->a->slot, 0);
        emit(OP_FOREACH, t, n->slot, n->slot2, (uint8_t)((keyBoxed ? 1 : 0) | (valBoxed ? 2 : 0) | (aliased ? 4 : 0)));
        std::vector<int32_t> exits{jumpData()};
        loops.push_back(Loop{{}, {}, tries, false});
        stmt(n->b);
        cur = n->c;
        emitBc(OP_JUMP, 0, (uint32_t)head);
        endLoop(head, exits);
        emit(OP_LOADNULL, t, 0, 0);  // let go of what was iterated
        emit(OP_LOADNULL, t + 2, 0, 0);
        if (aliased) emit(OP_LOADNULL, t + 3, 0, 0);
        freeReg = mark;
    }

    // The list holds the cases in pairs: the value (null for default) and the body.
    void switchStmt(const Node* n)
    {
        cur = n;
        int32_t mark = freeReg;
        int32_t val = temp(n->a);
        std::vector<const Node*> values, bodies;
        bool isValue = true;
        for (const Node* item : n->list) {
            (isValue ? values : bodies).push_back(item);
            isValue = !isValue;
        }
        std::vector<int32_t> toBody(values.size(), -1);
        int32_t defaultCase = -1;
        for (size_t i = 0; i < values.size(); ++i) {
            if (!values[i]) {
                defaultCase = (int32_t)i;
                continue;
            }
            int32_t inner = freeReg;
            int32_t c = rk(values[i]);
            emit(OP_CMPJUMP, val, c, 0, compareKind(Op::Eq));
            toBody[i] = jumpData();
            freeReg = inner;
        }
        int32_t toDefault = jump();
        loops.push_back(Loop{{}, {}, tries, true});
        int32_t defaultAt = -1;
        for (size_t i = 0; i < bodies.size(); ++i) {
            if (toBody[i] >= 0) patch(toBody[i], here());
            if ((int32_t)i == defaultCase) defaultAt = here();
            stmt(bodies[i]);
        }
        Loop l = std::move(loops.back());
        loops.pop_back();
        patch(toDefault, defaultAt >= 0 ? defaultAt : here());
        patchAll(l.breaks, here());
        freeReg = mark;
    }

    void tryStmt(const Node* n)
    {
        cur = n;
        int32_t push = emit(OP_PUSHTRAP, n->slot, 0, 0);
        ++tries;
        stmt(n->a);
        --tries;
        cur = n;
        emit(OP_POPTRAP, 0, 1, 0);
        int32_t toEnd = jump();
        patch(push, here());
        if (n->boxed) emit(OP_NEWBOX, n->slot, n->slot, 0);
        stmt(n->b);
        patch(toEnd, here());
    }

    // `return f(...)` (or `return a, f(...)`) outside a try block is a tail
    // call, except at the top level of the unit.
    void returnStmt(const Node* n)
    {
        cur = n;
        int32_t mark = freeReg;
        const Node* e = n->a;
        if (!e) {
            emit(OP_RETURN, 0, 0, 0);
            return;
        }
        if (!isTop && tries == 0) {
            if (e->k == K::Comma && e->list.back()->k == K::Call) {
                allButLast(e, [this](const Node* x) { effect(x); });
                e = e->list.back();
            }
            if (e->k == K::Call) {
                chain(e, -1, true);
                freeReg = mark;
                return;
            }
        }
        emit(OP_RETURN, any(e), 1, 0);
        freeReg = mark;
    }

    // Runs f on every item of a comma list but the last.
    template <class F> void allButLast(const Node* comma, F f)
    {
        const Node* pending = nullptr;
        for (const Node* x : comma->list) {
            if (pending) f(pending);
            pending = x;
        }
    }

    // ---- conditions ----
    // Emits code that jumps (targets left in `jumps`) when n's truth is
    // jumpIf, and falls through otherwise.
    void cond(const Node* n, bool jumpIf, std::vector<int32_t>& jumps)
    {
        while (n->k == K::Not) {
            jumpIf = !jumpIf;
            n = n->a;
        }
        int32_t mark = freeReg;
        switch (n->k) {
        case K::Binary:
            if (isCompare(n->op)) {
                int32_t a = rk(n->a);
                int32_t b = rightOperand(n);
                emit(OP_CMPJUMP, a, b, 0, (uint8_t)(compareKind(n->op) | (jumpIf ? 0 : kNegate)));
                jumps.push_back(jumpData());
                freeReg = mark;
                return;
            }
            break;
        case K::And: case K::Or: logicalCond(n, jumpIf, jumps); return;
        default: break;
        }
        int32_t r = any(n);
        emit(jumpIf ? OP_JUMPIF : OP_JUMPIFNOT, r, 0, 0);
        jumps.push_back(jumpData());
        freeReg = mark;
    }

    // a && b && c jumps when every operand is true (jumpIf) or at the first
    // false one; a || b || c the other way round.
    void logicalCond(const Node* n, bool jumpIf, std::vector<int32_t>& jumps)
    {
        bool isAnd = n->k == K::And;
        size_t from = pushOperands(n), to = operands.size();
        if (isAnd != jumpIf) {
            for (size_t i = from; i < to; ++i) cond(operands[i], jumpIf, jumps);
        } else {
            std::vector<int32_t> skip;
            for (size_t i = from; i + 1 < to; ++i) cond(operands[i], !jumpIf, skip);
            cond(operands[to - 1], jumpIf, jumps);
            patchAll(skip, here());
        }
        operands.resize(from);
    }

    // Lists the operands of a chain of one logical operator (which the
    // parser groups to the left) in order, on `operands`; returns where they
    // start.
    size_t pushOperands(const Node* n)
    {
        size_t from = operands.size();
        const Node* x = n;
        for (; x->k == n->k; x = x->a) operands.push_back(x->b);
        operands.push_back(x);
        std::reverse(operands.begin() + (ptrdiff_t)from, operands.end());
        return from;
    }

    // ---- expressions ----
    // Runs n for its effects only.
    void effect(const Node* n)
    {
        int32_t mark = freeReg;
        switch (n->k) {
        case K::Assign: case K::NewSlot: rightChain(n, -1); break;
        case K::Inc: increment(n, -1); break;
        case K::Call: chain(n, -1, false); break;
        case K::Comma:
            for (const Node* e : n->list) effect(e);
            break;
        default: temp(n); break;
        }
        freeReg = mark;
    }

    // Compiles n so that its value ends in register dst.
    void expr(const Node* n, int32_t dst)
    {
        if (isChainLink(n)) {
            chain(n, dst, false);
            return;
        }
        if (isRightLink(n)) {
            rightChain(n, dst);
            return;
        }
        int32_t mark = freeReg;
        switch (n->k) {
        case K::Const: loadConst(dst, n->v); break;
        case K::Local:
            if (n->slot != dst) emit(OP_MOVE, dst, n->slot, 0);
            break;
        case K::This:
            if (dst != 0) emit(OP_MOVE, dst, 0, 0);
            break;
        case K::BoxLocal: emit(OP_GETBOX, dst, n->slot, 0); break;
        case K::OuterVar: emit(OP_GETOUTER, dst, n->slot, 0); break;
        case K::Root: emit(OP_GETROOT, dst, 0, 0); break;
        case K::Base: emit(OP_GETBASE, dst, 0, 0); break;
        case K::EnvGet: emitBc(OP_GETENV, dst, (uint32_t)constant(n->v)); break;
        case K::And: case K::Or: logicalValue(n, dst); break;
        case K::Delete: {
            const Node* t = n->a;
            int32_t obj = t->k == K::EnvGet ? 0 : any(t->a);
            int32_t key = slotKey(t);
            emit(OP_DELETE, dst, obj, key);
            break;
        }
        case K::Inc: increment(n, dst); break;
        case K::ArrayLit: arrayLiteral(n, dst); break;
        case K::TableLit: tableLiteral(n, dst); break;
        case K::Func: {
            int32_t first = n->list.empty() ? (int32_t)kNone : freeReg;
            for (const Node* d : n->list) expr(d, alloc());
            if (n->slot >= (int32_t)kNone) fail("too many functions in one script");
            emit(OP_CLOSURE, dst, n->slot, first);
            break;
        }
        case K::ClassExpr: classExpr(n, dst); break;
        case K::Comma:
            allButLast(n, [this](const Node* x) { effect(x); });
            expr(n->list.back(), dst);
            break;
        default: fail("internal error: not an expression");
        }
        freeReg = mark;
    }

    // a && b && c leaves dst at the first false operand, else at the last;
    // || at the first true one.
    void logicalValue(const Node* n, int32_t dst)
    {
        uint8_t leave = n->k == K::And ? OP_JUMPIFNOT : OP_JUMPIF;
        size_t from = pushOperands(n), to = operands.size();
        std::vector<int32_t> skips;
        for (size_t i = from; i + 1 < to; ++i) {
            expr(operands[i], dst);
            emit(leave, dst, 0, 0);
            skips.push_back(jumpData());
        }
        expr(operands[to - 1], dst);
        patchAll(skips, here());
        operands.resize(from);
    }

    // ---- chains to the left: a + b + c, t.b.b, f()(), -(-x) ----
    // The links are opened from the outermost down to the first operand of
    // the chain, then finished from the innermost out.
    // tail: the outermost link is a call in tail position.
    void chain(const Node* n, int32_t dst, bool tail)
    {
        size_t bottom = opens.size();
        int32_t spare = -1;  // a free register just below dst that a call may start at
        for (;;) {
            Open o{n, dst, freeReg, 0, -1};
            int32_t nextDst = 0, nextSpare = -1;
            const Node* next = openLink(o, spare, nextDst, nextSpare);
            opens.push_back(o);
            if (!next) break;
            if (!isChainLink(next)) {
                expr(next, nextDst);
                break;
            }
            n = next;
            dst = nextDst;
            spare = nextSpare;
        }
        while (opens.size() > bottom) {
            Open o = opens.back();
            opens.pop_back();
            closeLink(o, tail && opens.size() == bottom);
            freeReg = o.mark;
        }
    }

    // Decides where the link's first operand goes; returns that operand when
    // it needs compiling (into nextDst), null when o.first already names it.
    const Node* openLink(Open& o, int32_t spare, int32_t& nextDst, int32_t& nextSpare)
    {
        const Node* n = o.n;
        if (n->k == K::Call) return openCall(o, spare, nextDst, nextSpare);
        const Node* a = n->a;
        if (n->k == K::Binary && a->k == K::Const) {
            o.first = constOperand(a->v);
            if (o.first >= 0) return nullptr;
        }
        if (a->k == K::Local || a->k == K::This) {
            o.first = a->k == K::This ? 0 : a->slot;
            return nullptr;
        }
        // Computed into dst when that is a temporary, whose value the link
        // then replaces: no temporary keeps an object alive after the
        // expression. A local's register is written only at the end.
        if (o.dst < p->nslots) {
            o.first = nextDst = alloc();
        } else {
            o.first = nextDst = o.dst;
            nextSpare = spare;
        }
        return a;
    }

    void closeLink(const Open& o, bool tail)
    {
        const Node* n = o.n;
        switch (n->k) {
        case K::Binary: {
            int32_t b = rightOperand(n);
            emit(arithOpcode(n->op), o.dst, o.first, b);
            return;
        }
        case K::InstanceOf: case K::In: case K::Cmp3: {
            int32_t b = any(n->b);
            emit(n->k == K::InstanceOf ? OP_INSTANCEOF : n->k == K::In ? OP_IN : OP_CMP3, o.dst, o.first, b);
            return;
        }
        case K::Field: {
            int32_t key = nameOperand(n->v);
            if (key != kNone) {
                emit(OP_GETFIELD, o.dst, o.first, key);
            } else {
                int32_t k = alloc();
                loadConst(k, n->v);
                emit(OP_GETINDEX, o.dst, o.first, k);
            }
            return;
        }
        case K::Index: {
            int32_t key = rightOperand(n);
            emit(OP_GETINDEX, o.dst, o.first, key);
            return;
        }
        case K::Call: closeCall(o, tail); return;
        default: emit(unaryOpcode(n->k), o.dst, o.first, 0); return;
        }
    }

    // A call: the function, `this` and the arguments in consecutive
    // registers at the top. The callee goes to the call's first register,
    // the object of a method call to the one after it. That first register
    // is free until the object is there: a call that computes the object
    // (a.f().g(), a.f().b.g()) starts at it, so that a chain of calls needs
    // no more registers than one call.
    const Node* openCall(Open& o, int32_t spare, int32_t& nextDst, int32_t& nextSpare)
    {
        if (spare >= 0) {
            o.base = spare;  // `this` goes where the value is wanted
        } else {
            // A temporary on top of the others holds the function itself.
            o.base = o.dst >= p->nslots && o.dst == freeReg - 1 ? o.dst : alloc();
        }
        const Node* c = o.n->a;
        if (c->k == K::Field || c->k == K::Index) {
            if (freeReg < o.base + 2) alloc();
            if (c->a->k == K::Base) return nullptr;
            nextDst = o.base + 1;
            nextSpare = o.base;
            return c->a;
        }
        if (c->k == K::EnvGet) return nullptr;
        nextDst = o.base;
        return c;
    }

    void closeCall(const Open& o, bool tail)
    {
        const Node* n = o.n;
        const Node* c = n->a;
        int32_t base = o.base;
        while (freeReg < base + 2) alloc();
        if (c->k == K::Field || c->k == K::Index) {
            // The member's name: a constant operand, or a register.
            int32_t key = c->k == K::Field ? nameOperand(c->v) : (int32_t)kNone, keyReg = kNone;
            if (key == (int32_t)kNone) {
                keyReg = alloc();
                if (c->b) {
                    expr(c->b, keyReg);
                } else {
                    loadConst(keyReg, c->v);
                }
            }
            emit(c->a->k == K::Base ? OP_PREPBASE : OP_PREPMETHOD, base, key, keyReg);
        } else if (c->k == K::EnvGet) {
            emitBc(OP_PREPENV, base, (uint32_t)constant(c->v));
        } else {
            emit(OP_MOVE, base + 1, 0, 0);
        }
        freeReg = base + 2;
        for (const Node* a : n->list) expr(a, alloc());
        cur = n;
        int32_t nargs = (int32_t)n->list.size();
        if (tail) {
            // When the callee cannot replace the frame the call is a plain
            // one and the RETURN after it returns the result.
            emit(OP_TAILCALL, base, nargs, base);
            emit(OP_RETURN, base, 1, 0);
        } else {
            emit(OP_CALL, base, nargs, o.dst >= 0 ? o.dst : base);
        }
    }

    // ---- chains to the right: a = b = c, x ? 1 : y ? 2 : 3 ----
    // Each link is opened on the way down (an assignment's target is made
    // ready, a condition's first branch compiled), the last right side is
    // compiled, then the links are closed from the innermost out (the
    // stores made, the branches joined). The values of inner assignments
    // all pass through one register.
    void rightChain(const Node* n, int32_t dst)
    {
        size_t bottom = rights.size();
        int32_t shared = -1;
        for (;;) {
            RightOpen o{n, dst, freeReg, -1, -1, -1, -1};
            if (n->k == K::Ternary) {
                std::vector<int32_t> toElse;
                cond(n->a, false, toElse);
                expr(n->b, dst);
                o.end = jump();
                patchAll(toElse, here());
                rights.push_back(o);
                n = n->c;
                if (!isRightLink(n)) {
                    expr(n, dst);
                    break;
                }
                continue;
            }
            prepareTarget(o);
            if (!isRightLink(n->b)) {
                store(o, n->b);
                freeReg = o.mark;
                break;
            }
            if (shared < 0) shared = alloc();
            o.val = shared;
            rights.push_back(o);
            n = n->b;
            dst = shared;
        }
        while (rights.size() > bottom) {
            RightOpen o = rights.back();
            rights.pop_back();
            if (o.n->k == K::Ternary) {
                patch(o.end, here());
            } else {
                store(o, nullptr);
            }
            freeReg = o.mark;
        }
    }

    // The container and key of a slot an assignment writes, computed before
    // the value. (A local or a variable needs nothing.)
    void prepareTarget(RightOpen& o)
    {
        const Node* t = o.n->a;
        bool slot = t->k == K::Field || t->k == K::Index || (o.n->k == K::NewSlot && t->k == K::EnvGet);
        if (!slot) return;
        o.obj = t->k == K::EnvGet ? 0 : any(t->a);
        o.key = slotKey(t);
    }

    // Makes the assignment: its value is rhs, compiled here, or (rhs null)
    // already in register o.val. o.dst < 0: the value is not needed.
    void store(const RightOpen& o, const Node* rhs)
    {
        const Node* n = o.n;
        const Node* t = n->a;
        int32_t dst = o.dst;
        if (n->k == K::NewSlot) {
            int32_t val = rhs ? rk(rhs) : o.val;
            emit(OP_NEWSLOT, o.obj, o.key, val, (uint8_t)(n->flag != 0 ? 1 : 0));
            if (dst >= 0) loadRk(dst, val);
            return;
        }
        Op op = n->op;
        switch (t->k) {
        case K::Local: case K::This: {
            int32_t slot = t->k == K::This ? 0 : t->slot;
            if (op == Op::None) {
                if (rhs && singleWrite(rhs)) {
                    expr(rhs, slot);
                } else {
                    emit(OP_MOVE, slot, rhs ? temp(rhs) : o.val, 0);
                }
            } else {
                int32_t r = rhs ? rk(rhs) : o.val;
                emit(arithOpcode(op), slot, slot, r);
            }
            if (dst >= 0 && dst != slot) emit(OP_MOVE, dst, slot, 0);
            return;
        }
        case K::BoxLocal: case K::OuterVar: case K::EnvGet: {
            int32_t r = rhs ? temp(rhs) : o.val;
            if (op != Op::None) {
                int32_t old = alloc();
                readVar(t, old);
                emit(arithOpcode(op), r, old, r);
            }
            writeVar(t, r);
            if (dst >= 0 && dst != r) emit(OP_MOVE, dst, r, 0);
            return;
        }
        default: {
            int32_t val = rhs ? rk(rhs) : o.val;
            if (op != Op::None) {
                int32_t r = alloc();
                emit(OP_GETINDEX, r, o.obj, o.key);
                emit(arithOpcode(op), r, r, val);
                val = r;
            }
            emit(OP_SETINDEX, o.obj, o.key, val);
            if (dst >= 0) loadRk(dst, val);
            return;
        }
        }
    }

    void readVar(const Node* t, int32_t dst)
    {
        switch (t->k) {
        case K::BoxLocal: emit(OP_GETBOX, dst, t->slot, 0); break;
        case K::OuterVar: emit(OP_GETOUTER, dst, t->slot, 0); break;
        default: emitBc(OP_GETENV, dst, (uint32_t)constant(t->v)); break;
        }
    }
    void writeVar(const Node* t, int32_t src)
    {
        switch (t->k) {
        case K::BoxLocal: emit(OP_SETBOX, t->slot, src, 0); break;
        case K::OuterVar: emit(OP_SETOUTER, t->slot, src, 0); break;
        default: emitBc(OP_SETENV, src, (uint32_t)constant(t->v)); break;
        }
    }

    void increment(const Node* n, int32_t dst)
    {
        const Node* t = n->a;
        uint8_t delta = (uint8_t)(int8_t)n->slot;
        bool prefix = n->flag & 1;
        switch (t->k) {
        case K::Local: case K::This: {
            int32_t slot = t->k == K::This ? 0 : t->slot;
            if (dst >= 0 && !prefix) emit(OP_MOVE, dst, slot, 0);
            emit(OP_INC, slot, 0, 0, delta);
            if (dst >= 0 && prefix) emit(OP_MOVE, dst, slot, 0);
            return;
        }
        case K::BoxLocal: case K::OuterVar: case K::EnvGet: {
            int32_t r = alloc();
            readVar(t, r);
            if (dst >= 0 && !prefix) emit(OP_MOVE, dst, r, 0);
            emit(OP_INC, r, 0, 0, delta);
            writeVar(t, r);
            if (dst >= 0 && prefix) emit(OP_MOVE, dst, r, 0);
            return;
        }
        default: {
            int32_t obj = any(t->a);
            int32_t key = slotKey(t);
            int32_t r = alloc();
            emit(OP_GETINDEX, r, obj, key);
            if (dst >= 0 && !prefix) emit(OP_MOVE, dst, r, 0);
            emit(OP_INC, r, 0, 0, delta);
            emit(OP_SETINDEX, obj, key, r);
            if (dst >= 0 && prefix) emit(OP_MOVE, dst, r, 0);
            return;
        }
        }
    }

    // ---- literals ----
    void arrayLiteral(const Node* n, int32_t dst)
    {
        emit(OP_NEWARRAY, dst, std::min(n->slot2, (int32_t)0xFFFF), 0);
        const LiteralStore& lits = p->unit->literals;
        for (const Node* e : n->list) {
            int32_t mark = freeReg;
            if (e->k != K::ConstRun) {
                emit(OP_APPEND, dst, rk(e), 0);
                freeReg = mark;
                continue;
            }
            for (int32_t i = 0; i < e->slot2; ++i) {
                emit(OP_APPEND, dst, rkValue(lits[(size_t)(e->slot + i)]), 0);
                freeReg = mark;
            }
        }
    }

    // The list holds key and value nodes in turn, or runs of constant keys
    // and values.
    void tableLiteral(const Node* n, int32_t dst)
    {
        emit(OP_NEWTABLE, dst, std::min(n->slot2, (int32_t)0xFFFF), 0);
        const LiteralStore& lits = p->unit->literals;
        const Node* key = nullptr;
        for (const Node* e : n->list) {
            int32_t mark = freeReg;
            if (e->k == K::ConstRun) {
                for (int32_t i = 0; i + 1 < e->slot2; i += 2) {
                    int32_t k = rkValue(lits[(size_t)(e->slot + i)]);
                    int32_t v = rkValue(lits[(size_t)(e->slot + i + 1)]);
                    emit(OP_TABLESET, dst, k, v);
                    freeReg = mark;
                }
            } else if (!key) {
                key = e;
            } else {
                int32_t k = rk(key);
                int32_t v = rk(e);
                emit(OP_TABLESET, dst, k, v);
                key = nullptr;
                freeReg = mark;
            }
        }
    }

    void classExpr(const Node* n, int32_t dst)
    {
        int32_t base = n->a ? temp(n->a) : (int32_t)kNone;
        int32_t attrs = n->b ? temp(n->b) : (int32_t)kNone;
        emit(OP_CLASS, dst, base, attrs);
        for (const Node* m : n->list) {  // Member nodes: key, value, attributes
            int32_t mark = freeReg;
            int32_t k = alloc();
            alloc();
            alloc();
            expr(m->a, k);
            expr(m->b, k + 1);
            bool hasAttrs = m->c != nullptr;
            if (hasAttrs) expr(m->c, k + 2);
            uint8_t flags = (uint8_t)((m->flag != 0 ? 1 : 0) | (hasAttrs ? 2 : 0));
            emit(OP_CLASSMEMBER, dst, k, 0, flags);
            freeReg = mark;
        }
        emit(OP_CLASSEND, dst, base, attrs);
    }
};

}  // namespace

void compileUnit(Unit& unit)
{
    for (auto& p : unit.protos) Compiler(p.get()).run();
    unit.dropTree();
}

void Unit::dropTree()
{
    nodes.clear();
    literals.clear();
    for (auto& p : protos) p->body = nullptr;
    meter.st = nullptr;
}

size_t Unit::retainedBytes() const
{
    size_t n = source.size() + protos.size() * sizeof(Proto);
    for (const auto& p : protos) {
        n += p->code.capacity() * sizeof(Instr) + p->marks.capacity() * sizeof(CodeMark) +
             p->consts.capacity() * sizeof(Value) + p->caches.size() * sizeof(InlineCache) +
             p->locals.size() * sizeof(LocalInfo) + p->outers.size() * sizeof(OuterInfo) +
             p->paramNames.size() * sizeof(Value);
    }
    return n;
}

}  // namespace sq
