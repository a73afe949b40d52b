// Blocks for small objects and small containers: freed blocks are kept per
// size class and handed out again, which is much cheaper than going back to
// the C heap each time a script makes and drops a table or a string.
#pragma once

#include <cstddef>

namespace sq {

constexpr size_t kPoolGranule = 16;
constexpr size_t kPoolMaxBlock = 512;  // larger blocks come from the C heap directly

void* poolAlloc(size_t n);
void poolFree(void* p, size_t n);
// Gives the kept blocks of this thread back to the C heap.
void poolTrim();

}  // namespace sq
