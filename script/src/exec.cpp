// The machine loop: runs compiled functions (code.h) in frames whose
// registers live on the value stack. Calls between script functions stay in
// the loop; natives, metamethods and generators nest a new run.
#include "interp.h"

#include <algorithm>

namespace sq {

namespace {

// Unchecked cast: it holds only for frames running a script closure, which is what pushCall and
// newScriptFrame put in `fn`.
Closure* closureOf(const Frame* f) { return static_cast<Closure*>(f->fn); }

// Turns the register into a box on first use, moving its value inside, and returns a reference to
// the boxed value. Later calls find the box already there and return the same value, so every
// closure that captured the register shares one variable with the frame.
Value& boxed(Value& slot, State* st)
{
    if (slot.t != OT_OUTER) {
        Outer* o = new Outer(st);
        o->v = std::move(slot);
        slot = Value(o);
    }
    return slot.as<Outer>()->v;
}

[[noreturn]] void missing(HSQUIRRELVM v, const Value& key)
{
    // raisef does not return (the function is [[noreturn]]); the key is shown through plainString
    // whatever its type.
    raisef(v, "the index '%s' does not exist", plainString(key).c_str());
}

// A name that is no local: a slot of `this`, else of the root table.
Value envGet(HSQUIRRELVM v, const Value* R, const Closure* cl, const Value& key)
{
    // Lookup order: a raw slot of a table `this`, then the general tryGet on `this` (delegates and
    // metamethods), then a raw slot of the closure's root table, else an error. A name in both
    // `this` and the root resolves to `this`.
    const Value& self = R[0];
    if (self.t == OT_TABLE) {
        if (Value* r = self.as<Table>()->find(key)) return deref(*r);
    }
    Value out;
    if (tryGet(v, self, key, out)) return out;
    if (Table* root = rootTable(cl)) {
        if (Value* r = root->find(key)) return deref(*r);
    }
    missing(v, key);
}

void envSet(HSQUIRRELVM v, const Value* R, const Closure* cl, const Value& key, const Value& val)
{
    // Only existing slots are overwritten by the first three steps. A new name is never created in
    // the root table: it falls through to the general set on `this`, which may add it, call _set
    // or raise.
    const Value& self = R[0];
    if (self.t == OT_TABLE) {
        if (Value* r = self.as<Table>()->find(key)) {
            *r = val;
            return;
        }
    }
    if (self.t == OT_INSTANCE) {
        Instance* in = self.as<Instance>();
        if (const Value* idx = in->klass()->fieldIndex.as<Table>()->find(key)) {
            // An index past this instance's field vector goes through the general set instead of
            // writing out of range.
            if ((size_t)idx->i < in->fields.size()) {
                in->fields[(size_t)idx->i] = val;
            } else {
                set(v, self, key, val);
            }
            return;
        }
    }
    if (Table* root = rootTable(cl)) {
        if (Value* r = root->find(key)) {
            *r = val;
            return;
        }
    }
    set(v, self, key, val);
}

bool contains(const Value& obj, const Value& key)
{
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

// An integer written into a register without a reference count change
// when the register holds no object.
inline void setInt(Value& x, SQInteger r)
{
    // When the register holds an object, the assignment goes through Value so the old reference is
    // released; otherwise only the tag and the low 32 bits of r are written.
    if (isRef(x.t)) {
        x = Value::integer(r);
        return;
    }
    x.t = OT_INTEGER;
    x.bits = (uint32_t)r;
}

inline void setBool(Value& x, bool b)
{
    // Same scheme as setInt: a raw tag and bits write unless the old value is an object that must
    // be released.
    if (isRef(x.t)) {
        x = Value::boolean(b);
        return;
    }
    x.t = OT_BOOL;
    x.bits = b ? 1u : 0u;
}

inline bool compareInts(uint8_t kind, SQInteger x, SQInteger y)
{
    // Kind codes: 0 ==, 1 !=, 2 <, 3 <=, 4 >, anything else >=. L_COMPARE and L_CMPJUMP depend on
    // this numbering.
    switch (kind) {
    case 0: return x == y;
    case 1: return x != y;
    case 2: return x < y;
    case 3: return x <= y;
    case 4: return x > y;
    default: return x >= y;
    }
}

// The comparison of a CMPJUMP or a comparison operator, any operands.
bool compareValues(HSQUIRRELVM v, uint8_t kind, const Value& a, const Value& b)
{
    // Two integers skip the general path. Otherwise equality is rawEqual, with no metamethod,
    // while ordering goes through compare, which may call metamethods or raise for operands that
    // cannot be ordered.
    if (a.t == OT_INTEGER && b.t == OT_INTEGER) return compareInts(kind, a.i, b.i);
    switch (kind) {
    case 0: return rawEqual(a, b);
    case 1: return !rawEqual(a, b);
    case 2: return compare(v, a, b) < 0;
    case 3: return compare(v, a, b) <= 0;
    case 4: return compare(v, a, b) > 0;
    default: return compare(v, a, b) >= 0;
    }
}

// A field or member of an instance's class by a constant name, through
// the instruction's cache. False when the class has neither: the general
// lookup then runs (delegate, _get, ...).
constexpr int32_t kMember = -1;  // InlineCache::field of a member
constexpr int32_t kAbsent = -2;  // of a name the class has not

// The cache is keyed on the class id and the key's object pointer, so it matches only the same
// constant name. A field entry stays valid across class version changes; member and absent entries
// are refilled once the version moves. Example: filled as class 7, field 2, a later instance of
// class 7 reads fields[2] with no table lookup.
bool cachedGet(Instance* in, const Value& key, InlineCache& ic, Value& out)
{
    Class* c = in->klass();
    if (ic.classId != c->id || ic.key != key.p || (ic.field < 0 && ic.version != c->version)) {
        if (const Value* idx = c->fieldIndex.as<Table>()->find(key)) {
            ic = InlineCache{c->id, c->version, key.p, idx->i, nullptr};
        } else if (const Value* m = c->members.as<Table>()->find(key)) {
            ic = InlineCache{c->id, c->version, key.p, kMember, m};
        } else {
            ic = InlineCache{c->id, c->version, key.p, kAbsent, nullptr};
            return false;
        }
    }
    if (ic.field == kAbsent) return false;
    if (ic.field >= 0) {
        // An instance with fewer fields than the cached index returns false, so the general lookup
        // decides.
        if ((size_t)ic.field >= in->fields.size()) return false;
        out = deref(in->fields[(size_t)ic.field]);
    } else {
        out = deref(*ic.member);
    }
    return true;
}

// A name found in a table, through the slot the cache remembers.
bool cachedSlot(Table* t, const Value& key, InlineCache& ic, Value& out)
{
    // The remembered slot is trusted only when it is in the same table and slotHolds confirms it
    // still has this key; otherwise slotOf searches again. A key that is absent leaves the cache
    // unchanged and returns false.
    if (ic.table != t || !t->slotHolds(ic.slot, key)) {
        int32_t at = t->slotOf(key);
        if (at < 0) return false;
        ic.table = t;
        ic.slot = at;
    }
    out = deref(t->slots[(size_t)ic.slot].val);
    return true;
}

// The value of a name that is no local, in `out`: a slot of `this`, else of
// the root table, through the instruction's cache where it can.
void envGetCached(HSQUIRRELVM v, const Value* R, const Closure* cl, const Value& key, InlineCache& ic, Value& out)
{
    // The same order as envGet, with fast paths: a table `this` through its slot cache, an
    // instance through the class cache. Whatever these cannot settle falls through to envGet,
    // which repeats the full lookup.
    const Value& self = R[0];
    if (self.t == OT_TABLE) {
        if (cachedSlot(self.as<Table>(), key, ic, out)) return;
    } else if (self.t == OT_INSTANCE) {
        Instance* in = self.as<Instance>();
        if (cachedGet(in, key, ic, out)) return;
        // Only taken when the class has no _get, because a _get metamethod could supply any name
        // and the shortcut would bypass it.
        if (ic.field == kAbsent && in->klass()->meta[MM_GET].isNull()) {
            // Not in the class: the instances' default delegate (which
            // scripts cannot change), then the root table.
            if (!ic.notInDelegate) {
                if (Value* r = v->st->instanceDelegate.as<Table>()->find(key)) {
                    out = deref(*r);
                    return;
                }
                // The miss is remembered in the cache, so later runs of this instruction go
                // straight to the root table.
                ic.notInDelegate = true;
            }
            Table* root = rootTable(cl);
            if (root && cachedSlot(root, key, ic, out)) return;
            // Reaching this point means the name is in neither the class, the instance delegate
            // nor the root table, so it raises at once instead of going through envGet.
            missing(v, key);
        }
    }
    out = envGet(v, R, cl, key);
}

// Sets a field of an instance by a constant name through the cache; false
// when the name is no field.
bool cachedSet(Instance* in, const Value& key, InlineCache& ic, const Value& val)
{
    // Only fields are handled; a member or unknown name returns false so that the general set
    // applies (which may raise or call _set). An entry describing a member is replaced only when
    // the name turns out to be a field.
    Class* c = in->klass();
    if (ic.classId != c->id || ic.key != key.p || ic.field < 0) {
        const Value* idx = c->fieldIndex.as<Table>()->find(key);
        if (!idx) return false;  // (a member's cache entry is left alone)
        ic = InlineCache{c->id, c->version, key.p, idx->i, nullptr};
    }
    if ((size_t)ic.field >= in->fields.size()) return false;
    in->fields[(size_t)ic.field] = val;
    return true;
}

// Indexed by opcode minus OP_ADD, so the order must follow the eleven arithmetic opcodes; the
// label table below has eleven L_ARITH entries in the same run.
const Op kArithOps[] = {Op::Add, Op::Sub, Op::Mul, Op::Div, Op::Mod, Op::Shl, Op::Shr, Op::Ushr, Op::BAnd, Op::BOr, Op::BXor};

// The class member an OP_CLASSMEMBER adds: key, value and attributes in
// consecutive registers.
void addClassMember(HSQUIRRELVM v, const Value& cls, const Value* kva, uint8_t flags)
{
    // Bit 0 of flags marks a static member and bit 1 says attributes sit in kva[2].
    Class* c = cls.as<Class>();
    bool isStatic = flags & 1;
    Value attrs = (flags & 2) ? kva[2] : Value();
    // When the class has _newmember, that metamethod receives key, value, attributes and the
    // static flag and takes over entirely: this code stores neither the member nor its attributes.
    if (!c->meta[MM_NEWMEMBER].isNull()) {
        Value args[4] = {kva[0], kva[1], attrs, Value::boolean(isStatic)};
        callMeta(v, c->meta[MM_NEWMEMBER], cls, args, 4);
        return;
    }
    classAddMember(v, c, kva[0], kva[1], isStatic);
    if (flags & 2) c->memberAttrs.as<Table>()->set(kva[0], attrs);
}

// Script frames come from a pool of the machine: used last in, first out.
Frame* pushFrame(HSQUIRRELVM v)
{
    // framePool must be non-null here (newScriptFrame makes the first one). The frame above is
    // allocated ahead, so the pool never runs empty. Example: pool A; a push uses A, creates B and
    // leaves the pool at B; popping A sets the pool back to A, and B is reused later.
    Frame* f = v->framePool;
    if (!f->above) f->above = new Frame;
    v->framePool = f->above;
    f->prev = v->frame;
    v->frame = f;
    ++v->depth;
    return f;
}

// Ends a script frame: its registers and its function's slot are cleared;
// a generator whose body ran in it is dead.
// Sets registers [p, e) to null, letting go of what they held.
inline void clearRange(Value* p, Value* e)
{
    // Each slot's tag is set to null before its reference is dropped, so the register never refers
    // to a released object.
    for (; p < e; ++p) {
        SQObjectType t = p->t;
        p->t = OT_NULL;
        if (isRef(t)) decRef(p->o);
    }
}

void endGenerator(Frame* f)
{
    // Saved registers and traps are released and the frame is unlinked, so a later popFrame does
    // not end the generator again.
    f->gen->status = Generator::Dead;
    f->gen->regs.clear();
    f->gen->traps.clear();
    f->gen = nullptr;
}

inline __attribute__((always_inline)) void popFrame(HSQUIRRELVM v, Frame* f)
{
    // The range starts at base - 1, the register that held the callee, and runs to the frame's
    // top. Putting f back as the pool head only works when f is the most recently pushed frame.
    clearRange(v->stack + f->base - 1, v->stack + f->top);
    if (f->gen) endGenerator(f);
    v->frame = f->prev;
    --v->depth;
    v->framePool = f;
}

void popTraps(HSQUIRRELVM v, const Frame* f)
{
    while (!v->trapStack.empty() && v->trapStack.back().frame == f) v->trapStack.pop_back();
}

// Fills the registers of a new frame whose `this` and nargs arguments are
// in place: bound environment, defaults, vargv, boxes, and null above;
// `stale` is the first register known to be null already.
void enterClosureSlow(HSQUIRRELVM v, Closure* cl, Value* L, int32_t nargs, int32_t stale);

inline void enterClosure(HSQUIRRELVM v, Closure* cl, Value* L, int32_t nargs, int32_t stale)
{
    Proto* p = cl->proto;
    if (!p->plainEntry || !cl->env.isNull()) {
        enterClosureSlow(v, cl, L, nargs, stale);
        return;
    }
    int32_t end = std::min(stale, p->frameSize);
    if (nargs + 1 < end) clearRange(L + nargs + 1, L + end);
}

void enterClosureSlow(HSQUIRRELVM v, Closure* cl, Value* L, int32_t nargs, int32_t stale)
{
    Proto* p = cl->proto;
    // fixed counts the declared parameters after `this`. A bound environment replaces `this`, read
    // through the weak reference when it is one.
    int32_t fixed = p->nparams - 1;
    if (!cl->env.isNull()) L[0] = cl->env.t == OT_WEAKREF ? cl->env.as<WeakRefObj>()->get() : cl->env;
    int32_t first = 1 + fixed;
    // Extra arguments are moved into a new array placed right after the fixed parameters; the
    // vacated registers are then nulled by the clearRange below.
    if (p->varargs) {
        Value va = newArray(v);
        if (nargs > fixed) {
            auto& items = va.as<Array>()->items;
            items.reserve((size_t)(nargs - fixed));
            for (int32_t k = fixed; k < nargs; ++k) items.push_back(std::move(L[1 + k]));
        }
        L[first] = std::move(va);
        ++first;
    }
    // Missing arguments take the last defaults. Example: fixed 3, ndefaults 2, nargs 1 gives L[2]
    // = defaults[0] and L[3] = defaults[1]; checkArgs keeps the index from going negative.
    for (int32_t i = nargs; i < fixed; ++i) L[1 + i] = cl->defaults[(size_t)(i - (fixed - p->ndefaults))];
    int32_t end = std::min(stale, p->frameSize);
    if (first < end) clearRange(L + first, L + end);
    if (p->boxedParams.empty()) return;
    // boxedParams is indexed by register, with 0 being `this`; each marked register gets its own
    // box before the body runs, so closures created later share it.
    for (size_t s = 0; s < p->boxedParams.size(); ++s) {
        if (!p->boxedParams[s]) continue;
        Outer* o = new Outer(v->st);
        o->v = std::move(L[s]);
        L[s] = Value(o);
    }
}

// Pushes the frame of a call made from register a of frame f: the callee's
// registers start at a + 1 (`this`, then the arguments already there); the
// result goes to register ret of f.
inline Frame* pushCall(HSQUIRRELVM v, Frame* f, Closure* ncl, int32_t a, int32_t nargs, int32_t ret, bool constructing)
{
    // Register layout: the callee's R[-1] is caller register a, which holds the function and keeps
    // it alive; its R[0] is `this`. Example: caller base 10 and a = 4 give callee base 15 and
    // locals starting at caller register 5.
    Proto* np = ncl->proto;
    spend(v);
    // Both the frame depth and the stack size are checked before any frame state changes, so a
    // raise here leaves the caller intact.
    if (v->depth >= v->depthLimit) raisef(v, "stack overflow");
    int32_t base = f->base + a + 1;
    if (base + np->frameSize > v->stackLimit) raisef(v, "stack overflow");
    int32_t oldTop = v->top;
    Frame* nf = pushFrame(v);
    nf->fn = ncl;
    nf->base = base;
    nf->locals = f->locals + a + 1;
    nf->top = base + np->frameSize;
    nf->ret = ret;
    nf->gen = nullptr;
    nf->constructing = constructing;
    nf->pc = np->code.data();
    // Registers at or above the old top are already null, hence stale = oldTop - base. While entry
    // code runs, top covers both the old and the new frame; afterwards it is set to the callee's
    // top.
    v->top = std::max(nf->top, oldTop);
    enterClosure(v, ncl, nf->locals, nargs, oldTop - base);
    v->top = nf->top;
    return nf;
}

void checkArgs(HSQUIRRELVM v, const Proto* p, int32_t nargs)
{
    // nargs excludes `this`. Example: nparams 3 (this plus two) with ndefaults 1 accepts one or
    // two arguments, and three or more only with varargs.
    int32_t fixed = p->nparams - 1;
    if (nargs < fixed - p->ndefaults || (nargs > fixed && !p->varargs)) raisef(v, "wrong number of parameters");
}

// One pass of a foreach over R[t] with its state in R[t+1] (position) and
// R[t+2] (null before the first pass). False when the loop is over. When the
// container was replaced since the last pass, the loop goes on over the new
// one from the position reached.
bool foreachStep(HSQUIRRELVM v, Value* R, const Instr& in)
{
    Value& obj = R[in.a];
    Value& pos = R[in.a + 1];
    Value& started = R[in.a + 2];
    // Bits of x: 1 and 2 mark the key and value registers as boxed; 4 says R[a+3] tracks the
    // container so that a replacement is noticed.
    bool keyBoxed = in.x & 1, valBoxed = in.x & 2;
    Value key, val;
    auto assign = [&](int32_t slot, bool isBoxed, Value x) {
        if (isBoxed) {
            boxed(R[slot], v->st) = std::move(x);
        } else {
            R[slot] = std::move(x);
        }
    };
    if (in.x & 4) {
        Value& last = R[in.a + 3];
        // A different container (type or object pointer) resets `started`, so the first-pass setup
        // runs again while an integer position is kept.
        if (last.t != obj.t || last.p != obj.p) {
            last = obj;
            started = Value();
        }
    }
    bool first = started.isNull();
    bool counting = pos.t == OT_INTEGER;  // a position from before a replacement
    switch (obj.t) {
    case OT_ARRAY: {
        if (first) {
            started = Value::integer(0);
            if (!counting) setInt(pos, 0);
        }
        auto& items = obj.as<Array>()->items;
        // pos is an integer after the first pass, and its bits are updated directly. A position
        // beyond the end, for example after the array shrank, ends the loop.
        SQInteger i = pos.i;
        if (i < 0 || (size_t)i >= items.size()) return false;
        spend(v);
        pos.bits = (uint32_t)(i + 1);
        // With no boxed registers the key and item go straight into their registers, saving the
        // temporaries used by the general tail.
        if (!keyBoxed && !valBoxed) {
            setInt(R[in.b], i);
            const Value& item = items[(size_t)i];
            // Weak references are read through deref, so the loop sees the referenced value.
            if (item.t == OT_WEAKREF) {
                R[in.c] = deref(item);
            } else {
                R[in.c] = item;
            }
            return true;
        }
        key = Value::integer(i);
        val = deref(items[(size_t)i]);
        break;
    }
    case OT_TABLE: case OT_CLASS: {
        Table* t = obj.t == OT_TABLE ? obj.as<Table>() : obj.as<Class>()->members.as<Table>();
        // Slots the body adds are not visited, and there are no more passes
        // than slots at the start, so that the body cannot keep the loop going.
        if (first) {
            // The limit is the slot count at the start. nextSlot gives the next used slot from pos
            // on, or a negative value. Example: 5 slots at the start; entries the body adds at
            // slots 5 and 6 fail i < 5 and are skipped.
            started = Value::integer((SQInteger)t->slots.size());  // the limit
            if (!counting) pos = Value::integer(0);
        }
        int32_t limit = started.i;
        int32_t i = t->nextSlot(pos.i);
        if (i < 0 || i >= limit) return false;
        spend(v);
        pos = Value::integer(i + 1);
        Table::Slot s = t->slots[(size_t)i];
        key = s.key;
        val = deref(s.val);
        break;
    }
    case OT_STRING: {
        if (first) {
            started = Value::integer(0);
            if (!counting) pos = Value::integer(0);
        }
        String* s = obj.as<String>();
        SQInteger i = pos.i;
        if (i >= s->len) return false;
        spend(v);
        pos = Value::integer(i + 1);
        key = Value::integer(i);
        // Each byte passes through signed char, so bytes above 127 yield negative numbers (byte
        // 0xE9 gives -23).
        val = Value::integer((SQInteger)(signed char)s->chars()[i]);
        break;
    }
    case OT_INSTANCE: {
        if (first) {
            // _nexti is fetched once and kept in `started`. Each pass calls it with the previous
            // index (initially whatever pos holds), and a null result ends the loop.
            Value nexti = getMeta(obj, MM_NEXTI);
            if (nexti.isNull()) raisef(v, "_nexti failed");
            started = nexti;
        }
        Value idx = callMeta(v, started, obj, &pos, 1);
        pos = idx;
        if (idx.isNull()) return false;
        assign(in.b, keyBoxed, idx);
        // The value is read with tryGet on the returned index; an index with no value raises.
        if (!tryGet(v, obj, idx, val)) raisef(v, "_nexti returned an invalid idx");
        spend(v);
        key = idx;
        break;
    }
    case OT_GENERATOR: {
        if (first) {
            started = Value::integer(0);
            if (!counting) pos = Value::integer(0);
        }
        Generator* g = obj.as<Generator>();
        if (g->status == Generator::Dead) return false;
        // The key register is written before resuming, so the body code that runs inside the
        // generator sees the pass number. A generator that ends during the resume produces no
        // pass: yields 1 and 2 followed by a return give passes 0 and 1.
        assign(in.b, keyBoxed, pos);  // the key is the pass's number while the generator runs
        val = resumeGenerator(v, g);
        if (g->status == Generator::Dead) return false;
        spend(v);
        key = pos;
        pos = Value::integer(pos.i + 1);
        break;
    }
    default: raisef(v, "cannot iterate %s", typeName(obj));
    }
    assign(in.b, keyBoxed, std::move(key));
    assign(in.c, valBoxed, std::move(val));
    return true;
}

}  // namespace

Value makeClosure(HSQUIRRELVM v, Proto* p, const std::shared_ptr<Unit>& unit, Frame* parent)
{
    // Without a parent frame the root is a weak reference to the machine's root table, and each
    // free variable gets its own empty box.
    Closure* c = new Closure(v->st, unit, p);
    Value cl(c);
    if (!parent) {  // loaded on its own: free variables start as null
        c->root = makeWeak(v->st, v->root);
        for (size_t i = 0; i < p->outers.size(); ++i) c->outers.push_back(Value(new Outer(v->st)));
        return cl;
    }
    Closure* pc = closureOf(parent);
    c->root = pc->root;
    c->outers.reserve(p->outers.size());
    for (const OuterInfo& o : p->outers) {
        if (o.fromLocal) {
            // A captured local is boxed in the parent's register in place, so the parent and the
            // new closure share it. Outers of outers reuse the parent closure's box by index.
            boxed(parent->locals[o.index], v->st);
            c->outers.push_back(parent->locals[o.index]);
        } else {
            c->outers.push_back(pc->outers[(size_t)o.index]);
        }
    }
    return cl;
}

void setupLocals(HSQUIRRELVM v, Closure* cl, Value* L, const Value& thisv, const Value* args, int32_t nargs)
{
    // stale = frameSize treats every register as possibly holding old values, so the whole frame
    // above the arguments is cleared.
    L[0] = thisv;
    for (int32_t i = 0; i < nargs; ++i) L[1 + i] = args[i];
    enterClosure(v, cl, L, nargs, cl->proto->frameSize);
}

const CodeMark* frameMark(const Frame* f)
{
    // Returns null for native frames and frames without a pc; otherwise the mark is looked up by
    // the instruction offset of pc.
    if (!f->fn || f->fn->type != OT_CLOSURE || !f->pc) return nullptr;
    const Proto* p = static_cast<const Closure*>(f->fn)->proto;
    return p->markOf((size_t)(f->pc - p->code.data()));
}

Frame* newScriptFrame(HSQUIRRELVM v, Closure* cl, int32_t base)
{
    // ret is -1 because an entry frame's result is returned from run rather than stored in a
    // caller register.
    if (!v->framePool) v->framePool = new Frame;
    Frame* f = pushFrame(v);
    f->fn = cl;
    f->base = base;
    f->locals = v->stack + base;
    f->top = base + cl->proto->frameSize;
    f->pc = cl->proto->code.data();
    f->ret = -1;
    f->gen = nullptr;
    f->constructing = false;
    v->top = f->top;
    return f;
}

Value execute(HSQUIRRELVM v, Closure* cl, const Value& thisv, const Value* args, int32_t nargs)
{
    Proto* p = cl->proto;
    // The slot at the current top receives the closure (the frame's R[-1]), `this` goes above it
    // and the arguments follow. run restores top to that slot when it returns.
    int32_t base = v->top + 1;
    if (base + p->frameSize > v->stackLimit) raisef(v, "stack overflow");
    Value* s = v->stack;
    s[base - 1] = Value(cl);
    s[base] = thisv;
    for (int32_t i = 0; i < nargs; ++i) s[base + 1 + i] = args[i];
    Frame* f = newScriptFrame(v, cl, base);
    // A failure while entering happens before run has its own unwinding, so the frame is popped
    // and top restored here before the exception goes on.
    try {
        enterClosure(v, cl, f->locals, nargs, p->frameSize);
    } catch (...) {
        popFrame(v, f);
        v->top = base - 1;
        throw;
    }
    // The current trap count marks the boundary: run catches errors only with traps pushed during
    // this call.
    return run(v, f, v->trapStack.size());
}

// At close no script frame is in use: the next free one is the lowest, and
// the others hang above it.
void freeFramePool(HSQUIRRELVM v)
{
    for (Frame* p = v->framePool; p;) {
        Frame* next = p->above;
        delete p;
        p = next;
    }
    v->framePool = nullptr;
}

// Operands with the kConst bit read the constant pool, all others a register of the current frame.
#define SQ_RK(x) (((x) & kConst) ? K[(x) & ~kConst] : R[(x)])

void unwind(HSQUIRRELVM v, Frame* entry, size_t entryTraps, int32_t entryStackBase);

Value run(HSQUIRRELVM v, Frame* entry, size_t entryTraps)
{
    // The entry stack base and the slot below the entry frame are restored on every exit path,
    // whether a return, a yield or an error.
    const int32_t entryStackBase = v->stackBase;
    const int32_t entryTop = entry->base - 1;
    State* st = v->st;
    Frame* f = entry;
    Closure* cl;
    const Instr* code;
    const Value* K;
    InlineCache* IC;
    Value* R;
    const Instr* pc;
    Value retValue;

// The cached closure, code, constants, caches and registers must be reloaded after every frame
// switch: calls, returns, tail calls and caught errors.
#define SQ_LOAD_FRAME()                         \
    do {                                        \
        cl = closureOf(f);                      \
        code = cl->proto->code.data();          \
        K = cl->proto->consts.data();           \
        IC = cl->proto->caches.data();          \
        R = f->locals;                          \
    } while (0)

    // Entries must follow the opcode enum order; the static_assert checks only the count.
    static const void* const labels[OP_COUNT] = {
        &&L_MOVE, &&L_LOADK, &&L_LOADINT, &&L_LOADNULL, &&L_LOADBOOL, &&L_GETBOX, &&L_SETBOX, &&L_NEWBOX,
        &&L_GETOUTER, &&L_SETOUTER, &&L_GETROOT, &&L_GETBASE, &&L_GETENV, &&L_SETENV, &&L_GETFIELD, &&L_GETINDEX,
        &&L_SETINDEX, &&L_NEWSLOT, &&L_DELETE, &&L_ARITH, &&L_ARITH, &&L_ARITH, &&L_ARITH, &&L_ARITH, &&L_ARITH,
        &&L_ARITH, &&L_ARITH, &&L_ARITH, &&L_ARITH, &&L_ARITH, &&L_COMPARE, &&L_COMPARE, &&L_COMPARE, &&L_COMPARE,
        &&L_COMPARE, &&L_COMPARE, &&L_INC, &&L_CMPJUMP, &&L_JUMP, &&L_LOOP, &&L_SPEND, &&L_JUMPIF, &&L_JUMPIFNOT,
        &&L_JUMPDATA, &&L_NOT, &&L_NEG, &&L_BITNOT, &&L_TYPEOF, &&L_CLONE, &&L_RESUME, &&L_INSTANCEOF, &&L_IN,
        &&L_CMP3, &&L_NEWARRAY, &&L_APPEND, &&L_NEWTABLE, &&L_TABLESET, &&L_CLOSURE, &&L_CLASS, &&L_CLASSMEMBER,
        &&L_CLASSEND, &&L_PREPMETHOD, &&L_PREPENV, &&L_PREPBASE, &&L_CALL, &&L_TAILCALL, &&L_RETURN, &&L_YIELD,
        &&L_THROW, &&L_PUSHTRAP, &&L_POPTRAP, &&L_FOREACH};
    static_assert(sizeof(labels) / sizeof(labels[0]) == OP_COUNT, "one label per opcode");

// pc is stored into the frame before each instruction, so error marks and a later return to this
// frame (which resumes at f->pc + 1) see the current instruction.
#define DISPATCH()                   \
    do {                             \
        f->pc = pc;                  \
        goto* labels[pc->op];        \
    } while (0)
#define NEXT()   \
    do {         \
        ++pc;    \
        DISPATCH(); \
    } while (0)

    SQ_LOAD_FRAME();
    pc = f->pc;

    for (;;) {
        // The try sits inside the endless loop, so after a caught error `continue` re-enters it
        // and dispatches at the handler.
        try {
            DISPATCH();

        L_MOVE:
            R[pc->a] = R[pc->b];
            NEXT();
        L_LOADK:
            R[pc->a] = K[pc->bc()];
            NEXT();
        L_LOADINT:
            // sbc is the signed operand, so negative integer constants need no constant-pool
            // entry.
            setInt(R[pc->a], pc->sbc());
            NEXT();
        L_LOADNULL:
            R[pc->a] = Value();
            NEXT();
        L_LOADBOOL:
            setBool(R[pc->a], pc->b != 0);
            NEXT();
        L_GETBOX:
            // Boxes the source register if it is not yet boxed, then copies out the value.
            R[pc->a] = boxed(R[pc->b], st);
            NEXT();
        L_SETBOX:
            boxed(R[pc->a], st) = R[pc->b];
            NEXT();
        L_NEWBOX: {
            // Always a new box, unlike GETBOX and SETBOX, so closures created earlier keep the old
            // one.
            Outer* o = new Outer(st);
            Value box(o);
            o->v = R[pc->b];
            R[pc->a] = std::move(box);
        }
            NEXT();
        L_GETOUTER:
            R[pc->a] = cl->outers[pc->b].as<Outer>()->v;
            NEXT();
        L_SETOUTER:
            cl->outers[pc->a].as<Outer>()->v = R[pc->b];
            NEXT();
        L_GETROOT:
            // closureRoot resolves the closure's root table for the script.
            R[pc->a] = closureRoot(cl);
            NEXT();
        L_GETBASE:
            R[pc->a] = cl->base;
            NEXT();
        L_GETENV:
            envGetCached(v, R, cl, K[pc->bc()], IC[pc->x], R[pc->a]);
            NEXT();
        L_SETENV: {
            const Value& key = K[pc->bc()];
            InlineCache& ic = IC[pc->x];
            // Fast paths write only fields or existing slots; a new name, a member or any other
            // `this` goes to envSet.
            if (R[0].t == OT_INSTANCE) {
                if (cachedSet(R[0].as<Instance>(), key, ic, R[pc->a])) NEXT();
            } else if (R[0].t == OT_TABLE) {
                Table* t = R[0].as<Table>();
                if (ic.table == t && t->slotHolds(ic.slot, key)) {
                    t->slots[(size_t)ic.slot].val = R[pc->a];
                    NEXT();
                }
                int32_t at = t->slotOf(key);
                if (at >= 0) {
                    ic.table = t;
                    ic.slot = at;
                    t->slots[(size_t)at].val = R[pc->a];
                    NEXT();
                }
            }
            envSet(v, R, cl, key, R[pc->a]);
            NEXT();
        }
        // The key is always a constant here. Tables use a raw find and instances the cache; misses
        // and other types use the general get, which handles delegates, metamethods and errors.
        L_GETFIELD: {
            const Value& obj = R[pc->b];
            const Value& key = K[pc->c];
            if (obj.t == OT_TABLE) {
                if (Value* r = obj.as<Table>()->find(key)) {
                    R[pc->a] = deref(*r);
                    NEXT();
                }
            } else if (obj.t == OT_INSTANCE) {
                if (cachedGet(obj.as<Instance>(), key, IC[pc->x], R[pc->a])) NEXT();
            }
            R[pc->a] = get(v, obj, key);
            NEXT();
        }
        L_GETINDEX: {
            const Value& obj = R[pc->b];
            const Value& key = SQ_RK(pc->c);
            // Only integer indexes within range take the fast path; anything else, including an
            // index out of range, goes to the general get.
            if (obj.t == OT_ARRAY && key.t == OT_INTEGER) {
                auto& items = obj.as<Array>()->items;
                if (key.i >= 0 && (size_t)key.i < items.size()) {
                    R[pc->a] = deref(items[(size_t)key.i]);
                    NEXT();
                }
            } else if (obj.t == OT_TABLE) {
                if (Value* r = obj.as<Table>()->find(key)) {
                    R[pc->a] = deref(*r);
                    NEXT();
                }
            }
            R[pc->a] = get(v, obj, key);
            NEXT();
        }
        L_SETINDEX: {
            const Value& obj = R[pc->a];
            const Value& key = SQ_RK(pc->b);
            const Value& val = SQ_RK(pc->c);
            if (obj.t == OT_ARRAY && key.t == OT_INTEGER) {
                auto& items = obj.as<Array>()->items;
                if (key.i >= 0 && (size_t)key.i < items.size()) {
                    items[(size_t)key.i] = val;
                    NEXT();
                }
            } else if (obj.t == OT_INSTANCE && (pc->b & kConst)) {
                if (cachedSet(obj.as<Instance>(), key, IC[pc->x], val)) NEXT();
            }
            set(v, obj, key, val);
            NEXT();
        }
        L_NEWSLOT:
            // Bit 0 of x is passed to newSlot as its last argument.
            newSlot(v, R[pc->a], SQ_RK(pc->b), SQ_RK(pc->c), pc->x & 1);
            NEXT();
        L_DELETE:
            R[pc->a] = deleteSlot(v, R[pc->b], SQ_RK(pc->c));
            NEXT();
        L_ARITH: {
            const Value& x = SQ_RK(pc->b);
            const Value& y = SQ_RK(pc->c);
            // Integers compute in 32 bits with wraparound through unsigned arithmetic. Division
            // and modulo by zero go to the general arith.
            if (x.t == OT_INTEGER && y.t == OT_INTEGER) {
                uint32_t ux = (uint32_t)x.i, uy = (uint32_t)y.i;
                uint32_t r;
                switch (pc->op) {
                case OP_ADD: r = ux + uy; break;
                case OP_SUB: r = ux - uy; break;
                case OP_MUL: r = ux * uy; break;
                case OP_DIV:
                    if (uy == 0) goto arithGeneral;
                    // Dividing by -1 is done as negation because INT_MIN / -1 overflows:
                    // -2147483648 / -1 yields -2147483648, and any value % -1 yields 0.
                    r = y.i == -1 ? 0u - ux : (uint32_t)(x.i / y.i);
                    break;
                case OP_MOD:
                    if (uy == 0) goto arithGeneral;
                    r = y.i == -1 ? 0u : (uint32_t)(x.i % y.i);
                    break;
                // Shift counts use only their low five bits, so a shift by 33 acts as a shift by
                // 1. SHR keeps the sign, while USHR shifts in zeros: -8 >>> 1 gives 0x7FFFFFFC.
                case OP_SHL: r = ux << (uy & 31u); break;
                case OP_SHR: r = (uint32_t)(x.i >> (uy & 31u)); break;
                case OP_USHR: r = ux >> (uy & 31u); break;
                case OP_BAND: r = ux & uy; break;
                case OP_BOR: r = ux | uy; break;
                default: r = ux ^ uy; break;
                }
                setInt(R[pc->a], (SQInteger)r);
                NEXT();
            }
        arithGeneral:
            R[pc->a] = arith(v, kArithOps[pc->op - OP_ADD], x, y);
            NEXT();
        }
        L_COMPARE: {
            const Value& x = SQ_RK(pc->b);
            const Value& y = SQ_RK(pc->c);
            // The six comparison opcodes start at OP_EQ, and their order must match the kind codes
            // of compareInts.
            bool r = compareValues(v, (uint8_t)(pc->op - OP_EQ), x, y);
            setBool(R[pc->a], r);
            NEXT();
        }
        L_INC: {
            Value& x = R[pc->a];
            // The delta is a signed byte in x (-128..127). Integers wrap in 32 bits; any other
            // type goes through arith Add, which may call metamethods.
            SQInteger delta = (SQInteger)(int8_t)pc->x;
            if (x.t == OT_INTEGER) {
                x.bits = (uint32_t)x.i + (uint32_t)delta;
            } else {
                x = arith(v, Op::Add, x, Value::integer(delta));
            }
            NEXT();
        }
        L_CMPJUMP: {
            const Value& x = SQ_RK(pc->a);
            const Value& y = SQ_RK(pc->b);
            uint8_t kind = pc->x & 7;
            // A two-word instruction: the following word carries the jump target. The comparison
            // kind sits in the low three bits of x, and kNegate inverts the result. When the jump
            // is not taken, both words are skipped.
            bool r = x.t == OT_INTEGER && y.t == OT_INTEGER ? compareInts(kind, x.i, y.i) : compareValues(v, kind, x, y);
            if (r != ((pc->x & kNegate) != 0)) {
                pc = code + pc[1].bc();
            } else {
                pc += 2;
            }
            DISPATCH();
        }
        L_JUMP:
            pc = code + pc->bc();
            DISPATCH();
        L_LOOP:
            // spend runs on each backward jump, so every pass of a loop body calls it.
            spend(v);
            pc = code + pc->bc();
            DISPATCH();
        L_SPEND:
            spend(v);
            NEXT();
        // Same two-word form as CMPJUMP: the target sits in the next word, which is skipped when
        // there is no jump.
        L_JUMPIF:
            if (truthy(R[pc->a])) {
                pc = code + pc[1].bc();
            } else {
                pc += 2;
            }
            DISPATCH();
        L_JUMPIFNOT:
            if (!truthy(R[pc->a])) {
                pc = code + pc[1].bc();
            } else {
                pc += 2;
            }
            DISPATCH();
        L_JUMPDATA:
            // It holds a target for the instruction before it and is normally skipped; executed
            // directly, it does nothing.
            NEXT();
        L_NOT:
            setBool(R[pc->a], !truthy(R[pc->b]));
            NEXT();
        L_NEG: {
            const Value& x = R[pc->b];
            if (x.t == OT_INTEGER) {
                // Negation wraps, so -(-2147483648) stays -2147483648.
                setInt(R[pc->a], (SQInteger)(0u - (uint32_t)x.i));
            } else if (x.t == OT_FLOAT) {
                R[pc->a] = Value::number(-x.f);
            } else {
                Value m = getMeta(x, MM_UNM);
                if (m.isNull()) raisef(v, "attempt to negate a %s", typeName(x));
                R[pc->a] = callMeta(v, m, x, nullptr, 0);
            }
            NEXT();
        }
        L_BITNOT: {
            const Value& x = R[pc->b];
            if (x.t != OT_INTEGER) raisef(v, "attempt to perform a bitwise op on a %s", typeName(x));
            setInt(R[pc->a], ~x.i);
            NEXT();
        }
        L_TYPEOF:
            R[pc->a] = typeOf(v, R[pc->b]);
            NEXT();
        L_CLONE:
            R[pc->a] = cloneValue(v, R[pc->b]);
            NEXT();
        L_RESUME: {
            const Value& g = R[pc->b];
            if (g.t != OT_GENERATOR)
                raisef(v, "trying to resume a '%s',only genenerator can be resumed", typeName(g));
            // Resuming runs the generator in a nested run; its value or error returns here.
            Value r = resumeGenerator(v, g.as<Generator>());
            R[pc->a] = std::move(r);
        }
            NEXT();
        L_INSTANCEOF: {
            const Value& x = R[pc->b];
            const Value& c = R[pc->c];
            if (c.t != OT_CLASS) raisef(v, "cannot apply instanceof between a %s and a %s", typeName(c), typeName(x));
            setBool(R[pc->a], instanceOf(x, c));
            NEXT();
        }
        L_IN:
            // The key comes from b and the container from c.
            setBool(R[pc->a], contains(R[pc->c], R[pc->b]));
            NEXT();
        L_CMP3: {
            const Value& x = R[pc->b];
            const Value& y = R[pc->c];
            Value m;
            // _cmp is consulted only when both operands are instances or both are tables;
            // everything else goes through compare.
            if (x.t == y.t && (x.t == OT_INSTANCE || x.t == OT_TABLE)) m = getMeta(x, MM_CMP);
            if (!m.isNull()) {
                Value r = callMeta(v, m, x, &y, 1);
                R[pc->a] = std::move(r);
            } else {
                SQInteger r = compare(v, x, y);
                setInt(R[pc->a], r);
            }
        }
            NEXT();
        L_NEWARRAY: {
            Value a = newArray(v);
            // Only capacity is reserved; the array stays empty until APPEND fills it.
            a.as<Array>()->items.reserve(pc->b);
            R[pc->a] = std::move(a);
        }
            NEXT();
        L_APPEND:
            R[pc->a].as<Array>()->items.push_back(SQ_RK(pc->b));
            NEXT();
        L_NEWTABLE: {
            Value t = newTable(v);
            if (pc->b) t.as<Table>()->reserve(pc->b);
            R[pc->a] = std::move(t);
        }
            NEXT();
        L_TABLESET: {
            const Value& key = SQ_RK(pc->b);
            // Table constructors reject a null key; other keys go into the table raw.
            if (key.isNull()) raisef(v, "null cannot be used as index");
            R[pc->a].as<Table>()->set(key, SQ_RK(pc->c));
            NEXT();
        }
        L_CLOSURE: {
            Proto* np = cl->proto->unit->protos[pc->b].get();
            Value c = makeClosure(v, np, cl->unit, f);
            // Defaults are copied from ndefaults consecutive registers starting at c; kNone means
            // the function has none.
            if (pc->c != kNone) {
                Closure* nc = c.as<Closure>();
                for (int32_t i = 0; i < np->ndefaults; ++i) nc->defaults.push_back(R[pc->c + i]);
            }
            R[pc->a] = std::move(c);
        }
            NEXT();
        L_CLASS: {
            Value base;
            if (pc->b != kNone) {
                base = R[pc->b];
                if (base.t != OT_CLASS) raisef(v, "trying to inherit from a %s", typeName(base));
            }
            Value c = newClass(v, base);
            // Attributes given by register c are stored on the class as they are.
            if (pc->c != kNone) c.as<Class>()->attributes = R[pc->c];
            R[pc->a] = std::move(c);
        }
            NEXT();
        L_CLASSMEMBER:
            addClassMember(v, R[pc->a], &R[pc->b], pc->x);
            NEXT();
        L_CLASSEND: {
            // The base class's _inherited receives the finished class as `this` and its
            // attributes, or null when there are none.
            if (pc->b != kNone && R[pc->b].t == OT_CLASS) {
                Value inh = R[pc->b].as<Class>()->meta[MM_INHERITED];
                Value attrs = pc->c != kNone ? R[pc->c] : Value();
                if (!inh.isNull()) callMeta(v, inh, R[pc->a], &attrs, 1);
            }
            NEXT();
        }
        L_PREPMETHOD: {
            // Call layout: the method goes to R[a] and `this` is already in R[a+1]. The key is a
            // constant when b is set, otherwise register c.
            const Value& obj = R[pc->a + 1];
            const Value& key = pc->b != kNone ? K[pc->b] : R[pc->c];
            if (obj.t == OT_TABLE) {
                if (Value* r = obj.as<Table>()->find(key)) {
                    R[pc->a] = deref(*r);
                    NEXT();
                }
            } else if (obj.t == OT_INSTANCE && pc->b != kNone) {
                if (cachedGet(obj.as<Instance>(), key, IC[pc->x], R[pc->a])) NEXT();
            } else if ((obj.t == OT_ARRAY || obj.t == OT_STRING) && key.t == OT_STRING) {
                // A name on an array or a string is a method of its default delegate.
                Table* d = (obj.t == OT_ARRAY ? st->arrayDelegate : st->stringDelegate).as<Table>();
                if (cachedSlot(d, key, IC[pc->x], R[pc->a])) NEXT();
            }
            // Every other case, including names missing from tables or caches, goes through the
            // general get.
            R[pc->a] = get(v, obj, key);
            NEXT();
        }
        L_PREPENV:
            envGetCached(v, R, cl, K[pc->bc()], IC[pc->x], R[pc->a]);
            // The function is found as a free name and is called with the current `this`.
            R[pc->a + 1] = R[0];
            NEXT();
        L_PREPBASE: {
            // The base class's member is called with the current `this`, not with the base class.
            R[pc->a + 1] = R[0];
            const Value& key = pc->b != kNone ? K[pc->b] : R[pc->c];
            R[pc->a] = get(v, cl->base, key);
            NEXT();
        }
        L_CALL:
        doCall: {
            // Layout: the function in R[a], `this` in R[a+1], nargs arguments after it; the result
            // goes to register c.
            int32_t a = pc->a, nargs = pc->b;
            Value& fn = R[a];
            if (fn.t == OT_CLOSURE) {
                Closure* ncl = fn.as<Closure>();
                Proto* np = ncl->proto;
                if (!ncl->unit) raisef(v, "attempt to call a released closure");
                checkArgs(v, np, nargs);
                // Calling a generator function only builds the generator object; its body runs on
                // resume.
                if (np->generator) {
                    {
                        Value g = makeGenerator(v, ncl, R[a + 1], &R[a + 2], nargs);
                        R[pc->c] = std::move(g);
                    }
                    NEXT();
                }
                // Script calls push a frame and continue in this loop, with no nested C++ call;
                // the result comes back through L_RETURN.
                f = pushCall(v, f, ncl, a, nargs, pc->c, false);
                SQ_LOAD_FRAME();
                pc = code;
                DISPATCH();
            }
            if (fn.t == OT_CLASS) {
                // A constructor written in script runs as a frame of this
                // run; the call's result is the instance, kept below it.
                Class* c = fn.as<Class>();
                const Value* ctor = c->members.as<Table>()->find(st->sConstructor);
                if (ctor && ctor->t == OT_CLOSURE && !ctor->as<Closure>()->proto->generator &&
                    ctor->as<Closure>()->unit && ctor->as<Closure>()->env.isNull()) {
                    Closure* ncl = ctor->as<Closure>();
                    checkArgs(v, ncl->proto, nargs);
                    {
                        // The instance is placed both in R[a], where it becomes the callee's R[-1]
                        // and survives the call, and in R[a+1] as `this`. The constructing flag
                        // makes RETURN deliver it instead of the constructor's result.
                        Value inst = newInstance(v, fn);
                        R[a + 1] = inst;
                        R[a] = std::move(inst);
                    }
                    f = pushCall(v, f, ncl, a, nargs, pc->c, true);
                    SQ_LOAD_FRAME();
                    pc = code;
                    DISPATCH();
                }
            }
            {
                // Natives, other callables and classes whose constructor does not qualify go
                // through a nested call. The argument registers are cleared before the result is
                // stored, so a result register inside that range keeps the result.
                Value r = call(v, fn, R[a + 1], &R[a + 2], nargs);
                for (int32_t i = a + 1; i <= a + 1 + nargs; ++i) R[i] = Value();
                R[pc->c] = std::move(r);
            }
            NEXT();
        }
        L_TAILCALL: {
            int32_t a = pc->a, nargs = pc->b;
            Value& fn = R[a];
            // Generator callees, released closures and constructor frames fall back to a plain
            // call; a constructor frame's R[-1] holds the instance, which this path would
            // overwrite.
            if (fn.t == OT_CLOSURE && !fn.as<Closure>()->proto->generator && fn.as<Closure>()->unit &&
                !f->constructing) {
                Closure* ncl = fn.as<Closure>();
                Proto* np = ncl->proto;
                checkArgs(v, np, nargs);
                spend(v);
                if (f->base + np->frameSize > v->stackLimit) raisef(v, "stack overflow");
                // The frame is reused and the depth does not grow. `this` and the arguments move
                // down to R[0..nargs], registers above them are cleared up to the old top, and the
                // frame's traps are dropped.
                R[-1] = fn;  // keeps the callee alive in place of the caller
                for (int32_t i = 0; i <= nargs; ++i) R[i] = std::move(R[a + 1 + i]);
                int32_t oldTop = f->top;
                for (int32_t i = f->base + nargs + 1; i < oldTop; ++i) v->stack[i] = Value();
                popTraps(v, f);
                if (f->gen) endGenerator(f);  // the generator ends here; its frame goes on as a plain call
                f->fn = ncl;
                f->top = f->base + np->frameSize;
                f->pc = np->code.data();
                // As in pushCall, top covers the larger of the old and new frame while entry code
                // runs.
                v->top = std::max(f->top, oldTop);
                SQ_LOAD_FRAME();
                enterClosure(v, ncl, R, nargs, np->frameSize);
                v->top = f->top;
                pc = code;
                DISPATCH();
            }
            // Anything else is a plain call; the RETURN after this returns its result.
            goto doCall;
        }
        L_RETURN:
            // b says whether the return carries a value; without one the result is null.
            if (pc->b) {
                retValue = R[pc->a];
            } else {
                retValue = Value();
            }
        {
            popTraps(v, f);
            // Returning from the frame this run started ends the run; its value goes back to
            // whoever called run.
            if (f == entry) {
                popFrame(v, f);
                v->top = entryTop;
                Value out = std::move(retValue);
                return out;
            }
            Frame* caller = f->prev;
            int32_t dst = f->ret;
            // A script constructor's result is the instance kept in R[-1].
            if (f->constructing) retValue = R[-1];
            popFrame(v, f);
            f = caller;
            v->top = f->top;
            SQ_LOAD_FRAME();
            // The store comes after popFrame, which nulls from the callee slot (caller register a)
            // upward, so a destination at or above a would otherwise be wiped.
            R[dst] = std::move(retValue);
            // The caller's saved pc still points at its CALL, so execution resumes at the
            // instruction after it.
            pc = f->pc + 1;
            DISPATCH();
        }
        L_YIELD: {
            Generator* g = f->gen;
            // Only the entry frame of a run that belongs to a generator may yield, since the
            // suspended state has to fit in the generator alone.
            if (!g || f != entry) raisef(v, "cannot yield outside a generator");
            Value out = pc->b ? R[pc->a] : Value();
            // The resume point, registers and traps are saved. Traps are popped from the top and
            // inserted at the front, so they keep their original bottom-to-top order, with targets
            // stored as offsets.
            g->pcOffset = (int32_t)(pc + 1 - code);
            int32_t n = f->top - f->base;
            g->regs.resize((size_t)n);
            for (int32_t i = 0; i < n; ++i) g->regs[(size_t)i] = std::move(R[i]);
            g->traps.clear();
            while (!v->trapStack.empty() && v->trapStack.back().frame == f) {
                const Trap& t = v->trapStack.back();
                g->traps.insert(g->traps.begin(), SavedTrap{(int32_t)(t.target - code), t.slot});
                v->trapStack.pop_back();
            }
            g->status = Generator::Suspended;
            // Unlinking the generator first keeps popFrame from marking it dead.
            f->gen = nullptr;
            popFrame(v, f);
            v->top = entryTop;
            return out;
        }
        L_THROW:
            // raise throws, so control continues in the catch below and never at the next
            // instruction.
            raise(v, R[pc->a]);
        L_PUSHTRAP:
            // The trap records the frame, the handler's address, the register that receives the
            // error and the current stack base.
            v->trapStack.push_back(Trap{f, code + pc->bc(), pc->a, v->stackBase});
            NEXT();
        L_POPTRAP:
            // b is the number of traps to remove, for example when leaving nested try blocks at
            // once.
            for (int i = 0; i < pc->b; ++i) v->trapStack.pop_back();
            NEXT();
        L_FOREACH:
            // Two-word form: the next word holds the exit target. A pass skips both words into the
            // body.
            if (foreachStep(v, R, *pc)) {
                pc += 2;
            } else {
                pc = code + pc[1].bc();
            }
            DISPATCH();
        } catch (ScriptError& e) {
            // A try block of this run catches it, unless the machine has stopped.
            if (v->trapStack.size() > entryTraps && st->halt == Halt::None) {
                Trap t = v->trapStack.back();
                v->trapStack.pop_back();
                while (v->frame != t.frame) popFrame(v, v->frame);
                f = t.frame;
                v->top = f->top;
                v->stackBase = t.stackBase;
                SQ_LOAD_FRAME();
                R[t.slot] = e.value;
                pc = t.target;
                continue;
            }
            // With no handler in this run, every frame of the run is popped and the error passes
            // to the enclosing run or the host.
            unwind(v, entry, entryTraps, entryStackBase);
            throw;
        } catch (...) {
            // Exceptions other than script errors are never caught by traps, but still unwind this
            // run.
            unwind(v, entry, entryTraps, entryStackBase);
            throw;
        }
    }
}

void unwind(HSQUIRRELVM v, Frame* entry, size_t entryTraps, int32_t entryStackBase)
{
    // Trims the trap stack to its size at entry, pops frames down to and including the entry
    // frame, and restores top and stack base as they were before the run.
    v->trapStack.resize(entryTraps);
    for (;;) {
        Frame* f = v->frame;
        popFrame(v, f);
        if (f == entry) break;
    }
    v->top = entry->base - 1;
    v->stackBase = entryStackBase;
}

}  // namespace sq
