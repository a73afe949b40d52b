// Value operations: indexing, slots, arithmetic, comparison, conversion.
#include "vm.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace sq {

namespace {

// Gives the operator's symbol for arith's error message.
const char* opSymbol(Op op)
{
    switch (op) {
    case Op::Add: return "+";
    case Op::Sub: return "-";
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::Mod: return "%";
    case Op::Shl: return "<<";
    case Op::Shr: return ">>";
    case Op::Ushr: return ">>>";
    case Op::BAnd: return "&";
    case Op::BOr: return "|";
    case Op::BXor: return "^";
    default: return "?";
    }
}

// MM_COUNT marks "no metamethod"; the shift and bitwise operators have none.
Meta opMeta(Op op)
{
    switch (op) {
    case Op::Add: return MM_ADD;
    case Op::Sub: return MM_SUB;
    case Op::Mul: return MM_MUL;
    case Op::Div: return MM_DIV;
    case Op::Mod: return MM_MODULO;
    default: return MM_COUNT;
    }
}

// A key as error messages name it: strings and numbers by value, anything
// else by its type.
std::string keyText(const Value& key)
{
    if (key.t == OT_STRING || key.isNumber()) return plainString(key);
    return typeName(key);
}

// Raises and never returns, so get, set and deleteSlot can end in it.
[[noreturn]] void missingIndex(HSQUIRRELVM v, const Value& key)
{
    raisef(v, "the index '%s' does not exist", keyText(key).c_str());
}

// Starts at start itself, not at the object that owns it, and follows each table's delegate until
// it meets a non-table. The cap of 1000 steps turns a delegate cycle into "not found". Returns the
// slot itself, so callers read it in place.
Value* findInDelegates(const Value& start, const Value& key)
{
    Value d = start;
    for (int guard = 0; d.t == OT_TABLE && guard < 1000; ++guard) {
        if (Value* r = d.as<Table>()->find(key)) return r;
        d = d.as<Table>()->delegate;
    }
    return nullptr;
}

// Integers, floats and bools share one delegate, as do script and native closures. A type without
// a delegate gets a static null, which stays valid as the returned reference.
const Value& defaultDelegate(State* st, SQObjectType t)
{
    switch (t) {
    case OT_INTEGER: case OT_FLOAT: case OT_BOOL: return st->numberDelegate;
    case OT_STRING: return st->stringDelegate;
    case OT_TABLE: return st->tableDelegate;
    case OT_ARRAY: return st->arrayDelegate;
    case OT_CLOSURE: case OT_NATIVECLOSURE: return st->closureDelegate;
    case OT_CLASS: return st->classDelegate;
    case OT_INSTANCE: return st->instanceDelegate;
    case OT_GENERATOR: return st->generatorDelegate;
    case OT_THREAD: return st->threadDelegate;
    case OT_WEAKREF: return st->weakrefDelegate;
    default: {
        static const Value none;
        return none;
    }
    }
}

// Raises v->quiet for as long as it lives. The destructor also runs when an error unwinds through
// tryMeta, so the count is always restored.
struct QuietScope {
    HSQUIRRELVM v;
    explicit QuietScope(HSQUIRRELVM vm) : v(vm) { ++v->quiet; }
    ~QuietScope() { --v->quiet; }
};

// Calls a metamethod without reporting its errors; false with the thrown
// value in err when it fails.
bool tryMeta(HSQUIRRELVM v, const Value& fn, const Value& obj, const Value* args, int32_t n, Value& out, Value& err)
{
    QuietScope q(v);
    // Only ScriptError is caught; other exceptions pass through with the count restored.
    try {
        out = call(v, fn, obj, args, n);
        return true;
    } catch (ScriptError& e) {
        err = e.value;
        return false;
    }
}

// Calls a _get metamethod; a thrown null means "no such member".
bool metaGet(HSQUIRRELVM v, const Value& fn, const Value& obj, const Value& key, Value& out)
{
    Value err;
    if (tryMeta(v, fn, obj, &key, 1, out, err)) return true;
    // A null thrown from _get lets the caller report the missing member in its own way; any other
    // thrown value is raised again.
    if (err.isNull()) return false;
    raise(v, err);
}

// Calls a _set metamethod; a thrown null means "no such member".
void metaSet(HSQUIRRELVM v, const Value& fn, const Value& obj, const Value& key, const Value& val)
{
    Value args[2] = {key, val};
    Value out, err;
    if (tryMeta(v, fn, obj, args, 2, out, err)) return;
    if (err.isNull()) missingIndex(v, key);
    raise(v, err);
}

// Floats are accepted as indices through floatToInt; any other type is not an integer index.
bool getInt(const Value& key, SQInteger& n)
{
    if (key.t == OT_INTEGER) {
        n = key.i;
        return true;
    }
    if (key.t == OT_FLOAT) {
        n = floatToInt(key.f);
        return true;
    }
    return false;
}

}  // namespace

// Runs the metamethod quietly, as tryMeta does, but raises its error again, so a failing
// metamethod still fails the caller.
Value callMeta(HSQUIRRELVM v, const Value& fn, const Value& self, const Value* args, int32_t n)
{
    Value out, err;
    if (!tryMeta(v, fn, self, args, n, out, err)) raise(v, err);
    return out;
}

void raisef(HSQUIRRELVM v, const char* fmt, ...)
{
    // Messages longer than the buffer are cut short by vsnprintf.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    raise(v, str(v->st, buf));
}

// Instances read the metamethod array their class keeps. A table looks the name up only in its
// delegate chain, starting at the delegate, so a "_get" slot in the table itself is not a
// metamethod.
Value getMeta(const Value& obj, Meta m)
{
    switch (obj.t) {
    case OT_INSTANCE: return obj.as<Instance>()->klass()->meta[m];
    case OT_TABLE: {
        const Value& d = obj.as<Table>()->delegate;
        if (d.isNull()) return Value();
        Value* r = findInDelegates(d, obj.o->st->metaNames[m]);
        return r ? *r : Value();
    }
    default: return Value();
    }
}

// Stops at the first hit. It checks the object's own storage first, then, when useDelegate is set,
// delegates and metamethods, and then the built-in delegate of the type. With useDelegate false,
// only own storage counts.
bool tryGet(HSQUIRRELVM v, const Value& obj, const Value& key, Value& out, bool useDelegate)
{
    State* st = v->st;
    switch (obj.t) {
    case OT_TABLE: {
        Table* t = obj.as<Table>();
        if (Value* r = t->find(key)) {
            out = deref(*r);
            return true;
        }
        if (!useDelegate) return false;
        // A table with no delegate goes on below, to the built-in table delegate.
        if (t->delegate.isNull()) break;
        if (Value* r = findInDelegates(t->delegate, key)) {
            out = deref(*r);
            return true;
        }
        // The default methods come before the delegate's _get.
        if (Value* r = st->tableDelegate.as<Table>()->find(key)) {
            out = *r;
            return true;
        }
        Value g = getMeta(obj, MM_GET);
        return !g.isNull() && metaGet(v, g, obj, key, out);
    }
    case OT_ARRAY: {
        SQInteger n;
        if (getInt(key, n)) {
            auto& items = obj.as<Array>()->items;
            // Array indices do not count from the end: -1 and anything past the last item are not
            // found.
            if (n < 0 || (size_t)n >= items.size()) return false;
            out = deref(items[(size_t)n]);
            return true;
        }
        // A non-numeric key goes on to the built-in array delegate.
        break;
    }
    case OT_STRING: {
        SQInteger n;
        if (getInt(key, n)) {
            String* s = obj.as<String>();
            // Negative indices count from the end: on "abc", -1 becomes 2 and gives 99, the code
            // of 'c'. Bytes are sign-extended as character constants are.
            if (n < 0) n += s->len;
            if (n < 0 || n >= s->len) return false;
            out = Value::integer((SQInteger)(signed char)s->chars()[n]);
            return true;
        }
        break;
    }
    case OT_INSTANCE: {
        Instance* in = obj.as<Instance>();
        Class* c = in->klass();
        // A field name maps to its slot in the instance. An index past this instance's fields is
        // skipped, and the name is then looked up among the class members.
        if (Value* idx = c->fieldIndex.as<Table>()->find(key)) {
            if ((size_t)idx->i < in->fields.size()) {
                out = deref(in->fields[(size_t)idx->i]);
                return true;
            }
        }
        if (Value* r = c->members.as<Table>()->find(key)) {
            out = deref(*r);
            return true;
        }
        if (!useDelegate) return false;
        // When _get throws null, the search goes on to the built-in instance delegate.
        if (!c->meta[MM_GET].isNull() && metaGet(v, c->meta[MM_GET], obj, key, out)) return true;
        break;
    }
    case OT_CLASS: {
        Class* c = obj.as<Class>();
        if (Value* r = c->members.as<Table>()->find(key)) {
            out = deref(*r);
            return true;
        }
        break;
    }
    // Weak references see only their built-in delegate.
    case OT_WEAKREF: break;
    default: break;
    }
    if (!useDelegate) return false;
    const Value& d = defaultDelegate(st, obj.t);
    if (d.t != OT_TABLE) return false;
    if (Value* r = d.as<Table>()->find(key)) {
        out = deref(*r);
        return true;
    }
    return false;
}

Value get(HSQUIRRELVM v, const Value& obj, const Value& key)
{
    Value out;
    if (tryGet(v, obj, key, out)) return out;
    missingIndex(v, key);
}

// Assigns only where a slot already exists; creating a slot is newSlot's work.
void set(HSQUIRRELVM v, const Value& obj, const Value& key, const Value& val)
{
    switch (obj.t) {
    case OT_TABLE: {
        if (key.isNull()) return;  // never a slot: assigning it does nothing
        Table* t = obj.as<Table>();
        // An existing key is overwritten without consulting _set. Only a missing key goes to the
        // delegates' _set.
        if (Value* r = t->find(key)) {
            *r = val;
            return;
        }
        Value s = getMeta(obj, MM_SET);
        if (!s.isNull()) {
            metaSet(v, s, obj, key, val);
            return;
        }
        missingIndex(v, key);
    }
    case OT_ARRAY: {
        SQInteger n;
        // Arrays never grow here: the index must be numeric and within the items.
        if (!getInt(key, n)) raisef(v, "indexing array with %s", typeName(key));
        auto& items = obj.as<Array>()->items;
        if (n < 0 || (size_t)n >= items.size()) missingIndex(v, key);
        items[(size_t)n] = val;
        return;
    }
    case OT_INSTANCE: {
        Instance* in = obj.as<Instance>();
        Class* c = in->klass();
        // Only fields can be assigned on an instance. Other names go to _set or fail as missing.
        if (Value* idx = c->fieldIndex.as<Table>()->find(key)) {
            if ((size_t)idx->i < in->fields.size()) {
                in->fields[(size_t)idx->i] = val;
                return;
            }
        }
        if (!c->meta[MM_SET].isNull()) {
            metaSet(v, c->meta[MM_SET], obj, key, val);
            return;
        }
        missingIndex(v, key);
    }
    // Classes and every other type reject plain assignment.
    default: raisef(v, "trying to set '%s'", typeName(obj));
    }
}

// Compares object identity, so the key matches only when it is the very string object stored as
// the metamethod's name.
static bool isMetaName(State* st, const Value& key, int& which)
{
    for (int m = 0; m < MM_COUNT; ++m)
        if (st->metaNames[m].o == key.o) {
            which = m;
            return true;
        }
    return false;
}

// Returns false only for a new field on a locked class. Every accepted call bumps version, so
// caches that check it see the change.
bool classAddMember(HSQUIRRELVM v, Class* c, const Value& key, const Value& val, bool isStatic)
{
    Table* members = c->members.as<Table>();
    Table* fields = c->fieldIndex.as<Table>();
    bool isFunction = val.t == OT_CLOSURE || val.t == OT_NATIVECLOSURE;
    // Instances already made have their field layout: only methods and
    // static members may come after the first one.
    if (c->locked && !isFunction && !isStatic) return false;
    ++c->version;
    // A script method with no base yet takes this class's base for `base` lookups; a closure that
    // already has one keeps it.
    if (isFunction && val.t == OT_CLOSURE && val.as<Closure>()->base.isNull())
        val.as<Closure>()->base = c->base.isNull() ? Value() : c->base;
    if (Value* field = fields->find(key)) {  // a field keeps being one: this is its new default
        // This path returns before the metamethod check below, so meta is not updated for a name
        // that is already a field.
        c->fieldDefaults[(size_t)field->i] = val;
        members->set(key, val);
        return true;
    }
    // A new field gets the next index: with two fields already, it becomes field 2, with val as
    // its default.
    if (!isFunction && !isStatic) {
        fields->set(key, Value::integer((SQInteger)c->fieldDefaults.size()));
        c->fieldDefaults.push_back(val);
    }
    members->set(key, val);
    int m;
    // Only string keys can name metamethods; setting one here makes every later lookup through
    // meta find it.
    if (key.t == OT_STRING && isMetaName(v->st, key, m)) c->meta[m] = val;
    return true;
}

void newSlot(HSQUIRRELVM v, const Value& obj, const Value& key, const Value& val, bool isStatic)
{
    // Null never becomes a key, unlike in set, which ignores it silently.
    if (key.isNull()) raisef(v, "null cannot be used as index");
    switch (obj.t) {
    case OT_TABLE: {
        Table* t = obj.as<Table>();
        // _newslot is consulted only for a key the table lacks, and only when the table has a
        // delegate; existing keys are overwritten in place.
        if (!t->find(key) && !t->delegate.isNull()) {
            Value ns = getMeta(obj, MM_NEWSLOT);
            if (!ns.isNull()) {
                Value args[2] = {key, val};
                callMeta(v, ns, obj, args, 2);
                return;
            }
        }
        t->set(key, val);
        return;
    }
    case OT_CLASS: {
        Class* c = obj.as<Class>();
        // isStatic lets a static member through even on a locked class.
        if (!classAddMember(v, c, key, val, isStatic))
            raisef(v, "trying to modify a class that has already been instantiated");
        return;
    }
    case OT_INSTANCE: {
        // An instance has no slots of its own to add, so only a _newslot metamethod can take the
        // key.
        Value ns = getMeta(obj, MM_NEWSLOT);
        if (ns.isNull()) raisef(v, "class instances do not support the new slot operator");
        Value args[2] = {key, val};
        callMeta(v, ns, obj, args, 2);
        return;
    }
    default: raisef(v, "indexing %s with %s", typeName(obj), typeName(key));
    }
}

// Returns the removed value, or whatever _delslot returns.
Value deleteSlot(HSQUIRRELVM v, const Value& obj, const Value& key)
{
    if (obj.t == OT_TABLE) {
        // A delegate's _delslot takes every delete, of present keys too.
        Value ds = getMeta(obj, MM_DELSLOT);
        if (!ds.isNull()) return callMeta(v, ds, obj, &key, 1);
        Table* t = obj.as<Table>();
        if (Value* r = t->find(key)) {
            Value old = *r;
            t->remove(key);
            return old;
        }
        // Deleting a missing key is an error, not a no-op.
        missingIndex(v, key);
    }
    if (obj.t == OT_INSTANCE) {
        Value ds = getMeta(obj, MM_DELSLOT);
        if (!ds.isNull()) return callMeta(v, ds, obj, &key, 1);
        raisef(v, "cannot delete a slot from instance");
    }
    raisef(v, "attempt to delete a slot from a %s", typeName(obj));
}

// "%g" keeps six significant digits: 3.14159265 prints as "3.14159" and 1e20 as "1e+20".
std::string formatFloat(SQFloat f)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%g", (double)f);
    return buf;
}

std::string plainString(const Value& x)
{
    char buf[96];
    switch (x.t) {
    case OT_STRING: return std::string(x.as<String>()->view());
    // Integers print through an int cast with "%d". Objects other than strings and scalars print
    // their type name and address.
    case OT_INTEGER: snprintf(buf, sizeof buf, "%d", (int)x.i); return buf;
    case OT_FLOAT: return formatFloat(x.f);
    case OT_BOOL: return x.b ? "true" : "false";
    case OT_NULL: snprintf(buf, sizeof buf, "(null : 0x%p)", (void*)nullptr); return buf;
    default: snprintf(buf, sizeof buf, "(%s : 0x%p)", typeName(x), x.p); return buf;
    }
}

// Only instances and tables can supply their text through _tostring. Every other value, and any
// override that returns a non-string, gets plainString.
Value toString(HSQUIRRELVM v, const Value& x)
{
    if (x.t == OT_STRING) return x;
    if (x.t == OT_INSTANCE || x.t == OT_TABLE) {
        Value m = getMeta(x, MM_TOSTRING);
        if (!m.isNull()) {
            // A result that is not a string is ignored.
            Value r = callMeta(v, m, x, nullptr, 0);
            if (r.t == OT_STRING) return r;
        }
    }
    return str(v->st, plainString(x));
}

// Appends x as tostring would give it; scalars need no string object.
static void appendText(HSQUIRRELVM v, std::string& out, const Value& x)
{
    // Strings and scalars are appended directly; other objects go through toString, so _tostring
    // applies to them.
    switch (x.t) {
    case OT_STRING: out.append(x.as<String>()->view()); return;
    case OT_INTEGER: {  // as "%d" gives it, without going through printf
        char buf[16];
        // to_chars writes no terminator, so the end pointer it returns gives the length.
        out.append(buf, std::to_chars(buf, buf + sizeof buf, x.i).ptr);
        return;
    }
    case OT_FLOAT: case OT_BOOL: case OT_NULL: out += plainString(x); return;
    default: out.append(toString(v, x).as<String>()->view());
    }
}

// A _typeof result is returned as it is, whatever its type.
Value typeOf(HSQUIRRELVM v, const Value& x)
{
    if (x.t == OT_INSTANCE || x.t == OT_TABLE) {
        Value m = getMeta(x, MM_TYPEOF);
        if (!m.isNull()) return callMeta(v, m, x, nullptr, 0);
    }
    return str(v->st, typeName(x));
}

// An operand as comparison errors show it: floats with 14 digits.
static std::string cmpOperand(const Value& x)
{
    if (x.t == OT_FLOAT) {
        char buf[64];
        snprintf(buf, sizeof buf, "%.14g", (double)x.f);
        return buf;
    }
    if (x.isNumber() || x.t == OT_STRING) return plainString(x);
    return typeName(x);
}

int compare(HSQUIRRELVM v, const Value& a, const Value& b)
{
    if (a.t == OT_INTEGER && b.t == OT_INTEGER) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    if (a.isNumber() && b.isNumber()) {
        // Unordered (NaN) counts as greater; two floats are the same only
        // when their bits are.
        SQFloat x = a.toFloat(), y = b.toFloat();
        // Worked cases: 1 and 1.0 are equal by value. 0.0 and -0.0 are both floats whose bits
        // differ and neither is less, so either order gives 1. NaN against anything gives 1.
        if (x < y) return -1;
        bool same = a.t == b.t ? (uint32_t)a.bits == (uint32_t)b.bits : x == y;
        return same ? 0 : 1;
    }
    if (a.t == OT_STRING && b.t == OT_STRING) {
        // As C compares strings: up to the first zero byte, giving the
        // difference of the first bytes that differ (<=> shows it).
        const unsigned char* x = reinterpret_cast<const unsigned char*>(a.as<String>()->chars());
        const unsigned char* y = reinterpret_cast<const unsigned char*>(b.as<String>()->chars());
        while (*x && *x == *y) ++x, ++y;
        // The result is the raw byte difference, not -1, 0 or 1. "abc" against "abd" gives -1, "a"
        // against "ab" gives -98, and "a\0b" equals "a\0c".
        return (int)*x - (int)*y;
    }
    if (a.t == b.t && (a.t == OT_INSTANCE || a.t == OT_TABLE)) {
        Value m = getMeta(a, MM_CMP);
        if (!m.isNull()) {
            // _cmp is called only when both operands are instances or both are tables, and its
            // integer is clamped to -1, 0 or 1.
            Value r = callMeta(v, m, a, &b, 1);
            if (r.t != OT_INTEGER) raisef(v, "_cmp must return an integer");
            return r.i < 0 ? -1 : r.i > 0 ? 1 : 0;
        }
    }
    // Null sorts before every other value, and two nulls are equal. Two non-null values of the
    // same type order by address, which is stable while both live but otherwise arbitrary. Any
    // other mix of types raises.
    if (a.t == OT_NULL && b.t != OT_NULL) return -1;
    if (b.t == OT_NULL && a.t != OT_NULL) return 1;
    if (a.t == b.t && a.t != OT_NULL) return a.p < b.p ? -1 : a.p > b.p ? 1 : 0;
    if (a.t == OT_NULL) return 0;
    raisef(v, "comparison between '%s' and '%s'", cmpOperand(a).c_str(), cmpOperand(b).c_str());
}

// Add, subtract, multiply and the bitwise operators work on the low 32 bits as unsigned numbers,
// so overflow wraps. 0x7FFFFFFF + 1 gives the bit pattern 0x80000000 cast back to SQInteger.
static SQInteger intOp(HSQUIRRELVM v, Op op, SQInteger x, SQInteger y)
{
    uint32_t ux = (uint32_t)x, uy = (uint32_t)y;
    switch (op) {
    case Op::Add: return (SQInteger)(ux + uy);
    case Op::Sub: return (SQInteger)(ux - uy);
    case Op::Mul: return (SQInteger)(ux * uy);
    case Op::Div:
        if (y == 0) raisef(v, "division by zero");
        // Division by -1 is done as negation on unsigned bits, and the remainder by -1 is 0.
        if (y == -1) return (SQInteger)(0u - ux);
        return x / y;
    case Op::Mod:
        if (y == 0) raisef(v, "division by zero");
        if (y == -1) return 0;
        return x % y;
    // Shift counts use only their low five bits, so 1 << 33 gives 2. Ushr shifts the unsigned
    // 32-bit pattern, so -1 >>> 28 gives 15, while Shr shifts x as a signed number.
    case Op::Shl: return (SQInteger)(ux << (uy & 31u));
    case Op::Shr: return x >> (uy & 31u);
    case Op::Ushr: return (SQInteger)(ux >> (uy & 31u));
    case Op::BAnd: return (SQInteger)(ux & uy);
    case Op::BOr: return (SQInteger)(ux | uy);
    case Op::BXor: return (SQInteger)(ux ^ uy);
    default: return 0;
    }
}

Value arith(HSQUIRRELVM v, Op op, const Value& a, const Value& b)
{
    // Cases are tried in order: two integers, then a rejection of bitwise operators on anything
    // else (even 3.0 & 1), then numbers as floats, then string joining, and last the left
    // operand's metamethod.
    if (a.t == OT_INTEGER && b.t == OT_INTEGER) return Value::integer(intOp(v, op, a.i, b.i));
    bool bitwise = op == Op::Shl || op == Op::Shr || op == Op::Ushr || op == Op::BAnd || op == Op::BOr ||
                   op == Op::BXor;
    if (bitwise) raisef(v, "bitwise op between '%s' and '%s'", typeName(a), typeName(b));
    if (a.isNumber() && b.isNumber()) {
        SQFloat x = a.toFloat(), y = b.toFloat();
        switch (op) {
        case Op::Add: return Value::number(x + y);
        case Op::Sub: return Value::number(x - y);
        case Op::Mul: return Value::number(x * y);
        // The float path has no zero check, so division and fmod by zero give whatever the float
        // operations give.
        case Op::Div: return Value::number(x / y);
        case Op::Mod: return Value::number(std::fmod(x, y));
        default: break;
        }
    }
    // Any + with a string joins text before metamethods are tried, so an instance with _add plus a
    // string is joined through its tostring text. 1.5 + "x" gives "1.5x".
    if (op == Op::Add && (a.t == OT_STRING || b.t == OT_STRING)) {
        if (a.t == OT_STRING && b.t == OT_STRING) {
            size_t n = (size_t)a.as<String>()->len + (size_t)b.as<String>()->len;
            if (n > kMaxStringLength) raisef(v, "not enough memory");
            // The length is checked against the string cap, and room is made before the string is
            // built; this may collect cycles or raise out of memory.
            ensureRoom(v, n + sizeof(String));
            return Value(internJoined(v->st, a.as<String>()->view(), b.as<String>()->view()));
        }
        std::string joined;
        appendText(v, joined, a);
        appendText(v, joined, b);
        if (joined.size() > kMaxStringLength) raisef(v, "not enough memory");
        return Value(intern(v->st, joined));
    }
    Meta m = opMeta(op);
    // Only the left operand's metamethod is consulted, with b as its one argument.
    if (m != MM_COUNT && (a.t == OT_INSTANCE || a.t == OT_TABLE)) {
        Value fn = getMeta(a, m);
        if (!fn.isNull()) return callMeta(v, fn, a, &b, 1);
    }
    raisef(v, "arith op %s on between '%s' and '%s'", opSymbol(op), typeName(a), typeName(b));
}

bool instanceOf(const Value& x, const Value& cls)
{
    if (x.t != OT_INSTANCE || cls.t != OT_CLASS) return false;
    // Walks the instance's class and each base in turn, so an instance of a subclass is also an
    // instance of every ancestor.
    for (Value c = x.as<Instance>()->cls; c.t == OT_CLASS; c = c.as<Class>()->base)
        if (c.o == cls.o) return true;
    return false;
}

Value cloneValue(HSQUIRRELVM v, const Value& x)
{
    switch (x.t) {
    case OT_TABLE: {
        Value r = newTable(v);
        Table* src = x.as<Table>();
        Table* dst = r.as<Table>();
        // Makes a shallow copy: keys, values and the delegate are shared with the source. Then
        // _cloned, found through that delegate, runs on the copy with the original as its
        // argument.
        for (auto& s : src->slots)
            if (!s.key.isNull()) dst->set(s.key, s.val);
        dst->delegate = src->delegate;
        Value cl = getMeta(r, MM_CLONED);
        if (!cl.isNull()) callMeta(v, cl, r, &x, 1);
        return r;
    }
    case OT_ARRAY: {
        Value r = newArray(v);
        // Items are copied as values, so nested objects stay shared.
        r.as<Array>()->items = x.as<Array>()->items;
        return r;
    }
    case OT_INSTANCE: {
        Instance* src = x.as<Instance>();
        // The copy starts with the source's current field values, not the class defaults.
        Value r(Instance::make(v->st, src->cls, src->fields.p, src->fields.size()));
        Value cl = src->klass()->meta[MM_CLONED];
        if (!cl.isNull()) callMeta(v, cl, r, &x, 1);
        return r;
    }
    default: raisef(v, "cloning a %s", typeName(x));
    }
}

Value newTable(HSQUIRRELVM v) { return Value(new Table(v->st)); }

Value newArray(HSQUIRRELVM v, size_t n)
{
    Array* a = new Array(v->st);
    Value r(a);
    a->items.resize(n);
    return r;
}

// A subclass copies its base's members, field indices, member attributes, field defaults and
// metamethods. Lookups therefore never walk up to the base, and later changes to the base do not
// reach classes already derived from it.
Value newClass(HSQUIRRELVM v, const Value& base)
{
    Class* c = new Class(v->st);
    Value r(c);
    c->members = newTable(v);
    c->fieldIndex = newTable(v);
    c->memberAttrs = newTable(v);
    if (base.t == OT_CLASS) {
        Class* b = base.as<Class>();
        c->base = base;
        for (auto& s : b->members.as<Table>()->slots)
            if (!s.key.isNull()) c->members.as<Table>()->set(s.key, s.val);
        for (auto& s : b->fieldIndex.as<Table>()->slots)
            if (!s.key.isNull()) c->fieldIndex.as<Table>()->set(s.key, s.val);
        for (auto& s : b->memberAttrs.as<Table>()->slots)
            if (!s.key.isNull()) c->memberAttrs.as<Table>()->set(s.key, s.val);
        c->fieldDefaults = b->fieldDefaults;
        for (int m = 0; m < MM_COUNT; ++m) c->meta[m] = b->meta[m];
    }
    return r;
}

Value newNative(HSQUIRRELVM v, SQFUNCTION f, const char* name, int32_t nparams, const char* mask)
{
    NativeClosure* nc = new NativeClosure(v->st, f);
    Value r(nc);
    if (name) nc->name = str(v->st, name);
    nc->nparamscheck = nparams;
    if (mask) nc->typemask = parseTypeMask(mask);
    return r;
}

// Builds one bit set per parameter from letters. '|' ORs the next letter into the previous set, so
// "s|n" is one parameter that accepts strings, integers and floats, while "sn" is two parameters.
// '.' accepts any type, and spaces and unknown characters are skipped.
std::vector<uint32_t> parseTypeMask(const char* mask)
{
    std::vector<uint32_t> out;
    bool pendingOr = false;
    for (const char* p = mask; *p; ++p) {
        uint32_t bit = 0;
        switch (*p) {
        case 'o': bit = 1u << OT_NULL; break;
        case 'i': bit = 1u << OT_INTEGER; break;
        case 'f': bit = 1u << OT_FLOAT; break;
        case 'n': bit = (1u << OT_INTEGER) | (1u << OT_FLOAT); break;
        case 's': bit = 1u << OT_STRING; break;
        case 't': bit = 1u << OT_TABLE; break;
        case 'a': bit = 1u << OT_ARRAY; break;
        case 'u': bit = 1u << OT_USERDATA; break;
        case 'c': bit = (1u << OT_CLOSURE) | (1u << OT_NATIVECLOSURE); break;
        case 'g': bit = 1u << OT_GENERATOR; break;
        case 'p': bit = 1u << OT_USERPOINTER; break;
        case 'v': bit = 1u << OT_THREAD; break;
        case 'x': bit = 1u << OT_INSTANCE; break;
        case 'y': bit = 1u << OT_CLASS; break;
        case 'b': bit = 1u << OT_BOOL; break;
        case 'w': bit = 1u << OT_WEAKREF; break;
        case '.': bit = 0xFFFFFFFFu; break;
        case '|': pendingOr = true; continue;
        case ' ': continue;
        default: continue;
        }
        // A '|' with nothing before it has no set to join, so the letter starts a new one.
        if (pendingOr && !out.empty()) {
            out.back() |= bit;
        } else {
            out.push_back(bit);
        }
        pendingOr = false;
    }
    return out;
}

}  // namespace sq
