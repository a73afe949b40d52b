// Internal entry points between the evaluator, calls and generators.
#pragma once

#include "vm.h"

namespace sq {

// Runs the body of the closure in frame f (locals set up) and returns its result.
Value runBody(HSQUIRRELVM v, Frame& f);
// Suspends the running generator, handing val to its resumer.
void yieldFromGenerator(HSQUIRRELVM v, const Value& val);
Value makeGenerator(HSQUIRRELVM v, Closure* cl, const Value& thisv, const Value* args, int32_t nargs);
// Fills the locals of a closure call: this, parameters, defaults, vargv, boxes.
void setupLocals(HSQUIRRELVM v, Closure* cl, Value* L, const Value& thisv, const Value* args, int32_t nargs);
void checkNativeStack(HSQUIRRELVM v);
// Replaces the closure running in frame f by cl (a tail call): the old
// locals go, cl's are set up in their place.
void replaceFrame(HSQUIRRELVM v, Frame& f, Closure* cl, const Value& thisv, const Value* args, int32_t nargs);

}  // namespace sq
