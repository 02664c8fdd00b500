// What a test executable allocated through operator new: the count of allocations and the bytes
// held now. Linked only into the executables whose tests weigh allocations (it replaces the
// global operator new and delete there).
#pragma once
#include <cstdint>

namespace zt::testing {

uint64_t allocations();
// Bytes of every allocation made through operator new and not yet deleted (usable sizes).
int64_t live_heap_bytes();

}  // namespace zt::testing
