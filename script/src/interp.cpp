// The evaluator: runs the node tree of a closure in a frame whose locals
// live on the machine's value stack.
#include "interp.h"

#include <cstdio>
#include <new>

namespace sq {

namespace {

// How a statement ended. Break and Continue travel up to the nearest loop or switch, and Return
// travels up to runBody.
enum class Flow { Normal, Break, Continue, Return };

}  // namespace

// A call in tail position: `return f(...)` hands it to the frame's runner,
// which replaces the frame with the callee's instead of nesting a call.
struct TailCall {
    // Set by returnStmt only when the callee is a script closure that is no generator. runBody
    // clears it before replacing the frame. args is cleared and refilled for each tail call.
    bool pending = false;
    Value fn;
    Value thisv;
    std::vector<Value> args;
};

namespace {

Closure* closureOf(const Frame& f) { return static_cast<Closure*>(f.fn); }

// The first call replaces the slot with an Outer holding its old value. Later calls find OT_OUTER
// and return that same Outer's value, so a closure capturing the slot and the frame share one
// variable.
Value& boxed(Value& slot, State* st)
{
    if (slot.t != OT_OUTER) {
        Outer* o = new Outer(st);
        o->v = std::move(slot);
        slot = Value(o);
    }
    return slot.as<Outer>()->v;
}

// The running closure's root table; null once the table is gone.
Table* rootOf(const Frame& f) { return rootTable(closureOf(f)); }

[[noreturn]] void missing(HSQUIRRELVM v, const Value& key)
{
    // Never returns, which lets envGet end on it without a return.
    raisef(v, "the index '%s' does not exist", plainString(key).c_str());
}

Value envGet(HSQUIRRELVM v, Frame& f, const Value& key)
{
    // Lookup order is a raw find in this when it is a table, then tryGet on this, then the
    // closure's root table. Found values pass through deref. When all three fail, missing raises.
    const Value& self = f.locals[0];
    if (self.t == OT_TABLE) {
        if (Value* r = self.as<Table>()->find(key)) return deref(*r);
    }
    Value out;
    if (tryGet(v, self, key, out)) return out;
    if (Table* root = rootOf(f)) {
        if (Value* r = root->find(key)) return deref(*r);
    }
    missing(v, key);
}

void envSet(HSQUIRRELVM v, Frame& f, const Value& key, const Value& val)
{
    // Writes go to an existing slot of this as a table, then to a known field of this as an
    // instance, then to an existing slot of the root table. Anything else goes to set() on this.
    const Value& self = f.locals[0];
    if (self.t == OT_TABLE) {
        if (Value* r = self.as<Table>()->find(key)) {
            *r = val;
            return;
        }
    }
    if (self.t == OT_INSTANCE) {
        Instance* in = self.as<Instance>();
        if (const Value* idx = in->klass()->fieldIndex.as<Table>()->find(key)) {
            // A field index past the instance's stored fields is written through set() instead.
            if ((size_t)idx->i < in->fields.size()) {
                in->fields[(size_t)idx->i] = val;
            } else {
                set(v, self, key, val);
            }
            return;
        }
    }
    if (Table* root = rootOf(f)) {
        if (Value* r = root->find(key)) {
            *r = val;
            return;
        }
    }
    set(v, self, key, val);
}

bool contains(const Value& obj, const Value& key)
{
    // The test behind `in`. Arrays and strings take a numeric key as an index in range: on a
    // 3-item array, key 2 gives true and key 3 gives false. Instances look in both the field index
    // and the class members; any other type gives false.
    switch (obj.t) {
    case OT_TABLE: return obj.as<Table>()->find(key) != nullptr;
    case OT_ARRAY:
        return key.isNumber() && key.toInt() >= 0 && (size_t)key.toInt() < obj.as<Array>()->items.size();
    case OT_STRING: return key.isNumber() && key.toInt() >= 0 && key.toInt() < obj.as<String>()->len;
    case OT_INSTANCE: {
        Class* c = obj.as<Instance>()->klass();
        return c->fieldIndex.as<Table>()->find(key) || c->members.as<Table>()->find(key);
    }
    case OT_CLASS: return obj.as<Class>()->members.as<Table>()->find(key) != nullptr;
    default: return false;
    }
}

// Call arguments: a few live in place, more go to the heap. Only the
// values pushed are constructed.
class ArgBuffer {
public:
    // The storage is chosen once. Heap capacity is reserved only when n exceeds kInline, and
    // push(), data() and the destructor test that capacity to know where the values are. Callers
    // push at most n values.
    explicit ArgBuffer(size_t n)
    {
        if (n > kInline) heap.reserve(n);
    }
    ~ArgBuffer()
    {
        // Only the inline values are destroyed here by hand; the vector destroys its own.
        for (size_t i = 0; i < count && heap.capacity() == 0; ++i) inlineAt(i).~Value();
    }
    ArgBuffer(const ArgBuffer&) = delete;
    ArgBuffer& operator=(const ArgBuffer&) = delete;
    void push(Value x)
    {
        if (heap.capacity() > 0) {
            heap.push_back(std::move(x));
        } else {
            // storage is raw bytes, so each value is built in place. Only the first count entries
            // are ever live.
            new (&inlineAt(count)) Value(std::move(x));
        }
        ++count;
    }
    Value* data() { return heap.capacity() > 0 ? heap.data() : &inlineAt(0); }
    size_t size() const { return count; }

private:
    static constexpr size_t kInline = 8;
    Value& inlineAt(size_t i) { return reinterpret_cast<Value*>(storage)[i]; }
    alignas(Value) unsigned char storage[kInline * sizeof(Value)];
    std::vector<Value> heap;
    size_t count = 0;
};

// Integer arithmetic with 32-bit wrapping; false where the general path
// must run instead (division by zero raises there).
inline bool intArith(Op op, SQInteger x, SQInteger y, SQInteger& out)
{
    // Arithmetic runs on uint32_t so it wraps instead of overflowing a signed type. Dividing by -1
    // is done as a negation, and modulo -1 gives 0, so that neither divides the most negative
    // value by -1. Shift counts are masked to 0..31: 1 << 33 shifts by 1 and gives 2. Shr shifts
    // the signed value, while Ushr shifts the unsigned one.
    uint32_t ux = (uint32_t)x, uy = (uint32_t)y;
    switch (op) {
    case Op::Add: out = (SQInteger)(ux + uy); return true;
    case Op::Sub: out = (SQInteger)(ux - uy); return true;
    case Op::Mul: out = (SQInteger)(ux * uy); return true;
    case Op::Div:
        if (y == 0) return false;
        out = y == -1 ? (SQInteger)(0u - ux) : x / y;
        return true;
    case Op::Mod:
        if (y == 0) return false;
        out = y == -1 ? 0 : x % y;
        return true;
    case Op::Shl: out = (SQInteger)(ux << (uy & 31u)); return true;
    case Op::Shr: out = x >> (uy & 31u); return true;
    case Op::Ushr: out = (SQInteger)(ux >> (uy & 31u)); return true;
    case Op::BAnd: out = (SQInteger)(ux & uy); return true;
    case Op::BOr: out = (SQInteger)(ux | uy); return true;
    case Op::BXor: out = (SQInteger)(ux ^ uy); return true;
    default: return false;
    }
}

// Runs one frame's statement tree. L caches the frame's locals, and tries counts the try blocks
// open in this frame. runBody makes a fresh Eval after each frame replacement, so L always belongs
// to the current frame.
class Eval {
public:
    Eval(HSQUIRRELVM vm, Frame& fr) : v(vm), f(fr), L(fr.locals) {}

    Flow exec(const Node* n);
    Value eval(const Node* n);

private:
    HSQUIRRELVM v;
    Frame& f;
    Value* L;

    // Every entry of a closure's outers holds an Outer, as makeClosure builds them.
    Value& outer(int32_t idx) { return closureOf(f)->outers[(size_t)idx].as<Outer>()->v; }
    // The value of n without a copy when it is a plain local or a constant.
    const Value& operand(const Node* n, Value& tmp)
    {
        // Locals and constants are returned by reference with no copy. Other nodes are evaluated
        // into tmp, which the caller supplies and keeps alive as long as it uses the result.
        if (n->k == K::Local) return L[n->slot];
        if (n->k == K::Const) return n->v;
        tmp = eval(n);
        return tmp;
    }
    // Like operand(), but a Binary child goes straight to the general path:
    // its integer shortcut has just failed as part of its parent's.
    const Value& slowOperand(const Node* n, Value& tmp)
    {
        // Retrying the integer shortcut on the child would only walk it a second time for nothing.
        if (n->k == K::Binary) {
            tmp = binaryGeneral(n);
            return tmp;
        }
        return operand(n, tmp);
    }
    // The integer value of an expression that reads only locals, integer
    // constants and array items and does integer arithmetic on them, without
    // building a Value. False when a leaf is not an integer or the arithmetic
    // would raise; the caller then evaluates it the general way, which is safe
    // because nothing here has side effects.
    bool intOf(const Node* n, SQInteger& out)
    {
        // Leaves are read here rather than through a call: most operands are.
        if (n->k == K::Local) {
            // out is written even when the leaf is no integer; callers use it only when the result
            // is true.
            const Value& x = L[n->slot];
            out = x.i;
            return x.t == OT_INTEGER;
        }
        if (n->k == K::Const) {
            out = n->v.i;
            return n->v.t == OT_INTEGER;
        }
        return intOfNode(n, out);
    }
    bool intOfNode(const Node* n, SQInteger& out)
    {
        switch (n->k) {
        case K::Binary: {
            SQInteger x, y;
            // Relies on Op placing the arithmetic and bitwise operators before Eq, so comparisons
            // never take this path.
            return n->op < Op::Eq && intOf(n->a, x) && intOf(n->b, y) && intArith(n->op, x, y, out);
        }
        case K::Index: {
            // Only a plain local holding an array is read directly. A key out of range or an item
            // that is no integer fails, and the general path handles that case.
            if (n->a->k != K::Local) return false;
            const Value& arr = L[n->a->slot];
            SQInteger k;
            if (arr.t != OT_ARRAY || !intOf(n->b, k)) return false;
            const auto& items = arr.as<Array>()->items;
            if (k < 0 || (size_t)k >= items.size() || items[(size_t)k].t != OT_INTEGER) return false;
            out = items[(size_t)k].i;
            return true;
        }
        default: return false;
        }
    }
    static bool intCompare(Op op, SQInteger x, SQInteger y)
    {
        // Callers pass only comparison operators, so the default case stands for Ge.
        switch (op) {
        case Op::Eq: return x == y;
        case Op::Ne: return x != y;
        case Op::Lt: return x < y;
        case Op::Le: return x <= y;
        case Op::Gt: return x > y;
        default: return x >= y;
        }
    }
    Value callNode(const Node* n);
    void callee(const Node* c, Value& fn, Value& thisv);
    Flow returnStmt(const Node* n);
    int32_t tries = 0;  // try blocks open in this frame
    // Evaluates a condition; integer comparisons skip building a bool.
    bool cond(const Node* n)
    {
        // When both sides are integers, no Value is built. Eq and Ne on other operands fall to
        // eval, which uses rawEqual. The other orderings use compare() unless the evaluated
        // operands turn out to be integers after all.
        switch (n->k) {
        case K::Binary: {
            if (n->op < Op::Eq) break;
            SQInteger x, y;
            if (intOf(n->a, x) && intOf(n->b, y)) return intCompare(n->op, x, y);
            if (n->op == Op::Eq || n->op == Op::Ne) break;
            Value ta, tb;
            const Value& a = operand(n->a, ta);
            const Value& b = operand(n->b, tb);
            if (a.t == OT_INTEGER && b.t == OT_INTEGER) return intCompare(n->op, a.i, b.i);
            int c = compare(v, a, b);
            switch (n->op) {
            case Op::Lt: return c < 0;
            case Op::Le: return c <= 0;
            case Op::Gt: return c > 0;
            default: return c >= 0;
            }
        }
        // These short-circuit like eval's And and Or, but yield only a truth value.
        case K::And: return cond(n->a) && cond(n->b);
        case K::Or: return cond(n->a) || cond(n->b);
        case K::Not: return !cond(n->a);
        case K::Local: return truthy(L[n->slot]);
        default: break;
        }
        return truthy(eval(n));
    }
    // Runs an expression whose value is not needed: assignments to a local
    // and ++/-- on a local holding an integer skip building Values.
    void effect(const Node* n)
    {
        // An increment of an integer local adds the step kept in n->slot, rewriting only the bits
        // because the type stays integer. A plain assignment from an integer expression goes
        // through setInt. A compound assignment runs when both the local and the right side are
        // integers and intArith accepts the operator. Every other case is evaluated normally and
        // its value dropped.
        if (n->k == K::Inc && n->a->k == K::Local) {
            Value& x = L[n->a->slot];
            if (x.t == OT_INTEGER) {
                x.bits = (uint32_t)x.i + (uint32_t)n->slot;
                return;
            }
        } else if (n->k == K::Assign && n->a->k == K::Local) {
            Value& x = L[n->a->slot];
            SQInteger y, r;
            if (n->op == Op::None && intOf(n->b, r)) {
                setInt(x, r);
                return;
            }
            if (n->op != Op::None && x.t == OT_INTEGER && intOf(n->b, y) && intArith(n->op, x.i, y, r)) {
                x.bits = (uint32_t)r;
                return;
            }
        }
        eval(n);
    }
    static void setInt(Value& x, SQInteger r)
    {
        // A local holding a reference type must be assigned as a Value so the old reference is
        // released. Any other type just has its fields rewritten.
        if (isRef(x.t)) {
            x = Value::integer(r);
            return;
        }
        x.t = OT_INTEGER;
        x.bits = (uint32_t)r;
    }
    Value assign(const Node* n);
    Value increment(const Node* n);
    Value binary(const Node* n);
    Value binaryGeneral(const Node* n);
    Value makeClass(const Node* n);
    Value makeFunc(const Node* n);
    Flow foreach(const Node* n);
    bool loopBody(const Node* n, Flow& out);
    Flow forLoop(const Node* n);
    Flow switchStmt(const Node* n);
    Flow tryStmt(const Node* n);
    Flow body(const Node* n, bool& stop);
    void assignLocal(int32_t slot, bool isBoxed, Value val)
    {
        // assignLocal writes through the variable's existing box, and boxed() makes one if none
        // exists. storeLocal always makes a new Outer, so each run of a declaration gets a fresh
        // variable, and closures made on earlier runs keep the old one.
        if (isBoxed) {
            boxed(L[slot], v->st) = std::move(val);
        } else {
            L[slot] = std::move(val);
        }
    }
    void storeLocal(int32_t slot, bool isBoxed, Value val)
    {
        if (isBoxed) {
            Outer* o = new Outer(v->st);
            o->v = std::move(val);
            L[slot] = Value(o);
        } else {
            L[slot] = std::move(val);
        }
    }
};

Value Eval::eval(const Node* n)
{
    switch (n->k) {
    case K::Const: return n->v;
    case K::Local: return L[n->slot];
    // Reading a boxed local creates its box if it has none yet.
    case K::BoxLocal: return boxed(L[n->slot], v->st);
    case K::OuterVar: return outer(n->slot);
    case K::This: return L[0];
    case K::Root: return closureRoot(closureOf(f));
    case K::Base: return closureOf(f)->base;
    case K::EnvGet: return envGet(v, f, n->v);
    case K::Field: {
        Value to;
        const Value& obj = operand(n->a, to);
        // A key present in a table is read raw. Any other object, or a key missing from the table,
        // goes through get().
        if (obj.t == OT_TABLE) {
            if (Value* r = obj.as<Table>()->find(n->v)) return deref(*r);
        }
        return get(v, obj, n->v);
    }
    case K::Index: {
        Value to, tk;
        const Value& obj = operand(n->a, to);
        const Value& key = operand(n->b, tk);
        // An in-range integer index into an array, or a key present in a table, is read directly.
        // Everything else, including out-of-range indexes, goes through get().
        if (obj.t == OT_ARRAY && key.t == OT_INTEGER) {
            auto& items = obj.as<Array>()->items;
            if (key.i >= 0 && (size_t)key.i < items.size()) return deref(items[(size_t)key.i]);
        } else if (obj.t == OT_TABLE) {
            if (Value* r = obj.as<Table>()->find(key)) return deref(*r);
        }
        return get(v, obj, key);
    }
    case K::Call: return callNode(n);
    case K::Binary: return binary(n);
    // And and Or return the deciding operand itself rather than a bool. For example, `a || b`
    // yields a whenever a is truthy, and b is never evaluated.
    case K::And: {
        Value a = eval(n->a);
        if (!truthy(a)) return a;
        return eval(n->b);
    }
    case K::Or: {
        Value a = eval(n->a);
        if (truthy(a)) return a;
        return eval(n->b);
    }
    case K::Not: return Value::boolean(!truthy(eval(n->a)));
    case K::Neg: {
        Value a = eval(n->a);
        // Negating through uint32_t makes the most negative integer wrap instead of overflowing.
        if (a.t == OT_INTEGER) return Value::integer((SQInteger)(0u - (uint32_t)a.i));
        if (a.t == OT_FLOAT) return Value::number(-a.f);
        // Values that are neither integer nor float need an MM_UNM metamethod, or the negation
        // raises.
        Value m = getMeta(a, MM_UNM);
        if (!m.isNull()) return callMeta(v, m, a, nullptr, 0);
        raisef(v, "attempt to negate a %s", typeName(a));
    }
    case K::BitNot: {
        Value a = eval(n->a);
        if (a.t != OT_INTEGER) raisef(v, "attempt to perform a bitwise op on a %s", typeName(a));
        return Value::integer(~a.i);
    }
    case K::Typeof: return typeOf(v, eval(n->a));
    case K::Clone: return cloneValue(v, eval(n->a));
    case K::Resume: {
        Value g = eval(n->a);
        if (g.t != OT_GENERATOR) raisef(v, "trying to resume a '%s',only genenerator can be resumed", typeName(g));
        return resumeGenerator(v, g.as<Generator>());
    }
    case K::Ternary: return cond(n->a) ? eval(n->b) : eval(n->c);
    case K::Assign: return assign(n);
    case K::NewSlot: {
        const Node* t = n->a;
        // The target's object is evaluated first, then an Index key, then the value. A bare name
        // adds its slot to this. n->flag is passed on as newSlot's last argument.
        Value obj = t->k == K::EnvGet ? L[0] : eval(t->a);
        Value key = t->k == K::Index ? eval(t->b) : t->v;
        Value val = eval(n->b);
        newSlot(v, obj, key, val, n->flag != 0);
        return val;
    }
    case K::Delete: {
        const Node* t = n->a;
        Value obj = t->k == K::EnvGet ? L[0] : eval(t->a);
        Value key = t->k == K::Index ? eval(t->b) : t->v;
        return deleteSlot(v, obj, key);
    }
    case K::Inc: return increment(n);
    case K::ArrayLit: {
        // The array is reserved for all elements up front. They are evaluated in order and
        // appended.
        Value a = newArray(v);
        auto& items = a.as<Array>()->items;
        items.reserve(n->list.size());
        for (const Node* e : n->list) items.push_back(eval(e));
        return a;
    }
    case K::TableLit: {
        Value t = newTable(v);
        // Keys are in list and values in list2 at the same position. A null key raises before its
        // value is evaluated.
        for (size_t i = 0; i < n->list.size(); ++i) {
            Value key = eval(n->list[i]);
            if (key.isNull()) raisef(v, "null cannot be used as index");
            t.as<Table>()->set(key, eval(n->list2[i]));
        }
        return t;
    }
    case K::Func: return makeFunc(n);
    case K::ClassExpr: return makeClass(n);
    case K::InstanceOf: {
        Value a = eval(n->a);
        Value b = eval(n->b);
        // The right side must be a class; the left side may be anything.
        if (b.t != OT_CLASS) raisef(v, "cannot apply instanceof between a %s and a %s", typeName(b), typeName(a));
        return Value::boolean(instanceOf(a, b));
    }
    case K::In: {
        Value key = eval(n->a);
        Value obj = eval(n->b);
        return Value::boolean(contains(obj, key));
    }
    case K::Cmp3: {
        Value a = eval(n->a);
        Value b = eval(n->b);
        // The MM_CMP metamethod is tried only when both sides are instances or both are tables.
        // Every other pair goes to compare().
        if (a.t == b.t && (a.t == OT_INSTANCE || a.t == OT_TABLE)) {
            Value m = getMeta(a, MM_CMP);
            if (!m.isNull()) return callMeta(v, m, a, &b, 1);
        }
        return Value::integer(compare(v, a, b));
    }
    case K::Comma: {
        // Every element is evaluated in order, and only the last value is kept.
        Value last;
        for (const Node* e : n->list) last = eval(e);
        return last;
    }
    default: raisef(v, "internal error: not an expression");
    }
}

// Whether intOf() can succeed on n: calls and the like are not tried.
bool intCandidate(const Node* n)
{
    // Nodes of other kinds always make intOf fail, so binary() sends them straight to the general
    // path without the attempt.
    return n->k == K::Local || n->k == K::Const || n->k == K::Binary || n->k == K::Index;
}

Value Eval::binary(const Node* n)
{
    SQInteger x, y, r;
    // For `i + 1` with i holding an integer, intOf folds the whole node into an integer with no
    // Value built. If i holds a float, intOf fails and binaryGeneral runs. There, slowOperand
    // keeps nested Binary children off the failed shortcut.
    if (!intCandidate(n->a) || !intCandidate(n->b)) return binaryGeneral(n);
    if (n->op < Op::Eq) {
        if (intOf(n, r)) return Value::integer(r);
    } else if (intOf(n->a, x) && intOf(n->b, y)) {
        return Value::boolean(intCompare(n->op, x, y));
    }
    return binaryGeneral(n);
}

Value Eval::binaryGeneral(const Node* n)
{
    Value ta, tb;
    const Value& a = slowOperand(n->a, ta);
    const Value& b = slowOperand(n->b, tb);
    // Two integers use the same wrapping as intArith. Div, Mod and any other operator fall to
    // arith(), which also gets division by zero.
    if (a.t == OT_INTEGER && b.t == OT_INTEGER) {
        uint32_t x = (uint32_t)a.i, y = (uint32_t)b.i;
        switch (n->op) {
        case Op::Add: return Value::integer((SQInteger)(x + y));
        case Op::Sub: return Value::integer((SQInteger)(x - y));
        case Op::Mul: return Value::integer((SQInteger)(x * y));
        case Op::BAnd: return Value::integer((SQInteger)(x & y));
        case Op::BOr: return Value::integer((SQInteger)(x | y));
        case Op::BXor: return Value::integer((SQInteger)(x ^ y));
        case Op::Shl: return Value::integer((SQInteger)(x << (y & 31u)));
        case Op::Shr: return Value::integer(a.i >> (y & 31u));
        case Op::Ushr: return Value::integer((SQInteger)(x >> (y & 31u)));
        case Op::Lt: return Value::boolean(a.i < b.i);
        case Op::Le: return Value::boolean(a.i <= b.i);
        case Op::Gt: return Value::boolean(a.i > b.i);
        case Op::Ge: return Value::boolean(a.i >= b.i);
        case Op::Eq: return Value::boolean(a.i == b.i);
        case Op::Ne: return Value::boolean(a.i != b.i);
        default: return arith(v, n->op, a, b);
        }
    }
    switch (n->op) {
    // For other operand types, Eq and Ne use rawEqual, and the orderings use compare().
    case Op::Eq: return Value::boolean(rawEqual(a, b));
    case Op::Ne: return Value::boolean(!rawEqual(a, b));
    case Op::Lt: return Value::boolean(compare(v, a, b) < 0);
    case Op::Le: return Value::boolean(compare(v, a, b) <= 0);
    case Op::Gt: return Value::boolean(compare(v, a, b) > 0);
    case Op::Ge: return Value::boolean(compare(v, a, b) >= 0);
    default: return arith(v, n->op, a, b);
    }
}

Value Eval::callNode(const Node* n)
{
    // The callee and its this are found before any argument is evaluated. f.cur is set only after
    // the arguments, because calls among them move it.
    Value fn, thisv;
    callee(n->a, fn, thisv);
    // Sized from the argument count, so no more values are pushed than it was made for.
    ArgBuffer args(n->list.size());
    for (const Node* a : n->list) args.push(eval(a));
    f.cur = n;
    return call(v, fn, thisv, args.data(), (int32_t)args.size());
}

// The function a call expression calls, and its `this`.
void Eval::callee(const Node* c, Value& fn, Value& thisv)
{
    // A call on base looks the function up in the closure's base, but keeps the current this. A
    // call on any other object uses that object as this, with a raw find first for a table field.
    // A call on anything else, including a bare name, passes the current this.
    if (c->k == K::Field || c->k == K::Index) {
        if (c->a->k == K::Base) {
            thisv = L[0];
            Value key = c->k == K::Field ? c->v : eval(c->b);
            fn = get(v, closureOf(f)->base, key);
        } else {
            thisv = eval(c->a);
            if (c->k == K::Field && thisv.t == OT_TABLE) {
                Value* r = thisv.as<Table>()->find(c->v);
                fn = r ? deref(*r) : get(v, thisv, c->v);
            } else {
                fn = get(v, thisv, c->k == K::Field ? c->v : eval(c->b));
            }
        }
    } else if (c->k == K::EnvGet) {
        fn = envGet(v, f, c->v);
        thisv = L[0];
    } else {
        fn = eval(c);
        thisv = L[0];
    }
}

// `return f(...)` (or `return a, f(...)`) outside a try block of this frame
// is a tail call when f is a script function that is no generator: the
// frame's runner replaces this frame with the callee's.
Flow Eval::returnStmt(const Node* n)
{
    // f.tail is set only by runBody for frames that are not a compilation's top level. Inside a
    // try of this frame, the call has to run nested so that the try still covers it.
    f.cur = n;
    const Node* e = n->a;
    if (!e) {
        f.ret = Value();
        return Flow::Return;
    }
    if (f.tail && tries == 0 && e->k == K::Comma && !e->list.empty() && e->list.back()->k == K::Call) {
        // The leading expressions are evaluated here, once. Whether the final call then turns out
        // to be a tail call or a plain call, they are never evaluated again.
        for (size_t i = 0; i + 1 < e->list.size(); ++i) eval(e->list[i]);
        e = e->list.back();
    }
    if (!f.tail || tries != 0 || e->k != K::Call) {
        f.ret = eval(e);
        return Flow::Return;
    }
    TailCall& tc = *f.tail;
    callee(e->a, tc.fn, tc.thisv);
    tc.args.clear();
    for (const Node* a : e->list) tc.args.push_back(eval(a));
    f.cur = e;
    // Native functions and generators are called at once, and their result is returned normally.
    if (tc.fn.t == OT_CLOSURE && !tc.fn.as<Closure>()->proto->generator) {
        tc.pending = true;
    } else {
        f.ret = call(v, tc.fn, tc.thisv, tc.args.data(), (int32_t)tc.args.size());
    }
    return Flow::Return;
}

Value Eval::assign(const Node* n)
{
    const Node* t = n->a;
    switch (t->k) {
    // The right side is evaluated before the current value is read for a compound operator.
    case K::Local: case K::This: {
        Value val = eval(n->b);
        if (n->op != Op::None) val = arith(v, n->op, L[t->slot], val);
        L[t->slot] = val;
        return val;
    }
    case K::BoxLocal: {
        Value val = eval(n->b);
        Value& slot = boxed(L[t->slot], v->st);
        if (n->op != Op::None) val = arith(v, n->op, slot, val);
        boxed(L[t->slot], v->st) = val;
        return val;
    }
    case K::OuterVar: {
        Value val = eval(n->b);
        if (n->op != Op::None) val = arith(v, n->op, outer(t->slot), val);
        outer(t->slot) = val;
        return val;
    }
    case K::EnvGet: {
        Value val = eval(n->b);
        if (n->op != Op::None) val = arith(v, n->op, envGet(v, f, t->v), val);
        envSet(v, f, t->v, val);
        return val;
    }
    default: {
        // The order is object, key, value, and then, for a compound operator, the old value
        // through get(). An in-range array index is stored directly. Every other store goes
        // through set().
        Value obj = eval(t->a);
        Value key = t->k == K::Index ? eval(t->b) : t->v;
        Value val = eval(n->b);
        if (n->op != Op::None) val = arith(v, n->op, get(v, obj, key), val);
        if (obj.t == OT_ARRAY && key.t == OT_INTEGER) {
            auto& items = obj.as<Array>()->items;
            if (key.i >= 0 && (size_t)key.i < items.size()) {
                items[(size_t)key.i] = val;
                return val;
            }
        }
        set(v, obj, key, val);
        return val;
    }
    }
}

Value Eval::increment(const Node* n)
{
    const Node* t = n->a;
    // The step comes from n->slot, and bit 0 of flag marks the prefix form. For i holding 5, `i++`
    // yields 5 and `++i` yields 6, and both leave 6. Values that are not integers are added
    // through arith().
    Value delta = Value::integer(n->slot);
    bool prefix = n->flag & 1;
    auto bump = [&](const Value& old) {
        if (old.t == OT_INTEGER) return Value::integer((SQInteger)((uint32_t)old.i + (uint32_t)delta.i));
        return arith(v, Op::Add, old, delta);
    };
    switch (t->k) {
    case K::Local: case K::This: {
        Value old = L[t->slot];
        L[t->slot] = bump(old);
        return prefix ? L[t->slot] : old;
    }
    case K::BoxLocal: {
        Value& slot = boxed(L[t->slot], v->st);
        Value old = slot;
        slot = bump(old);
        return prefix ? slot : old;
    }
    case K::OuterVar: {
        Value old = outer(t->slot);
        Value nv = bump(old);
        outer(t->slot) = nv;
        return prefix ? nv : old;
    }
    case K::EnvGet: {
        Value old = envGet(v, f, t->v);
        Value nv = bump(old);
        envSet(v, f, t->v, nv);
        return prefix ? nv : old;
    }
    default: {
        // The object and key are evaluated once. The same pair is then used to read the old value
        // and to write the new one.
        Value obj = eval(t->a);
        Value key = t->k == K::Index ? eval(t->b) : t->v;
        Value old = get(v, obj, key);
        Value nv = bump(old);
        set(v, obj, key, nv);
        return prefix ? nv : old;
    }
    }
}

Value Eval::makeFunc(const Node* n)
{
    // The closure captures variables from this frame. Default argument values are evaluated now,
    // in order, once per creation.
    Value cl = makeClosure(v, n->fn, closureOf(f)->unit, &f);
    Closure* c = cl.as<Closure>();
    for (const Node* d : n->list) c->defaults.push_back(eval(d));
    return cl;
}

Value Eval::makeClass(const Node* n)
{
    Value base;
    if (n->a) {
        base = eval(n->a);
        // Only a class may be a base; anything else raises before the class is made.
        if (base.t != OT_CLASS) raisef(v, "trying to inherit from a %s", typeName(base));
    }
    Value cls = newClass(v, base);
    Class* c = cls.as<Class>();
    Value attrs;
    if (n->b) c->attributes = attrs = eval(n->b);
    // Members come in triples of key, value and attributes, and ints holds one static flag per
    // triple. A class with an MM_NEWMEMBER metamethod, its own or taken from its base, hands every
    // member to it, and nothing is added directly.
    for (size_t i = 0; i + 2 < n->list.size(); i += 3) {  // key, value, attributes
        Value key = eval(n->list[i]);
        Value val = eval(n->list[i + 1]);
        bool isStatic = n->ints[i / 3] != 0;
        if (!c->meta[MM_NEWMEMBER].isNull()) {
            Value memberAttrs = n->list[i + 2] ? eval(n->list[i + 2]) : Value();
            Value args[4] = {key, val, memberAttrs, Value::boolean(isStatic)};
            callMeta(v, c->meta[MM_NEWMEMBER], cls, args, 4);
            continue;
        }
        classAddMember(v, c, key, val, isStatic);
        if (n->list[i + 2]) c->memberAttrs.as<Table>()->set(key, eval(n->list[i + 2]));
    }
    if (base.t == OT_CLASS) {
        // After all members are in, the base's MM_INHERITED metamethod receives the new class and
        // its attributes.
        Value inh = base.as<Class>()->meta[MM_INHERITED];
        if (!inh.isNull()) callMeta(v, inh, cls, &attrs, 1);
    }
    return cls;
}

Flow Eval::exec(const Node* n)
{
    switch (n->k) {
    case K::Block:
        for (const Node* s : n->list) {
            if (s->k == K::ExprStmt) {  // the common statement, run without a call
                f.cur = s;
                effect(s->a);
                continue;
            }
            Flow r = exec(s);
            if (r != Flow::Normal) return r;
        }
        return Flow::Normal;
    case K::ExprStmt:
        f.cur = n;
        effect(n->a);
        return Flow::Normal;
    case K::LocalDecl:
        f.cur = n;
        // storeLocal gives a boxed local a fresh box each time the declaration runs.
        storeLocal(n->slot, n->boxed, n->a ? eval(n->a) : Value());
        return Flow::Normal;
    case K::If:
        f.cur = n;
        if (cond(n->a)) return exec(n->b);
        return n->c ? exec(n->c) : Flow::Normal;
    case K::While:
        for (;;) {
            // Each loop kind calls spend(v) once per pass, before the condition or the body.
            // Continue behaves like Normal and simply starts the next pass.
            spend(v);
            f.cur = n;
            if (!cond(n->a)) return Flow::Normal;
            Flow r = exec(n->b);
            if (r == Flow::Break) return Flow::Normal;
            if (r == Flow::Return) return r;
        }
    case K::DoWhile:
        for (;;) {
            spend(v);
            Flow r = exec(n->a);
            if (r == Flow::Break) return Flow::Normal;
            if (r == Flow::Return) return r;
            f.cur = n;
            // The body runs before the first test.
            if (!cond(n->b)) return Flow::Normal;
        }
    case K::For: return forLoop(n);
    case K::Foreach: return foreach(n);
    case K::Switch: return switchStmt(n);
    case K::Break: return Flow::Break;
    case K::Continue: return Flow::Continue;
    case K::Return: return returnStmt(n);
    case K::Yield: {
        f.cur = n;
        Value val = n->a ? eval(n->a) : Value();
        yieldFromGenerator(v, val);
        return Flow::Normal;
    }
    case K::Throw: {
        f.cur = n;
        Value e = eval(n->a);
        raise(v, e);
    }
    case K::Try: return tryStmt(n);
    case K::Nop: return Flow::Normal;
    default:
        f.cur = n;
        eval(n);
        return Flow::Normal;
    }
}

Flow Eval::forLoop(const Node* n)
{
    // The initializer runs once, and any flow other than Normal from it ends the loop.
    if (n->a) {
        Flow r = exec(n->a);
        if (r != Flow::Normal) return r;
    }
    for (;;) {
        spend(v);
        f.cur = n;
        if (n->b && !cond(n->b)) return Flow::Normal;
        Flow r = exec(n->d);
        if (r == Flow::Break) return Flow::Normal;
        if (r == Flow::Return) return r;
        // The step runs after a Continue as well, because only Break and Return leave the loop.
        if (n->c) effect(n->c);
    }
}

// Runs one pass of a foreach body; false when the loop ends, with the
// loop's result in out.
bool Eval::loopBody(const Node* n, Flow& out)
{
    Flow r = exec(n->b);
    if (r == Flow::Break) {
        out = Flow::Normal;
        return false;
    }
    if (r == Flow::Return) {
        out = r;
        return false;
    }
    // f.cur is reset to n->c before the next pass, just as it is before the first.
    f.cur = n->c;
    return true;
}

Flow Eval::foreach(const Node* n)
{
    f.cur = n;
    // The iterated object is evaluated once. Bit 0 of flag marks the key variable as boxed, and
    // bit 1 the value variable.
    Value obj = eval(n->a);
    bool keyBoxed = n->flag & 1, valBoxed = n->flag & 2;
    auto step = [&](Value key, Value val, Flow& out) {
        spend(v);
        // The loop variables are declared once for the whole loop: closures
        // made in the body share them.
        assignLocal(n->slot, keyBoxed, std::move(key));
        // The value is assigned only after the key. Both use assignLocal, so a boxed variable is
        // written through its single box.
        assignLocal(n->slot2, valBoxed, std::move(val));
        return loopBody(n, out);
    };
    Flow out = Flow::Normal;
    // Both loop variables start at null, in new boxes when boxed.
    storeLocal(n->slot, keyBoxed, Value());
    storeLocal(n->slot2, valBoxed, Value());
    f.cur = n->c;
    switch (obj.t) {
    case OT_ARRAY: {
        // As step() does, with integers written in place and the item copied
        // straight into an unboxed loop variable.
        Array* a = obj.as<Array>();
        // The size is read on each pass, so items the body appends are visited, and removing items
        // ends the loop sooner.
        for (size_t i = 0; i < a->items.size(); ++i) {
            if (keyBoxed || valBoxed) {
                if (!step(Value::integer((SQInteger)i), deref(a->items[i]), out)) break;
                continue;
            }
            spend(v);
            setInt(L[n->slot], (SQInteger)i);
            const Value& item = a->items[i];
            // Weak references are dereferenced, as the deref in step() does.
            if (item.t == OT_WEAKREF) {
                L[n->slot2] = deref(item);
            } else {
                L[n->slot2] = item;
            }
            if (!loopBody(n, out)) break;
        }
        return out;
    }
    case OT_TABLE: case OT_CLASS: {
        Value tv = obj.t == OT_TABLE ? obj : obj.as<Class>()->members;
        Table* t = tv.as<Table>();
        // Slots the body adds are not visited, and there are no more passes
        // than slots at the start, so that the body cannot keep the loop going.
        const int32_t limit = (int32_t)t->slots.size();
        int32_t passes = 0;
        // nextSlot gives the next used slot at or after its argument, or a negative value at the
        // end. With 4 slots at the start, both i and the pass count stop at 4.
        for (int32_t i = t->nextSlot(0); i >= 0 && i < limit && passes++ < limit; i = t->nextSlot(i + 1)) {
            // The slot is copied because the body may change the table.
            Table::Slot s = t->slots[(size_t)i];
            if (!step(s.key, deref(s.val), out)) break;
        }
        return out;
    }
    case OT_STRING: {
        String* s = obj.as<String>();
        // Each byte is read as a signed char, so byte 0xE9 is visited as -23.
        for (int32_t i = 0; i < s->len; ++i)
            if (!step(Value::integer(i), Value::integer((SQInteger)(signed char)s->data[i]), out)) break;
        return out;
    }
    case OT_INSTANCE: {
        Value nexti = getMeta(obj, MM_NEXTI);
        if (nexti.isNull()) raisef(v, "_nexti failed");
        Value idx;
        for (;;) {
            // idx starts as null and each call receives the previous one. A null result ends the
            // loop, and a key that tryGet cannot read raises.
            idx = callMeta(v, nexti, obj, &idx, 1);
            if (idx.isNull()) break;
            assignLocal(n->slot, keyBoxed, idx);
            Value val;
            if (!tryGet(v, obj, idx, val)) raisef(v, "_nexti returned an invalid idx");
            if (!step(idx, std::move(val), out)) break;
        }
        return out;
    }
    case OT_GENERATOR: {
        // Resumes the generator until it is dead. The value returned by the resume that ends it is
        // not visited. Keys count up from 0.
        Generator* g = obj.as<Generator>();
        for (SQInteger pos = 0;; ++pos) {
            if (g->status == Generator::Dead) break;
            Value val = resumeGenerator(v, g);
            if (g->status == Generator::Dead) break;
            if (!step(Value::integer(pos), val, out)) break;
        }
        return out;
    }
    default: raisef(v, "cannot iterate %s", typeName(obj));
    }
}

Flow Eval::switchStmt(const Node* n)
{
    f.cur = n;
    Value val = eval(n->a);
    // A null entry in list marks the default case. Bodies in list2 line up with it, and case
    // expressions are evaluated in order until one matches by rawEqual. With no match, the last
    // null entry is used; with none, nothing runs. For cases 1, default, 3: a value of 7 starts at
    // the default and falls through into case 3's body.
    size_t start = n->list.size();
    for (size_t i = 0; i < n->list.size(); ++i) {
        if (!n->list[i]) continue;
        if (rawEqual(eval(n->list[i]), val)) {
            start = i;
            break;
        }
    }
    if (start == n->list.size()) {
        for (size_t i = 0; i < n->list.size(); ++i)
            if (!n->list[i]) start = i;
    }
    for (size_t i = start; i < n->list2.size(); ++i) {
        Flow r = exec(n->list2[i]);
        if (r == Flow::Break) return Flow::Normal;
        // Continue and Return leave the switch for the enclosing loop or function.
        if (r != Flow::Normal) return r;
    }
    return Flow::Normal;
}

Flow Eval::tryStmt(const Node* n)
{
    // These machine fields are restored when an error is caught, because frames entered inside the
    // try have been left without unwinding themselves.
    int32_t savedTop = v->top;
    Frame* savedFrame = v->frame;
    int32_t savedDepth = v->depth;
    int32_t savedBase = v->stackBase;
    ++v->traps;
    ++tries;
    try {
        Flow r = exec(n->a);
        --v->traps;
        --tries;
        return r;
    } catch (ScriptError& e) {
        --v->traps;
        --tries;
        // Only a ScriptError is caught. The catch variable gets a fresh local through storeLocal.
        if (v->st->halt != Halt::None) throw;  // a stop is not for scripts to catch
        v->top = savedTop;
        v->frame = savedFrame;
        v->depth = savedDepth;
        v->stackBase = savedBase;
        storeLocal(n->slot, n->boxed, e.value);
    }
    // The catch body runs outside the C++ try, so its own errors propagate.
    return exec(n->b);
}

}  // namespace

Value runBody(HSQUIRRELVM v, Frame& f)
{
    // f.tail is not set here, so returnStmt evaluates every call nested.
    Closure* cl = closureOf(f);
    // The top level of a compilation makes no tail calls.
    if (cl->proto == cl->proto->unit->protos[0].get()) {
        Eval e(v, f);
        e.exec(cl->proto->body);
        return std::move(f.ret);
    }
    TailCall tc;
    f.tail = &tc;
    // Each pass builds a new Eval, with a fresh L and a zero tries count, for the frame as
    // replaceFrame left it. The loop ends once a pass ends without a pending tail call.
    for (;;) {
        {
            Eval e(v, f);
            e.exec(closureOf(f)->proto->body);
        }
        if (!tc.pending) return std::move(f.ret);
        tc.pending = false;
        replaceFrame(v, f, tc.fn.as<Closure>(), tc.thisv, tc.args.data(), (int32_t)tc.args.size());
    }
}

Value makeClosure(HSQUIRRELVM v, Proto* p, const std::shared_ptr<Unit>& unit, Frame* parent)
{
    Closure* c = new Closure(v->st, unit, p);
    Value cl(c);
    // With no parent, the root is held weakly, and each free variable is its own new Outer.
    if (!parent) {  // loaded on its own: free variables start as null
        c->root = makeWeak(v->st, v->root);
        for (size_t i = 0; i < p->outers.size(); ++i) c->outers.push_back(Value(new Outer(v->st)));
        return cl;
    }
    Closure* pc = closureOf(*parent);
    // The root is shared with the parent. A captured local of the parent is boxed in place, so the
    // parent and the new closure hold the same Outer. Any other captured variable reuses the
    // parent closure's Outer.
    c->root = pc->root;
    c->outers.reserve(p->outers.size());
    for (const OuterInfo& o : p->outers) {
        if (o.fromLocal) {
            boxed(parent->locals[o.index], v->st);
            c->outers.push_back(parent->locals[o.index]);
        } else {
            c->outers.push_back(pc->outers[(size_t)o.index]);
        }
    }
    return cl;
}

}  // namespace sq
