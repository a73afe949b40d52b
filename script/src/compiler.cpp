// Turns the node tree of each function of a unit into instructions over the
// registers of its frame: the parser's local slots first, temporaries above.
#include "compiler.h"

#include <algorithm>
#include <map>
#include <utility>

namespace sq {

namespace {

constexpr int32_t kMaxRegisters = 0x7FFF;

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

class Compiler {
public:
    explicit Compiler(Proto* proto) : p(proto), code(proto->code)
    {
        freeReg = maxReg = p->nslots;
        isTop = p == p->unit->protos[0].get();
    }

    void run()
    {
        cur = p->body;
        stmt(p->body);
        cur = p->body;
        emit(OP_RETURN, 0, 0, 0);
        p->frameSize = maxReg < 1 ? 1 : maxReg;
        p->caches.assign(code.size(), InlineCache());
        p->plainEntry = !p->varargs && p->ndefaults == 0 && p->boxedParams.empty();
    }

private:
    struct Loop {
        std::vector<int32_t> breaks;     // jump slots to patch to the loop's end
        std::vector<int32_t> continues;  // jump slots to patch to the next pass
        int32_t tries;                   // try blocks open where the loop starts
        bool isSwitch;
    };

    Proto* p;
    std::vector<Instr>& code;
    bool isTop;
    int32_t freeReg, maxReg;
    const Node* cur = nullptr;
    int32_t tries = 0;
    std::vector<Loop> loops;
    std::map<std::pair<int, uint64_t>, int32_t> constIndex;

    [[noreturn]] void fail(const char* what) { throw CompileFailure{what, cur ? cur->line : 0, 0}; }

    // ---- emitting ----
    int32_t emit(uint8_t op, int32_t a, int32_t b, int32_t c, uint8_t x = 0)
    {
        Instr i;
        i.op = op;
        i.x = x;
        i.a = (uint16_t)a;
        i.b = (uint16_t)b;
        i.c = (uint16_t)c;
        code.push_back(i);
        p->where.push_back(cur);
        return (int32_t)code.size() - 1;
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
        std::pair<int, uint64_t> key{(int)v.t, isRef(v.t) ? (uint64_t)(uintptr_t)v.p : v.bits};
        if (v.t == OT_NULL) key.second = 0;
        auto it = constIndex.find(key);
        if (it != constIndex.end()) return it->second;
        int32_t idx = (int32_t)p->consts.size();
        p->consts.push_back(v);
        constIndex.emplace(key, idx);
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
    // A register or a constant operand (RK).
    int32_t rk(const Node* n)
    {
        if (n->k == K::Const) {
            int32_t idx = constant(n->v);
            if (idx < (int32_t)kConst) return (int32_t)kConst | idx;
        }
        return any(n);
    }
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
    // As any(), but a value that needs computing goes to dst when dst is a
    // temporary: the result then replaces it, so that no temporary keeps an
    // object alive after the expression.
    int32_t into(const Node* n, int32_t dst)
    {
        if (n->k == K::Local) return n->slot;
        if (n->k == K::This) return 0;
        if (dst < p->nslots) return temp(n);
        expr(n, dst);
        return dst;
    }
    // As rk(), with into()'s use of dst.
    int32_t rkInto(const Node* n, int32_t dst)
    {
        if (n->k == K::Const) {
            int32_t idx = constant(n->v);
            if (idx < (int32_t)kConst) return (int32_t)kConst | idx;
        }
        return into(n, dst);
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
        case K::LocalDecl: {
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
            return;
        }
        case K::If: {
            cur = n;
            std::vector<int32_t> toElse;
            cond(n->a, false, toElse);
            stmt(n->b);
            if (n->c) {
                int32_t toEnd = jump();
                patchAll(toElse, here());
                stmt(n->c);
                patch(toEnd, here());
            } else {
                patchAll(toElse, here());
            }
            return;
        }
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

    // Closes the innermost loop: breaks go to here, continues to next.
    void endLoop(int32_t next, const std::vector<int32_t>& exits)
    {
        Loop l = std::move(loops.back());
        loops.pop_back();
        patchAll(l.continues, next);
        patchAll(exits, here());
        patchAll(l.breaks, here());
    }

    void forLoop(const Node* n)
    {
        cur = n;
        if (n->a) stmt(n->a);
        cur = n;
        emit(OP_SPEND, 0, 0, 0);
        int32_t head = here();
        std::vector<int32_t> exits;
        if (n->b) cond(n->b, false, exits);
        loops.push_back(Loop{{}, {}, tries, false});
        stmt(n->d);
        int32_t next = here();
        cur = n;
        if (n->c) effect(n->c);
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

    void switchStmt(const Node* n)
    {
        cur = n;
        int32_t mark = freeReg;
        int32_t val = temp(n->a);
        std::vector<int32_t> toBody(n->list.size(), -1);
        int32_t defaultCase = -1;
        for (size_t i = 0; i < n->list.size(); ++i) {
            if (!n->list[i]) {
                defaultCase = (int32_t)i;
                continue;
            }
            int32_t inner = freeReg;
            int32_t c = rk(n->list[i]);
            emit(OP_CMPJUMP, val, c, 0, compareKind(Op::Eq));
            toBody[i] = jumpData();
            freeReg = inner;
        }
        int32_t toDefault = jump();
        loops.push_back(Loop{{}, {}, tries, true});
        int32_t defaultAt = -1;
        for (size_t i = 0; i < n->list2.size(); ++i) {
            if (toBody[i] >= 0) patch(toBody[i], here());
            if ((int32_t)i == defaultCase) defaultAt = here();
            stmt(n->list2[i]);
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
            if (e->k == K::Comma && !e->list.empty() && e->list.back()->k == K::Call) {
                for (size_t i = 0; i + 1 < e->list.size(); ++i) effect(e->list[i]);
                e = e->list.back();
            }
            if (e->k == K::Call) {
                call(e, -1, true);
                freeReg = mark;
                return;
            }
        }
        emit(OP_RETURN, any(e), 1, 0);
        freeReg = mark;
    }

    // ---- conditions ----
    // Emits code that jumps (targets left in `jumps`) when n's truth is
    // jumpIf, and falls through otherwise.
    void cond(const Node* n, bool jumpIf, std::vector<int32_t>& jumps)
    {
        int32_t mark = freeReg;
        switch (n->k) {
        case K::Binary:
            if (isCompare(n->op)) {
                int32_t a = rk(n->a);
                int32_t b = rk(n->b);
                emit(OP_CMPJUMP, a, b, 0, (uint8_t)(compareKind(n->op) | (jumpIf ? 0 : kNegate)));
                jumps.push_back(jumpData());
                freeReg = mark;
                return;
            }
            break;
        case K::Not: cond(n->a, !jumpIf, jumps); return;
        case K::And:
            if (jumpIf) {
                std::vector<int32_t> skip;
                cond(n->a, false, skip);
                cond(n->b, true, jumps);
                patchAll(skip, here());
            } else {
                cond(n->a, false, jumps);
                cond(n->b, false, jumps);
            }
            return;
        case K::Or:
            if (jumpIf) {
                cond(n->a, true, jumps);
                cond(n->b, true, jumps);
            } else {
                std::vector<int32_t> skip;
                cond(n->a, true, skip);
                cond(n->b, false, jumps);
                patchAll(skip, here());
            }
            return;
        default: break;
        }
        int32_t r = any(n);
        emit(jumpIf ? OP_JUMPIF : OP_JUMPIFNOT, r, 0, 0);
        jumps.push_back(jumpData());
        freeReg = mark;
    }

    // ---- expressions ----
    // Runs n for its effects only.
    void effect(const Node* n)
    {
        int32_t mark = freeReg;
        switch (n->k) {
        case K::Assign: assign(n, -1); break;
        case K::Inc: increment(n, -1); break;
        case K::Call: call(n, -1, false); break;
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
        case K::Field: {
            int32_t obj = into(n->a, dst);
            int32_t key = nameOperand(n->v);
            if (key != kNone) {
                emit(OP_GETFIELD, dst, obj, key);
            } else {
                int32_t k = alloc();
                loadConst(k, n->v);
                emit(OP_GETINDEX, dst, obj, k);
            }
            break;
        }
        case K::Index: {
            int32_t obj = into(n->a, dst);
            int32_t key = rk(n->b);
            emit(OP_GETINDEX, dst, obj, key);
            break;
        }
        case K::Call: call(n, dst, false); break;
        case K::Binary: {
            int32_t a = rkInto(n->a, dst);
            int32_t b = rk(n->b);
            emit(arithOpcode(n->op), dst, a, b);
            break;
        }
        case K::And: case K::Or: {
            expr(n->a, dst);
            emit(n->k == K::And ? OP_JUMPIFNOT : OP_JUMPIF, dst, 0, 0);
            int32_t skip = jumpData();
            expr(n->b, dst);
            patch(skip, here());
            break;
        }
        case K::Not: unary(OP_NOT, n, dst); break;
        case K::Neg: unary(OP_NEG, n, dst); break;
        case K::BitNot: unary(OP_BITNOT, n, dst); break;
        case K::Typeof: unary(OP_TYPEOF, n, dst); break;
        case K::Clone: unary(OP_CLONE, n, dst); break;
        case K::Resume: unary(OP_RESUME, n, dst); break;
        case K::Ternary: {
            std::vector<int32_t> toElse;
            cond(n->a, false, toElse);
            expr(n->b, dst);
            int32_t toEnd = jump();
            patchAll(toElse, here());
            expr(n->c, dst);
            patch(toEnd, here());
            break;
        }
        case K::Assign: assign(n, dst); break;
        case K::NewSlot: newSlot(n, dst); break;
        case K::Delete: {
            const Node* t = n->a;
            int32_t obj = t->k == K::EnvGet ? 0 : any(t->a);
            int32_t key = t->k == K::Index ? rk(t->b) : keyOperand(t->v);
            emit(OP_DELETE, dst, obj, key);
            break;
        }
        case K::Inc: increment(n, dst); break;
        case K::ArrayLit: {
            emit(OP_NEWARRAY, dst, (int32_t)std::min<size_t>(n->list.size(), 0xFFFF), 0);
            for (const Node* e : n->list) {
                int32_t inner = freeReg;
                emit(OP_APPEND, dst, rk(e), 0);
                freeReg = inner;
            }
            break;
        }
        case K::TableLit: {
            emit(OP_NEWTABLE, dst, (int32_t)std::min<size_t>(n->list.size(), 0xFFFF), 0);
            for (size_t i = 0; i < n->list.size(); ++i) {
                int32_t inner = freeReg;
                int32_t key = rk(n->list[i]);
                int32_t val = rk(n->list2[i]);
                emit(OP_TABLESET, dst, key, val);
                freeReg = inner;
            }
            break;
        }
        case K::Func: {
            int32_t first = n->list.empty() ? (int32_t)kNone : freeReg;
            for (const Node* d : n->list) expr(d, alloc());
            if (n->fn->unitIndex >= (int32_t)kNone) fail("too many functions in one script");
            emit(OP_CLOSURE, dst, n->fn->unitIndex, first);
            break;
        }
        case K::ClassExpr: classExpr(n, dst); break;
        case K::InstanceOf: binaryRegs(OP_INSTANCEOF, n, dst); break;
        case K::In: binaryRegs(OP_IN, n, dst); break;
        case K::Cmp3: binaryRegs(OP_CMP3, n, dst); break;
        case K::Comma:
            for (size_t i = 0; i + 1 < n->list.size(); ++i) effect(n->list[i]);
            expr(n->list.back(), dst);
            break;
        default: fail("internal error: not an expression");
        }
        freeReg = mark;
    }

    void unary(uint8_t op, const Node* n, int32_t dst) { emit(op, dst, into(n->a, dst), 0); }
    void binaryRegs(uint8_t op, const Node* n, int32_t dst)
    {
        int32_t a = any(n->a);
        int32_t b = any(n->b);
        emit(op, dst, a, b);
    }
    int32_t keyOperand(const Value& key)
    {
        int32_t idx = constant(key);
        if (idx < (int32_t)kConst) return (int32_t)kConst | idx;
        int32_t r = alloc();
        loadConst(r, key);
        return r;
    }

    // dst < 0: the value is not needed.
    void assign(const Node* n, int32_t dst)
    {
        const Node* t = n->a;
        const Node* rhs = n->b;
        Op op = n->op;
        switch (t->k) {
        case K::Local: case K::This: {
            int32_t slot = t->k == K::This ? 0 : t->slot;
            if (op == Op::None) {
                if (singleWrite(rhs)) {
                    expr(rhs, slot);
                } else {
                    int32_t r = temp(rhs);
                    emit(OP_MOVE, slot, r, 0);
                }
            } else {
                int32_t r = rk(rhs);
                emit(arithOpcode(op), slot, slot, r);
            }
            if (dst >= 0 && dst != slot) emit(OP_MOVE, dst, slot, 0);
            return;
        }
        case K::BoxLocal: case K::OuterVar: case K::EnvGet: {
            int32_t r = temp(rhs);
            if (op != Op::None) {
                int32_t old = alloc();
                readVar(t, old);
                emit(arithOpcode(op), r, old, r);
            }
            writeVar(t, r);
            if (dst >= 0) emit(OP_MOVE, dst, r, 0);
            return;
        }
        default: {
            int32_t obj = any(t->a);
            int32_t key = t->k == K::Index ? rk(t->b) : keyOperand(t->v);
            int32_t val = rk(rhs);
            if (op != Op::None) {
                int32_t r = alloc();
                emit(OP_GETINDEX, r, obj, key);
                emit(arithOpcode(op), r, r, val);
                val = r;
            }
            emit(OP_SETINDEX, obj, key, val);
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
            int32_t key = t->k == K::Index ? rk(t->b) : keyOperand(t->v);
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

    void newSlot(const Node* n, int32_t dst)
    {
        const Node* t = n->a;
        int32_t obj = t->k == K::EnvGet ? 0 : any(t->a);
        int32_t key = t->k == K::Index ? rk(t->b) : keyOperand(t->v);
        int32_t val = rk(n->b);
        emit(OP_NEWSLOT, obj, key, val, (uint8_t)(n->flag != 0 ? 1 : 0));
        if (dst >= 0) loadRk(dst, val);
    }

    // A call: the function, `this` and the arguments in consecutive
    // registers at the top. dst < 0: the result is not needed.
    void call(const Node* n, int32_t dst, bool tail)
    {
        int32_t mark = freeReg;
        // A temporary on top of the others holds the function itself.
        int32_t base = dst >= p->nslots && dst == freeReg - 1 ? dst : alloc();
        alloc();
        const Node* c = n->a;
        if (c->k == K::Field || c->k == K::Index) {
            bool ofBase = c->a->k == K::Base;
            if (!ofBase) expr(c->a, base + 1);
            // The member's name: a constant operand, or a register.
            int32_t key = c->k == K::Field ? nameOperand(c->v) : (int32_t)kNone, keyReg = kNone;
            if (key == (int32_t)kNone) {
                keyReg = alloc();
                if (c->k == K::Index) {
                    expr(c->b, keyReg);
                } else {
                    loadConst(keyReg, c->v);
                }
            }
            emit(ofBase ? OP_PREPBASE : OP_PREPMETHOD, base, key, keyReg);
        } else if (c->k == K::EnvGet) {
            emitBc(OP_PREPENV, base, (uint32_t)constant(c->v));
        } else {
            expr(c, base);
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
            emit(OP_CALL, base, nargs, dst >= 0 ? dst : base);
        }
        freeReg = mark;
    }

    void classExpr(const Node* n, int32_t dst)
    {
        int32_t base = n->a ? temp(n->a) : (int32_t)kNone;
        int32_t attrs = n->b ? temp(n->b) : (int32_t)kNone;
        emit(OP_CLASS, dst, base, attrs);
        for (size_t i = 0; i + 2 < n->list.size(); i += 3) {  // key, value, attributes
            int32_t mark = freeReg;
            int32_t k = alloc();
            alloc();
            alloc();
            expr(n->list[i], k);
            expr(n->list[i + 1], k + 1);
            bool hasAttrs = n->list[i + 2] != nullptr;
            if (hasAttrs) expr(n->list[i + 2], k + 2);
            uint8_t flags = (uint8_t)((n->ints[i / 3] != 0 ? 1 : 0) | (hasAttrs ? 2 : 0));
            emit(OP_CLASSMEMBER, dst, k, 0, flags);
            freeReg = mark;
        }
        emit(OP_CLASSEND, dst, base, attrs);
    }
};

}  // namespace

void compileUnit(Unit& unit)
{
    for (auto& p : unit.protos) {
        p->code.clear();
        p->where.clear();
        p->consts.clear();
        p->caches.clear();
        Compiler(p.get()).run();
    }
}

}  // namespace sq
