// The standard error handlers: the runtime error report (error text, call
// stack, locals) and the compile error line, both through the machine's
// error function, one call per line.
#include "interp.h"
#include "libs.h"
#include "sqstdio.h"

#include <cstdio>

namespace sq {

// A script frame reports its function's name and source, with the line at frameMark's position or,
// failing that, the function's own line. Any other frame reports "NATIVE" and line -1, and a
// missing or unnamed function shows as "unknown".
FrameInfo describeFrame(HSQUIRRELVM, const Frame* f)
{
    FrameInfo fi;
    if (f->fn && f->fn->type == OT_CLOSURE) {
        const Closure* c = static_cast<const Closure*>(f->fn);
        const Proto* p = c->proto;
        fi.name = p->name.t == OT_STRING ? std::string(p->name.as<String>()->view()) : "unknown";
        fi.source = p->sourceName.t == OT_STRING ? std::string(p->sourceName.as<String>()->view()) : "unknown";
        const CodeMark* at = frameMark(f);
        fi.line = at ? at->line : p->line;
        fi.native = false;
        return fi;
    }
    const NativeClosure* nc = static_cast<const NativeClosure*>(f->fn);
    fi.name = nc && nc->name.t == OT_STRING ? std::string(nc->name.as<String>()->view()) : "unknown";
    fi.source = "NATIVE";
    fi.line = -1;
    fi.native = true;
    return fi;
}

// Lists the name and value of each variable a script frame can see, with Outer boxes unwrapped to
// their values. Captured outer values come first, then locals whose range holds the current
// position, from the last declared to the first. A native frame gives none.
std::vector<std::pair<Value, Value>> liveLocals(const Frame* f)
{
    std::vector<std::pair<Value, Value>> out;
    if (!f->fn || f->fn->type != OT_CLOSURE) return out;
    const Closure* c = static_cast<const Closure*>(f->fn);
    const Proto* p = c->proto;
    // The variables the function uses from enclosing ones come first.
    for (size_t i = 0; i < p->outers.size() && i < c->outers.size(); ++i) {
        const Value& box = c->outers[i];
        out.emplace_back(p->outers[i].name, box.t == OT_OUTER ? box.as<Outer>()->v : box);
    }
    const CodeMark* at = frameMark(f);
    int32_t pos = at ? at->pos : 0;
    for (size_t i = p->locals.size(); i-- > 0;) {
        const LocalInfo& l = p->locals[i];
        // A local is live when start <= pos < end, so one declared over [4, 10) is shown at 4 but
        // not at 10.
        if (pos < l.start || pos >= l.end) continue;
        const Value& val = f->locals[l.slot];
        out.emplace_back(l.name, val.t == OT_OUTER ? val.as<Outer>()->v : val);
    }
    return out;
}

namespace {

std::string describeValue(const Value& x)
{
    char buf[64];
    switch (x.t) {
    case OT_NULL: return "NULL";
    case OT_INTEGER: snprintf(buf, sizeof buf, "%d", (int)x.i); return buf;
    // %.14g shows at most 14 significant digits, so 0.1 prints as 0.1 rather than its full binary
    // expansion.
    case OT_FLOAT: snprintf(buf, sizeof buf, "%.14g", (double)x.f); return buf;
    case OT_BOOL: return x.b ? "true" : "false";
    case OT_STRING: return "\"" + std::string(x.as<String>()->chars()) + "\"";  // up to a zero byte, as printf shows it
    case OT_TABLE: return "TABLE";
    case OT_ARRAY: return "ARRAY";
    case OT_CLOSURE: return "CLOSURE";
    case OT_NATIVECLOSURE: return "NATIVECLOSURE";
    case OT_GENERATOR: return "GENERATOR";
    case OT_USERDATA: return "USERDATA";
    case OT_USERPOINTER: return "USERPOINTER";
    case OT_THREAD: return "THREAD";
    case OT_CLASS: return "CLASS";
    case OT_INSTANCE: return "INSTANCE";
    case OT_WEAKREF: return "WEAKREF";
    default: return "";
    }
}

// A call stack deeper than this (a stack overflow, mostly) is shown by its
// innermost and outermost frames and the count of those left out.
constexpr long kWholeStackFrames = 100;
constexpr long kEndFrames = 10;

void printFrame(HSQUIRRELVM v, const Frame* f)
{
    FrameInfo fi = describeFrame(v, f);
    v->errfn(v, "*FUNCTION [%s()] %s line [%d]\n", fi.name.c_str(), fi.source.c_str(), fi.line);
}

void printCallStack(HSQUIRRELVM v, const Frame* start)
{
    SQPRINTFUNCTION pf = v->errfn;
    if (!pf) return;
    pf(v, "\nCALLSTACK\n");
    long count = 0;
    // The frames are counted first, since choosing which to leave out needs the total.
    for (const Frame* f = start; f; f = f->prev) ++count;
    long index = 0;
    for (const Frame* f = start; f; f = f->prev, ++index) {
        // With 150 frames, indexes 0 to 9 and 140 to 149 are printed, and one line between them
        // says 130 frames are left out.
        if (count <= kWholeStackFrames || index < kEndFrames || index >= count - kEndFrames) {
            printFrame(v, f);
        } else if (index == kEndFrames) {
            pf(v, "... %ld frames left out ...\n", count - 2 * kEndFrames);
        }
    }
    pf(v, "\nLOCALS\n");
    int level = 0;
    // Locals are printed for at most the 10 innermost frames from start.
    for (const Frame* f = start; f && level < 10; f = f->prev, ++level) {
        for (auto& l : liveLocals(f))
            pf(v, "[%s] %s\n", l.first.as<String>()->chars(), describeValue(l.second).c_str());
    }
}

SQInteger runtimeErrorHandler(HSQUIRRELVM v)
{
    SQPRINTFUNCTION pf = v->errfn;
    if (!pf) return 0;
    const Value& err = arg(v, 2);
    // The error value is argument 2; a non-string error is shown as "unknown".
    const char* text = err.t == OT_STRING ? err.as<String>()->chars() : "unknown";
    pf(v, "\nAN ERROR HAS OCCURED [%s]\n", text);
    // Skip the handler's own frame and the native that raised the error.
    const Frame* start = v->frame ? v->frame->prev : nullptr;
    while (start && start->fn && start->fn->type == OT_NATIVECLOSURE) start = start->prev;
    printCallStack(v, start);
    return 0;
}

void compileErrorHandler(HSQUIRRELVM v, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column)
{
    if (v->errfn) v->errfn(v, "%s line = (%d) column = (%d) : error %s\n", source, (int)line, (int)column, desc);
}

}  // namespace

}  // namespace sq

extern "C" void sqstd_seterrorhandlers(HSQUIRRELVM v)
{
    // Installs the runtime handler as a native closure and the compile handler as a plain
    // function; both print through errfn and do nothing when it is unset.
    v->errorHandler = sq::newNative(v, sq::runtimeErrorHandler, "aux_printerror", 0, nullptr);
    v->compileErrorHandler = sq::compileErrorHandler;
}
