// Allocations made in this benchmark executable so far (global operator new is counted).
#pragma once
#include <cstdint>

namespace zt::bench {

uint64_t allocations();

}  // namespace zt::bench
