// Helpers shared by the API, the libraries and the machine's lifecycle.
#pragma once

#include "vm.h"

namespace sq {

// Marks an entry from the host; the outermost one fixes the C stack base
// that the recursion limit is measured from.
struct Entry {
    HSQUIRRELVM v;
    explicit Entry(HSQUIRRELVM vm);
    ~Entry();
};

// The value at an API index, or nullptr when the index is outside the frame.
Value* slot(HSQUIRRELVM v, SQInteger idx);
void push(HSQUIRRELVM v, Value val);
void popTo(HSQUIRRELVM v, int32_t newTop);
// Counts a compiled unit against the machine's memory limit.
void chargeUnit(HSQUIRRELVM v, Unit& unit);
void reportCompileError(HSQUIRRELVM v, const CompileFailure& e, const std::string& name);

HSQUIRRELVM openMachine();
void closeMachine(HSQUIRRELVM v);
SQInteger collectCycles(State* st);

// Library registration (each fills the root table or a delegate).
void registerBaseLib(HSQUIRRELVM v);
void registerDelegates(HSQUIRRELVM v);
void registerFunctions(HSQUIRRELVM v, const Value& table, const struct NativeDef* defs);

struct NativeDef {
    const char* name;
    SQFUNCTION fn;
    int32_t nparams;
    const char* mask;
};

// Argument access for the engine's own natives (index 1 is `this`).
inline Value& arg(HSQUIRRELVM v, int32_t idx) { return v->stack[v->stackBase + idx - 1]; }
inline int32_t nargs(HSQUIRRELVM v) { return v->top - v->stackBase; }
inline SQInteger ret(HSQUIRRELVM v, Value val)
{
    push(v, std::move(val));
    return 1;
}

}  // namespace sq
