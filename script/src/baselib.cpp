// The base library: the functions every machine has in its root table.
#include "api.h"
#include "interp.h"
#include "libs.h"

namespace sq {

namespace {

// Writes argument 2, the first argument after `this`, as a string through the machine's print
// callback. Nothing is printed when no callback is set. It returns 0, so callNative takes no
// result from the stack and the call yields null.
SQInteger basePrint(HSQUIRRELVM v)
{
    Value s = toString(v, arg(v, 2));
    if (v->printfn) v->printfn(v, "%s", s.as<String>()->chars());
    return 0;
}

// Does the same as basePrint, but writes through the error callback.
SQInteger baseError(HSQUIRRELVM v)
{
    Value s = toString(v, arg(v, 2));
    if (v->errfn) v->errfn(v, "%s", s.as<String>()->chars());
    return 0;
}

// Argument 2 is the format string; the ".s" mask makes it a string, and nparams -2 asks for at
// least that one. Every argument from 3 onward is passed to formatString in order.
SQInteger baseFormat(HSQUIRRELVM v)
{
    std::vector<Value> args;
    for (int32_t i = 3; i <= nargs(v); ++i) args.push_back(arg(v, i));
    return ret(v, str(v->st, formatString(v, arg(v, 2).as<String>()->view(), args)));
}

SQInteger baseType(HSQUIRRELVM v) { return ret(v, str(v->st, typeName(arg(v, 2)))); }

SQInteger baseAssert(HSQUIRRELVM v)
{
    if (!truthy(arg(v, 2))) raisef(v, "assertion failed");
    return 0;
}

// Builds an array of argument 2 elements, each set to argument 3 if it is given, else null.
// checkAllocation caps the count at kMaxElements before n * sizeof(Value) is computed for
// ensureRoom, which keeps that product bounded.
SQInteger baseArray(HSQUIRRELVM v)
{
    SQInteger n = arg(v, 2).toInt();
    if (n < 0) raisef(v, "negative array size");
    checkAllocation(v, (size_t)n);
    ensureRoom(v, (size_t)n * sizeof(Value));
    Value a = newArray(v);
    a.as<Array>()->items.assign((size_t)n, nargs(v) >= 3 ? arg(v, 3) : Value());
    return ret(v, a);
}

// v->frame is this native's own frame, pushed by callNative, so its prev is the frame that called
// callee().
SQInteger baseCallee(HSQUIRRELVM v)
{
    Frame* caller = v->frame ? v->frame->prev : nullptr;
    if (!caller || !caller->fn) raisef(v, "no closure in the calling stack");
    return ret(v, Value(caller->fn));
}

SQInteger baseCollect(HSQUIRRELVM v) { return ret(v, Value::integer(collectCycles(v->st))); }

// The buffer name is argument 3 only when it is a string. A CompileFailure becomes a script error
// carrying its message; raise throws, so control never runs past the catch.
SQInteger baseCompileString(HSQUIRRELVM v)
{
    const Value& src = arg(v, 2);
    std::string name = nargs(v) >= 3 && arg(v, 3).t == OT_STRING ? std::string(arg(v, 3).as<String>()->view())
                                                                  : "unnamedbuffer";
    try {
        return ret(v, compile(v, src.as<String>()->view(), name));
    } catch (CompileFailure& e) {
        raise(v, str(v->st, e.message));
    }
}

SQInteger baseDummy(HSQUIRRELVM) { return 0; }

SQInteger baseEnableDebugInfo(HSQUIRRELVM v)
{
    v->debugInfo = truthy(arg(v, 2));
    return 0;
}

SQInteger baseGetConstTable(HSQUIRRELVM v) { return ret(v, v->st->constTable); }
SQInteger baseGetRootTable(HSQUIRRELVM v) { return ret(v, v->root); }

// Swaps in the new table and returns the old one. Set and get share v->st->constTable, so the
// change is seen by every machine on that state.
SQInteger baseSetConstTable(HSQUIRRELVM v)
{
    Value old = v->st->constTable;
    v->st->constTable = arg(v, 2);
    return ret(v, old);
}

SQInteger baseSetRootTable(HSQUIRRELVM v)
{
    Value old = v->root;
    v->root = arg(v, 2);
    return ret(v, old);
}

SQInteger baseGetStackInfos(HSQUIRRELVM v) { return ret(v, stackInfos(v, arg(v, 2).toInt())); }

// The handler stored here is the one report() in call.cpp calls when an error is raised.
SQInteger baseSetErrorHandler(HSQUIRRELVM v)
{
    v->errorHandler = arg(v, 2);
    return 0;
}

SQInteger baseSetDebugHook(HSQUIRRELVM) { return 0; }
SQInteger baseResurrect(HSQUIRRELVM) { return 0; }

// Each entry gives a name, a function, a parameter count and a type mask. callNative treats a
// positive count as the exact count including `this`, a negative one as a minimum, and 0 as no
// check. The entry with a null name ends the list for registerFunctions.
const NativeDef kBase[] = {
    {"print", basePrint, 2, nullptr},
    {"error", baseError, 2, nullptr},
    {"format", baseFormat, -2, ".s"},
    {"type", baseType, 2, nullptr},
    {"assert", baseAssert, 2, nullptr},
    {"array", baseArray, -2, ".n"},
    {"callee", baseCallee, 0, nullptr},
    {"collectgarbage", baseCollect, 0, nullptr},
    {"compilestring", baseCompileString, -2, ".ss"},
    {"dummy", baseDummy, 0, nullptr},
    {"enabledebuginfo", baseEnableDebugInfo, 2, nullptr},
    {"getconsttable", baseGetConstTable, 1, nullptr},
    {"getroottable", baseGetRootTable, 1, nullptr},
    {"setconsttable", baseSetConstTable, 2, ".t"},
    {"setroottable", baseSetRootTable, 2, ".t"},
    {"getstackinfos", baseGetStackInfos, 2, ".n"},
    {"seterrorhandler", baseSetErrorHandler, 2, ".c"},
    {"setdebughook", baseSetDebugHook, 2, nullptr},
    {"resurrectunreachable", baseResurrect, 0, nullptr},
    {"newthread", baseNewthread, 2, ".c"},
    {"suspend", baseSuspend, -1, nullptr},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

// Raises "not enough memory" for any count above kMaxElements, before anything is allocated.
void checkAllocation(HSQUIRRELVM v, size_t count)
{
    if (count > kMaxElements) raisef(v, "not enough memory");
}

// Walks defs up to the entry whose name is null. Each function is stored under its name, so a
// later entry with the same name replaces an earlier one.
void registerFunctions(HSQUIRRELVM v, const Value& table, const NativeDef* defs)
{
    for (const NativeDef* d = defs; d->name; ++d)
        table.as<Table>()->set(str(v->st, d->name), newNative(v, d->fn, d->name, d->nparams, d->mask));
}

// v->root must already be a table: the version fields are written into it directly after the
// functions.
void registerBaseLib(HSQUIRRELVM v)
{
    registerFunctions(v, v->root, kBase);
    Table* root = v->root.as<Table>();
    root->set(str(v->st, "_version_"), str(v->st, "Squirrel 3.1 stable"));
    root->set(str(v->st, "_versionnumber_"), Value::integer(310));
    root->set(str(v->st, "_charsize_"), Value::integer(1));
    root->set(str(v->st, "_intsize_"), Value::integer(4));
    root->set(str(v->st, "_floatsize_"), Value::integer(4));
}

// {func, src, line, locals} of the frame `level` steps above the caller.
Value stackInfos(HSQUIRRELVM v, SQInteger level)
{
    Frame* f = v->frame;
    // Follows prev links up to `level` times, stopping early when the chain ends. A negative level
    // skips the loop and is turned into null on the next line.
    for (SQInteger i = 0; f && i < level; ++i) f = f->prev;
    if (!f || level < 0) return Value();
    Value t = newTable(v);
    Table* info = t.as<Table>();
    FrameInfo fi = describeFrame(v, f);
    info->set(str(v->st, "func"), str(v->st, fi.name));
    info->set(str(v->st, "src"), str(v->st, fi.source));
    info->set(str(v->st, "line"), Value::integer(fi.line));
    Value locals = newTable(v);
    // Each live local of the frame becomes a name-to-value entry of the locals table.
    for (auto& l : liveLocals(f)) locals.as<Table>()->set(l.first, l.second);
    info->set(str(v->st, "locals"), locals);
    return t;
}

}  // namespace sq
