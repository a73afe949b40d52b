// Helpers shared by the libraries: formatting and frame descriptions.
#pragma once

#include "api.h"

#include <utility>

namespace sq {

// Largest element count a script may ask for at once (arrays, strings).
constexpr size_t kMaxElements = 1u << 26;
void checkAllocation(HSQUIRRELVM v, size_t count);

// printf-like formatting of script values (the base library's format).
std::string formatString(HSQUIRRELVM v, std::string_view fmt, const std::vector<Value>& args);

struct FrameInfo {
    std::string name;
    std::string source;
    int line;
    bool native;
};
FrameInfo describeFrame(HSQUIRRELVM v, const Frame* f);
// The variables a frame sees: those of enclosing functions it uses, then its
// locals visible at its current position, newest first.
std::vector<std::pair<Value, Value>> liveLocals(const Frame* f);
Value stackInfos(HSQUIRRELVM v, SQInteger level);

// Threads (thread.cpp).
SQInteger baseNewthread(HSQUIRRELVM v);
SQInteger baseSuspend(HSQUIRRELVM v);
void registerThreadDelegate(HSQUIRRELVM v);

}  // namespace sq
