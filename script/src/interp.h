// Internal entry points between the machine loop, calls and generators.
#pragma once

#include "vm.h"

namespace sq {

// Runs a closure in a new frame on top of the value stack and returns its result.
Value execute(HSQUIRRELVM v, Closure* cl, const Value& thisv, const Value* args, int32_t nargs);
// Runs from frame `entry` (already pushed) until it returns or yields; try
// blocks above entryTraps on the trap stack are the run's own.
Value run(HSQUIRRELVM v, Frame* entry, size_t entryTraps);
// Pushes a frame for cl with its registers from stack index base; the
// registers must be filled by the caller.
Frame* newScriptFrame(HSQUIRRELVM v, Closure* cl, int32_t base);
// Ends every frame of a run from the innermost to entry, after an error.
void unwind(HSQUIRRELVM v, Frame* entry, size_t entryTraps, int32_t entryStackBase);
void freeFramePool(HSQUIRRELVM v);
// Where in the source a script frame is (line, visible locals), or null.
const CodeMark* frameMark(const Frame* f);

// An instance of the class, its fields at their defaults (no constructor run).
Value newInstance(HSQUIRRELVM v, const Value& cls);
Value makeGenerator(HSQUIRRELVM v, Closure* cl, const Value& thisv, const Value* args, int32_t nargs);
// Fills the registers of a closure call: this, parameters, defaults, vargv, boxes.
void setupLocals(HSQUIRRELVM v, Closure* cl, Value* L, const Value& thisv, const Value* args, int32_t nargs);
void checkNativeStack(HSQUIRRELVM v);
// Counts a call and checks the depth and the C stack left.
void checkDepth(HSQUIRRELVM v);

}  // namespace sq
