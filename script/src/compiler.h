// Compiles the node tree of every function of a unit into instructions.
#pragma once

#include "vm.h"

namespace sq {

// Throws CompileFailure when a function exceeds the compiled form's limits.
void compileUnit(Unit& unit);

}  // namespace sq
