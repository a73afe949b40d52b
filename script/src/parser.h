// Parses source text into a Unit: the node tree of every function, with
// locals resolved to slots. Constants and enums are folded from the
// machine's constant table.
#pragma once

#include "ast.h"
#include "vm.h"

namespace sq {

// Throws CompileFailure.
std::shared_ptr<Unit> parseUnit(HSQUIRRELVM v, std::string_view source, const std::string& name);

}  // namespace sq
