// Default delegates: the methods every value of a type has.
#include "interp.h"
#include "libs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace sq {

namespace {

// Argument 1 is the value the method was called on; every delegate below reads its subject through
// here, and explicit arguments start at 2.
Value& self(HSQUIRRELVM v) { return arg(v, 1); }

// ---- shared ----
SQInteger dTostring(HSQUIRRELVM v) { return ret(v, toString(v, self(v))); }
// Listed, like dTostring, in each delegate table below.
SQInteger dWeakref(HSQUIRRELVM v) { return ret(v, makeWeak(v->st, self(v))); }

// ---- numbers ----
// The integer value of a number or a bool (true is 1).
SQInteger intOf(const Value& x) { return x.t == OT_BOOL ? (x.b ? 1 : 0) : x.toInt(); }

// A bool converts through intOf, so true gives 1 and false gives 0.
SQInteger nTointeger(HSQUIRRELVM v) { return ret(v, Value::integer(intOf(self(v)))); }
SQInteger nTofloat(HSQUIRRELVM v)
{
    const Value& x = self(v);
    // Bools need their own case here too: true becomes 1.0 and false 0.0. Other numbers go through
    // toFloat.
    if (x.t == OT_BOOL) return ret(v, Value::number(x.b ? 1.0f : 0.0f));
    return ret(v, Value::number(x.toFloat()));
}
SQInteger nTochar(HSQUIRRELVM v)
{
    // The cast keeps only the low byte of the integer. With 8-bit chars, 321 (256 + 65) gives the
    // same one-character string as 65.
    char c = (char)intOf(self(v));
    return ret(v, str(v->st, std::string_view(&c, 1)));
}

// ---- strings ----
std::string_view sv(const Value& x) { return x.as<String>()->view(); }

SQInteger sLen(HSQUIRRELVM v) { return ret(v, Value::integer(self(v).as<String>()->len)); }

// The number a string starts with: a float when the text holds a '.' or
// (below base 14, where 'e' is no digit) an exponent, else an integer in the
// given base (0: by prefix). The text counts up to its first zero byte.
Value stringNumber(HSQUIRRELVM v, const Value& text, int base)
{
    const char* s = text.as<String>()->chars();
    bool isFloat = false;
    // A single '.' anywhere decides the parse, so "12abc.5" is read as a float and strtod then
    // stops after 12.
    for (const char* p = s; *p; ++p)
        if (*p == '.' || (base < 14 && (*p == 'e' || *p == 'E'))) {
            isFloat = true;
            break;
        }
    char* end = nullptr;
    if (isFloat) {
        double d = strtod(s, &end);
        // strtod and strtoll skip leading white space and ignore whatever follows the number. Only
        // a text with no number at its start raises here: "  7.5x" gives 7.5, while "x7.5" raises.
        if (end == s) raisef(v, "cannot convert the string");
        return Value::number(narrowFloat(d));
    }
    long long n = strtoll(s, &end, base);
    if (end == s) raisef(v, "cannot convert the string");
    // Only the low 32 bits of the parsed value are kept, so "4294967297" (2^32 + 1) becomes 1.
    return Value::integer((SQInteger)(uint32_t)(unsigned long long)n);
}

SQInteger sTointeger(HSQUIRRELVM v)
{
    // Without a second argument the text is read in base 10.
    SQInteger base = nargs(v) >= 2 ? arg(v, 2).toInt() : 10;
    // strtoll knows no base past 36 and none below 2 but 0
    if (base < 0 || base == 1 || base > 36) return ret(v, Value::integer(0));
    Value n = stringNumber(v, self(v), (int)base);
    // stringNumber may return a float (for "2.5" or "1e3" in base 10); toInt turns either kind
    // into the integer returned.
    return ret(v, Value::integer(n.toInt()));
}

// Always decimal. An integer result such as that of "42" is widened by toFloat, while "1e3" is
// already a float.
SQInteger sTofloat(HSQUIRRELVM v) { return ret(v, Value::number(stringNumber(v, self(v), 10).toFloat())); }

// Shared by string and array slicing and by the case changers. start defaults to 0 and end to len,
// and a negative index counts from the end. With len 5, (-3) gives 2 to 5 and (1, -1) gives 1 to
// 4. (4, 2) raises "wrong indexes", and (-7) becomes -2 and raises "slice out of range".
void sliceRange(HSQUIRRELVM v, SQInteger len, SQInteger& start, SQInteger& end)
{
    start = nargs(v) >= 2 ? arg(v, 2).toInt() : 0;
    end = nargs(v) >= 3 ? arg(v, 3).toInt() : len;
    if (start < 0) start += len;
    if (end < 0) end += len;
    // The order check comes first, so with len 5 the pair (3, -9), whose end becomes -4, reports
    // "wrong indexes" even though it is also out of range.
    if (end < start) raisef(v, "wrong indexes");
    if (start < 0 || end > len) raisef(v, "slice out of range");
}

SQInteger sSlice(HSQUIRRELVM v)
{
    std::string_view s = sv(self(v));
    SQInteger start, end;
    sliceRange(v, (SQInteger)s.size(), start, end);
    // sliceRange has made 0 <= start <= end <= size, so substr stays inside the string.
    return ret(v, str(v->st, s.substr((size_t)start, (size_t)(end - start))));
}

// Searches as C strings do: the texts end at their first zero byte, and
// the start must lie inside the string.
SQInteger sFind(HSQUIRRELVM v)
{
    const String* s = self(v).as<String>();
    SQInteger start = nargs(v) >= 3 ? arg(v, 3).toInt() : 0;
    // A start at or past the length gives null, so on an empty string even an empty needle is not
    // found.
    if (start < 0 || start >= s->len) return ret(v, Value());
    const char* at = strstr(s->chars() + start, arg(v, 2).as<String>()->chars());
    if (!at) return ret(v, Value());
    // The offset counts from the string's beginning, not from start: "abcabc".find("c", 3) is 5.
    return ret(v, Value::integer((SQInteger)(at - s->chars())));
}

// Changes the case of the characters from start to end (default: all).
SQInteger sCase(HSQUIRRELVM v, bool upper)
{
    // Works on a copy, so the original string is untouched. Each byte goes through unsigned char
    // because toupper and tolower take only values an unsigned char can hold, or EOF.
    std::string s(sv(self(v)));
    SQInteger start, end;
    sliceRange(v, (SQInteger)s.size(), start, end);
    // Only bytes inside the range are changed: "abcd".toupper(1, 3) gives "aBCd".
    for (SQInteger i = start; i < end; ++i) {
        unsigned char c = (unsigned char)s[(size_t)i];
        s[(size_t)i] = (char)(upper ? toupper(c) : tolower(c));
    }
    return ret(v, str(v->st, s));
}
SQInteger sToupper(HSQUIRRELVM v) { return sCase(v, true); }
SQInteger sTolower(HSQUIRRELVM v) { return sCase(v, false); }

// ---- tables ----
Table* tab(HSQUIRRELVM v) { return self(v).as<Table>(); }

SQInteger tLen(HSQUIRRELVM v) { return ret(v, Value::integer(tab(v)->count)); }
SQInteger tClear(HSQUIRRELVM v)
{
    tab(v)->clearAll();
    return 0;
}
SQInteger tRawget(HSQUIRRELVM v)
{
    Value out;
    // Listed for tables, classes and instances alike. A key tryGet cannot find raises an error
    // rather than returning null.
    if (!tryGet(v, self(v), arg(v, 2), out, false)) raisef(v, "the index doesn't exist");
    return ret(v, out);
}
SQInteger tRawset(HSQUIRRELVM v)
{
    const Value& obj = self(v);
    // Only a table stores the pair directly, and it refuses a null key. A class goes through
    // classAddMember as a non-static member, and any other subject goes through the general set.
    if (obj.t == OT_TABLE) {
        if (arg(v, 2).isNull()) raisef(v, "null key");
        obj.as<Table>()->set(arg(v, 2), arg(v, 3));
    } else if (obj.t == OT_CLASS) {
        // A class already instantiated silently refuses what it cannot take.
        classAddMember(v, obj.as<Class>(), arg(v, 2), arg(v, 3), false);
    } else {
        set(v, obj, arg(v, 2), arg(v, 3));
    }
    return 0;
}
SQInteger tRawin(HSQUIRRELVM v)
{
    Value out;
    // Same lookup as rawget, but the answer is whether it succeeded, so a missing key gives false
    // instead of an error.
    return ret(v, Value::boolean(tryGet(v, self(v), arg(v, 2), out, false)));
}
SQInteger tRawdelete(HSQUIRRELVM v)
{
    Table* t = tab(v);
    Value* r = t->find(arg(v, 2));
    if (!r) return ret(v, Value());
    // The old value is copied out before remove, because r points into the table. A missing key
    // returns null and leaves the table unchanged.
    Value old = *r;
    t->remove(arg(v, 2));
    return ret(v, old);
}
SQInteger tSetdelegate(HSQUIRRELVM v)
{
    const Value& d = arg(v, 2);
    // A null delegate removes the current one; any other non-table is refused.
    if (d.t != OT_TABLE && d.t != OT_NULL) raisef(v, "only tables can be delegates");
    // Walks the chain starting at the new delegate. If this table appears in it, the link would
    // close a loop, so a.setdelegate(b) raises when b's delegate is already a. Refusing such links
    // keeps every chain finite, which this walk itself relies on.
    for (Value p = d; p.t == OT_TABLE; p = p.as<Table>()->delegate)
        if (p.o == self(v).o) raisef(v, "delagate cycle");
    tab(v)->delegate = d;
    // Returns the table itself, so the call can be chained.
    return ret(v, self(v));
}
SQInteger tGetdelegate(HSQUIRRELVM v) { return ret(v, tab(v)->delegate); }

// Calls a callback of an array method; its errors are reported by the caller.
Value quietCall(HSQUIRRELVM v, const Value& fn, const Value& thisv, const Value* args, int32_t n)
{
    // The quiet counter is raised for the callback only. It is lowered again whether the call
    // returns or throws, so nested quiet calls stay balanced and an error leaves the counter as it
    // was.
    ++v->quiet;
    try {
        Value r = call(v, fn, thisv, args, n);
        --v->quiet;
        return r;
    } catch (...) {
        --v->quiet;
        throw;
    }
}

// ---- arrays ----
ValueVec& items(HSQUIRRELVM v) { return self(v).as<Array>()->items; }

SQInteger aLen(HSQUIRRELVM v) { return ret(v, Value::integer((SQInteger)items(v).size())); }
SQInteger aAppend(HSQUIRRELVM v)
{
    checkAllocation(v, items(v).size() + 1);
    items(v).push_back(arg(v, 2));
    return 0;
}
SQInteger aExtend(HSQUIRRELVM v)
{
    const ValueVec& src = arg(v, 2).as<Array>()->items;
    // The length the array will have is checked before anything is copied. ensureRoom is then
    // asked for the bytes of the new items.
    checkAllocation(v, items(v).size() + src.size());
    ensureRoom(v, src.size() * sizeof(Value));
    items(v).insert(items(v).end(), src.begin(), src.end());  // (src may be this array)
    return 0;
}
SQInteger aPop(HSQUIRRELVM v)
{
    auto& a = items(v);
    // Popping an empty array raises rather than returning null.
    if (a.empty()) raisef(v, "empty array");
    Value last = a.back();
    a.pop_back();
    return ret(v, last);
}
SQInteger aTop(HSQUIRRELVM v)
{
    auto& a = items(v);
    if (a.empty()) raisef(v, "top() on a empty array");
    return ret(v, a.back());
}
SQInteger aInsert(HSQUIRRELVM v)
{
    auto& a = items(v);
    SQInteger idx = arg(v, 2).toInt();
    // The index may equal the length, which appends: in an array of 3, insert(3, x) puts x last,
    // while 4 or -1 raises.
    if (idx < 0 || (size_t)idx > a.size()) raisef(v, "index out of range");
    checkAllocation(v, a.size() + 1);
    a.insert(a.begin() + idx, arg(v, 3));
    return 0;
}
SQInteger aRemove(HSQUIRRELVM v)
{
    auto& a = items(v);
    SQInteger idx = arg(v, 2).toInt();
    // Unlike insert, the index must name an existing item; the removed value is copied out first
    // and returned.
    if (idx < 0 || (size_t)idx >= a.size()) raisef(v, "idx out of range");
    Value old = a[(size_t)idx];
    a.erase(a.begin() + idx);
    return ret(v, old);
}
SQInteger aResize(HSQUIRRELVM v)
{
    SQInteger n = arg(v, 2).toInt();
    if (n < 0) raisef(v, "resizing to a negative size");
    checkAllocation(v, (size_t)n);
    // Room is reserved only when growing; a smaller n just drops the tail. New items take the
    // third argument or null, so [1].resize(3, 0) gives [1, 0, 0].
    if ((size_t)n > items(v).size()) ensureRoom(v, ((size_t)n - items(v).size()) * sizeof(Value));
    items(v).resize((size_t)n, nargs(v) >= 3 ? arg(v, 3) : Value());
    return 0;
}
SQInteger aClear(HSQUIRRELVM v)
{
    items(v).clear();
    return 0;
}
SQInteger aReverse(HSQUIRRELVM v)
{
    auto& a = items(v);
    // Swaps pairs from both ends inward: with 4 items, (0,3) then (1,2). With 0 or 1 item the test
    // i + 1 < j fails at once, so j - 1 never underflows.
    for (size_t i = 0, j = a.size(); i + 1 < j; ++i, --j) std::swap(a[i], a[j - 1]);
    return 0;
}
SQInteger aSlice(HSQUIRRELVM v)
{
    auto& a = items(v);
    SQInteger start, end;
    sliceRange(v, (SQInteger)a.size(), start, end);
    Value r = newArray(v);
    // sliceRange keeps start and end inside the array, so both iterators are valid; the new array
    // gets copies of the items.
    r.as<Array>()->items.assign(a.begin() + start, a.begin() + end);
    return ret(v, r);
}
SQInteger aFind(HSQUIRRELVM v)
{
    auto& a = items(v);
    // Compares with rawEqual and returns the first matching index, or null when none matches.
    for (size_t i = 0; i < a.size(); ++i)
        if (rawEqual(a[i], arg(v, 2))) return ret(v, Value::integer((SQInteger)i));
    return ret(v, Value());
}

// Heap sort in place, comparing the pairs the language's own sort compares,
// so that equal items end in the same order and a failing comparison names
// the same operands. A comparator that changes the array's length stops the
// sort there.
class HeapSort {
public:
    // fn is kept by reference, so the comparator value must outlive the sort. size is the length
    // at the start, the mark a changed array is checked against.
    HeapSort(HSQUIRRELVM vm, Array* array, const Value& cmp) : v(vm), arr(array), fn(cmp), size(array->items.size()) {}

    void run()
    {
        // Arrays of 0 or 1 item are already sorted and no comparison is made.
        if (size < 2) return;
        // Builds a max-heap by sifting from size/2 down to 0. The test i-- > 0 lets the unsigned
        // index reach 0 without the wrapped value ever being used.
        for (size_t i = size / 2 + 1; i-- > 0;)
            if (!siftDown(i, size - 1)) return;
        // Each pass swaps the largest item to position i and restores the heap on 0..i-1, so the
        // array ends in ascending order.
        for (size_t i = size - 1; i >= 1; --i) {
            std::swap(arr->items[0], arr->items[i]);
            if (!siftDown(0, i - 1)) return;
        }
    }

private:
    // False when the array changed length under the comparator.
    bool siftDown(size_t root, size_t bottom)
    {
        // Children of root are 2*root and 2*root+1, so item 0's first child is itself. It is
        // compared with item 1 and, if it wins, with itself. The sift stops when that
        // self-comparison is not negative; a comparator that finds an item smaller than itself
        // reaches the raise below.
        while (root * 2 <= bottom) {
            size_t child = root * 2;
            int c;
            if (child != bottom) {
                if (!order(child, child + 1, c)) return false;
                // c <= 0 means the first child is not greater, so ties go to child + 1.
                if (c <= 0) ++child;
            }
            if (!order(root, child, c)) return false;
            // A root not smaller than its larger child ends the sift.
            if (c >= 0) break;
            if (root == child) raisef(v, "inconsistent compare function");
            std::swap(arr->items[root], arr->items[child]);
            root = child;
        }
        return true;
    }
    bool order(size_t i, size_t j, int& out)
    {
        if (++compares % 4096 == 0) spend(v);  // a long sort counts as work, so that it can be cancelled
        const Value& x = arr->items[i];
        const Value& y = arr->items[j];
        if (fn.isNull()) {
            // Without a comparator, two integers are compared directly into -1, 0 or 1; any other
            // pair goes through the machine's compare.
            out = x.t == OT_INTEGER && y.t == OT_INTEGER ? (x.i < y.i ? -1 : x.i > y.i) : compare(v, x, y);
            return true;
        }
        // The pair is copied into args before the call, because the comparator may resize the
        // array and leave x and y pointing at moved storage.
        Value args[2] = {x, y};
        // The comparator runs with v->root as its this.
        Value r = quietCall(v, fn, v->root, args, 2);
        if (!r.isNumber()) raisef(v, "numeric value expected as return value of the compare function");
        SQInteger n = r.toInt();
        // Only the sign of the integer is kept: a return of -7 counts as -1 and 12 as 1.
        out = n < 0 ? -1 : n > 0;
        // A length change is seen only after the call. The sort then stops with the items in
        // whatever order the swaps so far left them.
        return arr->items.size() == size;
    }

    HSQUIRRELVM v;
    Array* arr;
    const Value& fn;
    size_t size;
    uint32_t compares = 0;
};

// Sorts integers by value. Equal integers cannot be told apart, so any
// correct order is the one the heap sort gives. Merge passes over the
// values; a long sort counts as work, so that it can be cancelled.
void sortIntegers(HSQUIRRELVM v, ValueVec& items)
{
    size_t n = items.size();
    std::vector<SQInteger> a(n), b(n);
    for (size_t i = 0; i < n; ++i) a[i] = items[i].i;
    size_t moved = 0;
    // Bottom-up merging: runs of width 1, 2, 4 and so on are merged in pairs. With n = 5, the
    // first pass merges [0,1) with [1,2), then [2,3) with [3,4), and copies [4,5) alone because
    // mid and hi are clipped to n. Every slot of b is written on each pass.
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            std::merge(a.begin() + (ptrdiff_t)lo, a.begin() + (ptrdiff_t)mid, a.begin() + (ptrdiff_t)mid,
                       a.begin() + (ptrdiff_t)hi, b.begin() + (ptrdiff_t)lo);
            // Counts the items merged across passes. Once 65536 or more have moved, spend is
            // called and the count restarts.
            if ((moved += hi - lo) >= 65536) {
                moved = 0;
                spend(v);
            }
        }
        a.swap(b);
    }
    // Only the integer field is written back, which is enough because aSort sends only arrays
    // whose items are all integers.
    for (size_t i = 0; i < n; ++i) items[i].i = a[i];
}

bool allIntegers(const ValueVec& items)
{
    for (const Value& x : items)
        if (x.t != OT_INTEGER) return false;
    return true;
}

SQInteger aSort(HSQUIRRELVM v)
{
    // The array and comparator are held in locals for the whole sort; HeapSort keeps a reference
    // to cmp, which must stay alive until run returns.
    Value keep = self(v);
    Value cmp = nargs(v) >= 2 ? arg(v, 2) : Value();
    ValueVec& items = keep.as<Array>()->items;
    // The integer path is taken only with no comparator, at least 2 items and every item an
    // integer. Mixed arrays and custom orders use the heap sort.
    if (cmp.isNull() && items.size() > 1 && allIntegers(items)) {
        // Room for the two integer buffers that sortIntegers allocates.
        ensureRoom(v, 2 * items.size() * sizeof(SQInteger));
        sortIntegers(v, items);
        return 0;
    }
    HeapSort(v, keep.as<Array>(), cmp).run();
    return 0;
}
// The callbacks of map, apply, reduce and filter see the items there were
// when the call began; items the callback removes are not visited.
size_t visitLimit(const Value& arr) { return arr.as<Array>()->items.size(); }
// A callback that shortens the array ends the walk early. With 5 items and a callback that pops
// two on its first call, items 0, 1 and 2 are visited. A callback that appends never sees the new
// items, because the limit stays 5.
bool visiting(const Value& arr, size_t i, size_t limit) { return i < limit && i < arr.as<Array>()->items.size(); }

SQInteger aMap(HSQUIRRELVM v)
{
    // Each callback gets the array as this and one item; the item is copied into x first, since
    // the call may change the array.
    Value arr = self(v);
    Value fn = arg(v, 2);
    Value r = newArray(v);
    size_t n = visitLimit(arr);
    r.as<Array>()->items.reserve(n);
    for (size_t i = 0; visiting(arr, i, n); ++i) {
        Value x = arr.as<Array>()->items[i];
        r.as<Array>()->items.push_back(quietCall(v, fn, arr, &x, 1));
    }
    return ret(v, r);
}
SQInteger aApply(HSQUIRRELVM v)
{
    Value arr = self(v);
    Value fn = arg(v, 2);
    for (size_t i = 0, n = visitLimit(arr); visiting(arr, i, n); ++i) {
        Value x = arr.as<Array>()->items[i];
        Value y = quietCall(v, fn, arr, &x, 1);
        // The result is stored only if the array still has that index after the call.
        if (i < arr.as<Array>()->items.size()) arr.as<Array>()->items[i] = y;
    }
    return 0;
}
SQInteger aReduce(HSQUIRRELVM v)
{
    Value arr = self(v);
    Value fn = arg(v, 2);
    auto& a = arr.as<Array>()->items;
    // An empty array gives null without a call, and a one-item array gives that item. Otherwise
    // acc starts at item 0 and each call gets (acc, item i).
    if (a.empty()) return ret(v, Value());
    Value acc = a[0];
    for (size_t i = 1, n = visitLimit(arr); visiting(arr, i, n); ++i) {
        Value args[2] = {acc, arr.as<Array>()->items[i]};
        acc = quietCall(v, fn, arr, args, 2);
    }
    return ret(v, acc);
}
SQInteger aFilter(HSQUIRRELVM v)
{
    Value arr = self(v);
    Value fn = arg(v, 2);
    Value r = newArray(v);
    for (size_t i = 0, n = visitLimit(arr); visiting(arr, i, n); ++i) {
        // The callback gets the index, then the item. The item kept is the copy in args[1], the
        // value from before the call.
        Value args[2] = {Value::integer((SQInteger)i), arr.as<Array>()->items[i]};
        if (truthy(quietCall(v, fn, arr, args, 2))) r.as<Array>()->items.push_back(args[1]);
    }
    return ret(v, r);
}

// ---- closures ----
SQInteger cCall(HSQUIRRELVM v)
{
    // Argument 2 is the this for the call, and arguments 3 onward are passed on: f.call(o, 1, 2)
    // calls f with this o and arguments 1 and 2.
    std::vector<Value> args;
    for (int32_t i = 3; i <= nargs(v); ++i) args.push_back(arg(v, i));
    return ret(v, call(v, self(v), arg(v, 2), args.data(), (int32_t)args.size()));
}
SQInteger cPcall(HSQUIRRELVM v)
{
    // As in quietCall, the counter is raised for the call and lowered again whether cCall returns
    // or throws.
    ++v->quiet;
    try {
        SQInteger r = cCall(v);
        --v->quiet;
        return r;
    } catch (...) {
        --v->quiet;
        throw;
    }
}
SQInteger cAcall(HSQUIRRELVM v)
{
    // The array's first item becomes this and the rest become the arguments, so f.acall([o, 1, 2])
    // is f.call(o, 1, 2). The items are copied out before the call, and an empty array raises.
    const ValueVec& src = arg(v, 2).as<Array>()->items;
    std::vector<Value> all(src.begin(), src.end());
    if (all.empty()) raisef(v, "wrong number of parameters");
    return ret(v, call(v, self(v), all[0], all.data() + 1, (int32_t)all.size() - 1));
}
SQInteger cPacall(HSQUIRRELVM v)
{
    // Same counter handling as pcall, around acall.
    ++v->quiet;
    try {
        SQInteger r = cAcall(v);
        --v->quiet;
        return r;
    } catch (...) {
        --v->quiet;
        throw;
    }
}
SQInteger cBindenv(HSQUIRRELVM v)
{
    const Value& fn = self(v);
    const Value& env = arg(v, 2);
    // Binding makes a new closure and leaves the original as it was. A script closure shares unit
    // and proto, copies outers, defaults, root and base, and holds the new environment through a
    // weak reference. A native copy stores env directly.
    if (fn.t == OT_CLOSURE) {
        Closure* src = fn.as<Closure>();
        Closure* c = new Closure(v->st, src->unit, src->proto);
        Value r(c);
        c->outers = src->outers;
        c->defaults = src->defaults;
        c->root = src->root;
        c->base = src->base;
        c->env = makeWeak(v->st, env);
        return ret(v, r);
    }
    NativeClosure* src = fn.as<NativeClosure>();
    NativeClosure* c = new NativeClosure(v->st, src->fn);
    Value r(c);
    c->outers = src->outers;
    c->nparamscheck = src->nparamscheck;
    c->typemask = src->typemask;
    c->name = src->name;
    c->env = env;
    return ret(v, r);
}
// Builds a table describing the function. For a script function, parameters lists the named
// parameters, followed by "vargv" and "..." when it takes varargs, and defparams copies the
// defaults. For a native, typecheck is an array of the masks, or null when there are none.
SQInteger cGetinfos(HSQUIRRELVM v)
{
    const Value& fn = self(v);
    Value t = newTable(v);
    Table* info = t.as<Table>();
    State* st = v->st;
    if (fn.t == OT_CLOSURE) {
        Proto* p = fn.as<Closure>()->proto;
        info->set(str(st, "native"), Value::boolean(false));
        info->set(str(st, "name"), p->name);
        info->set(str(st, "src"), p->sourceName);
        Value params = newArray(v);
        for (auto& n : p->paramNames) params.as<Array>()->items.push_back(n);
        if (p->varargs) {
            params.as<Array>()->items.push_back(str(st, "vargv"));
            params.as<Array>()->items.push_back(str(st, "..."));
        }
        info->set(str(st, "parameters"), params);
        info->set(str(st, "varargs"), Value::integer(p->varargs ? 1 : 0));
        Value defs = newArray(v);
        defs.as<Array>()->items = fn.as<Closure>()->defaults;
        info->set(str(st, "defparams"), defs);
    } else {
        NativeClosure* nc = fn.as<NativeClosure>();
        info->set(str(st, "native"), Value::boolean(true));
        info->set(str(st, "name"), nc->name);
        info->set(str(st, "paramscheck"), Value::integer(nc->nparamscheck));
        Value masks;
        if (!nc->typemask.empty()) {
            masks = newArray(v);
            for (uint32_t m : nc->typemask) masks.as<Array>()->items.push_back(Value::integer((SQInteger)m));
        }
        info->set(str(st, "typecheck"), masks);
    }
    return ret(v, t);
}
SQInteger cGetroot(HSQUIRRELVM v)
{
    const Value& fn = self(v);
    // Only script closures have a root; a native raises here.
    if (fn.t != OT_CLOSURE) raisef(v, "closure expected");
    return ret(v, closureRoot(fn.as<Closure>()));
}
// A closure holds its root table weakly, as a function holds `this` after
// bindenv.
SQInteger cSetroot(HSQUIRRELVM v)
{
    if (self(v).t != OT_CLOSURE) raisef(v, "closure expected");
    self(v).as<Closure>()->root = makeWeak(v->st, arg(v, 2));
    return ret(v, self(v));
}

// ---- classes ----
Class* cls(HSQUIRRELVM v) { return self(v).as<Class>(); }

SQInteger kGetattributes(HSQUIRRELVM v)
{
    const Value& key = arg(v, 2);
    // A null key asks for the class's own attributes. Any other key must name a member, whose
    // attributes are null when none were set.
    if (key.isNull()) return ret(v, cls(v)->attributes);
    if (!cls(v)->members.as<Table>()->find(key)) raisef(v, "wrong index");
    Value* a = cls(v)->memberAttrs.as<Table>()->find(key);
    return ret(v, a ? *a : Value());
}
// Returns the attributes it replaced, or null when there were none; as in getattributes, a key
// that is not a member raises.
SQInteger kSetattributes(HSQUIRRELVM v)
{
    const Value& key = arg(v, 2);
    Value old;
    if (key.isNull()) {
        old = cls(v)->attributes;
        cls(v)->attributes = arg(v, 3);
        return ret(v, old);
    }
    if (!cls(v)->members.as<Table>()->find(key)) raisef(v, "wrong index");
    if (Value* a = cls(v)->memberAttrs.as<Table>()->find(key)) old = *a;
    cls(v)->memberAttrs.as<Table>()->set(key, arg(v, 3));
    return ret(v, old);
}
SQInteger kGetbase(HSQUIRRELVM v) { return ret(v, cls(v)->base); }
SQInteger kInstance(HSQUIRRELVM v)
{
    // The instance starts from the class's fieldDefaults, and the class is marked locked only
    // after Instance::make has returned.
    Value r(Instance::make(v->st, self(v), cls(v)->fieldDefaults.data(), cls(v)->fieldDefaults.size()));
    cls(v)->locked = true;
    return ret(v, r);
}
// Arguments are key, value (null when absent), attributes and a static flag, which is true only if
// given and truthy. Unless raw, a class with a newmember metamethod passes all four to it and adds
// nothing here. Otherwise attributes are stored only when given and not null.
SQInteger kNewmember(HSQUIRRELVM v, bool raw)
{
    Class* c = cls(v);
    const Value& key = arg(v, 2);
    Value val = nargs(v) >= 3 ? arg(v, 3) : Value();
    bool isStatic = nargs(v) >= 5 && truthy(arg(v, 5));
    if (!raw && !c->meta[MM_NEWMEMBER].isNull()) {
        Value args[4] = {key, val, nargs(v) >= 4 ? arg(v, 4) : Value(), Value::boolean(isStatic)};
        callMeta(v, c->meta[MM_NEWMEMBER], self(v), args, 4);
        return 0;
    }
    if (!classAddMember(v, c, key, val, isStatic))
        raisef(v, "trying to modify a class that has already been instantiated");
    if (nargs(v) >= 4 && !arg(v, 4).isNull()) c->memberAttrs.as<Table>()->set(key, arg(v, 4));
    return 0;
}
SQInteger kNewmemberCooked(HSQUIRRELVM v) { return kNewmember(v, false); }
SQInteger kRawnewmember(HSQUIRRELVM v) { return kNewmember(v, true); }

// ---- instances ----
SQInteger iGetclass(HSQUIRRELVM v) { return ret(v, self(v).as<Instance>()->cls); }

// ---- generators ----
SQInteger gGetstatus(HSQUIRRELVM v)
{
    static const char* const names[] = {"suspended", "running", "dead"};
    return ret(v, str(v->st, names[self(v).as<Generator>()->status]));
}

// ---- weak references ----
SQInteger wRef(HSQUIRRELVM v) { return ret(v, self(v).as<WeakRefObj>()->get()); }

// Each entry gives a method's name, its function, a count and a type mask string, and a null entry
// ends each list. Some functions serve several types: tRawget is listed for tables, classes and
// instances, and push is another name for aAppend.
const NativeDef kNumber[] = {{"tointeger", nTointeger, 1, "n|b"}, {"tofloat", nTofloat, 1, "n|b"},
                             {"tostring", dTostring, 1, "."},    {"tochar", nTochar, 1, "n|b"},
                             {"weakref", dWeakref, 1, nullptr},  {nullptr, nullptr, 0, nullptr}};

const NativeDef kString[] = {{"len", sLen, 1, "s"},          {"tointeger", sTointeger, -1, "sn"},
                             {"tofloat", sTofloat, 1, "s"},  {"tostring", dTostring, 1, "."},
                             {"slice", sSlice, -1, "s n n"}, {"find", sFind, -2, "s s n"},
                             {"tolower", sTolower, -1, "s n n"}, {"toupper", sToupper, -1, "s n n"},
                             {"weakref", dWeakref, 1, nullptr}, {nullptr, nullptr, 0, nullptr}};

const NativeDef kTable[] = {{"len", tLen, 1, "t"},
                            {"rawget", tRawget, 2, "t"},
                            {"rawset", tRawset, 3, "t"},
                            {"rawdelete", tRawdelete, 2, "t"},
                            {"rawin", tRawin, 2, "t"},
                            {"weakref", dWeakref, 1, nullptr},
                            {"tostring", dTostring, 1, "."},
                            {"clear", tClear, 1, "t"},
                            {"setdelegate", tSetdelegate, 2, ".t|o"},
                            {"getdelegate", tGetdelegate, 1, "."},
                            {nullptr, nullptr, 0, nullptr}};

const NativeDef kArray[] = {{"len", aLen, 1, "a"},          {"append", aAppend, 2, "a"},
                            {"extend", aExtend, 2, "aa"},   {"push", aAppend, 2, "a"},
                            {"pop", aPop, 1, "a"},          {"top", aTop, 1, "a"},
                            {"insert", aInsert, 3, "an"},   {"remove", aRemove, 2, "an"},
                            {"resize", aResize, -2, "an"},  {"sort", aSort, -1, "ac"},
                            {"reverse", aReverse, 1, "a"},  {"slice", aSlice, -1, "ann"},
                            {"weakref", dWeakref, 1, nullptr}, {"tostring", dTostring, 1, "."},
                            {"clear", aClear, 1, "."},      {"map", aMap, 2, "ac"},
                            {"apply", aApply, 2, "ac"},     {"reduce", aReduce, 2, "ac"},
                            {"filter", aFilter, 2, "ac"},   {"find", aFind, 2, "a."},
                            {nullptr, nullptr, 0, nullptr}};

const NativeDef kClosure[] = {{"call", cCall, -2, "c"},        {"pcall", cPcall, -2, "c"},
                              {"acall", cAcall, 2, "ca"},      {"pacall", cPacall, 2, "ca"},
                              {"weakref", dWeakref, 1, nullptr}, {"tostring", dTostring, 1, "."},
                              {"bindenv", cBindenv, 2, "c x|y|t"}, {"getinfos", cGetinfos, 1, "c"},
                              {"getroot", cGetroot, 1, "c"},   {"setroot", cSetroot, 2, "ct"},
                              {nullptr, nullptr, 0, nullptr}};

const NativeDef kClass[] = {{"getattributes", kGetattributes, 2, "y."},
                            {"setattributes", kSetattributes, 3, "y.."},
                            {"rawget", tRawget, 2, "y"},
                            {"rawset", tRawset, 3, "y"},
                            {"rawin", tRawin, 2, "y"},
                            {"weakref", dWeakref, 1, nullptr},
                            {"tostring", dTostring, 1, "."},
                            {"instance", kInstance, 1, "y"},
                            {"getbase", kGetbase, 1, "y"},
                            {"newmember", kNewmemberCooked, -3, "y"},
                            {"rawnewmember", kRawnewmember, -3, "y"},
                            {nullptr, nullptr, 0, nullptr}};

const NativeDef kInstanceMethods[] = {{"getclass", iGetclass, 1, "x"}, {"rawget", tRawget, 2, "x"},
                               {"rawset", tRawset, 3, "x"},     {"rawin", tRawin, 2, "x"},
                               {"weakref", dWeakref, 1, nullptr}, {"tostring", dTostring, 1, "."},
                               {nullptr, nullptr, 0, nullptr}};

const NativeDef kGenerator[] = {{"getstatus", gGetstatus, 1, "g"}, {"weakref", dWeakref, 1, nullptr},
                                {"tostring", dTostring, 1, "."},   {nullptr, nullptr, 0, nullptr}};

const NativeDef kWeakref[] = {{"ref", wRef, 1, "w"}, {"weakref", dWeakref, 1, nullptr},
                              {"tostring", dTostring, 1, "."}, {nullptr, nullptr, 0, nullptr}};

// One table per type, filled by registerFunctions from a null-ended list.
Value makeDelegate(HSQUIRRELVM v, const NativeDef* defs)
{
    Value t = newTable(v);
    registerFunctions(v, t, defs);
    return t;
}

}  // namespace

// Stores one delegate table per type in the machine's State; the thread delegate is set up by
// registerThreadDelegate.
void registerDelegates(HSQUIRRELVM v)
{
    State* st = v->st;
    st->numberDelegate = makeDelegate(v, kNumber);
    st->stringDelegate = makeDelegate(v, kString);
    st->tableDelegate = makeDelegate(v, kTable);
    st->arrayDelegate = makeDelegate(v, kArray);
    st->closureDelegate = makeDelegate(v, kClosure);
    st->classDelegate = makeDelegate(v, kClass);
    st->instanceDelegate = makeDelegate(v, kInstanceMethods);
    st->generatorDelegate = makeDelegate(v, kGenerator);
    st->weakrefDelegate = makeDelegate(v, kWeakref);
    registerThreadDelegate(v);
}

}  // namespace sq
