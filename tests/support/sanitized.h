// Tests on an accelerated clock leave the program's real work (process starts, capture writing)
// on real time. Under the sanitizers that work is several times slower, so the clocks run slower
// by the same measure.
#pragma once
#include <algorithm>

namespace zt::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr double kSanitizedSlowdown = 4;
#else
inline constexpr double kSanitizedSlowdown = 1;
#endif

// The factor an accelerated clock of `factor` runs at in this build (at least real time).
constexpr double fast_clock_factor(double factor) { return std::max(1.0, factor / kSanitizedSlowdown); }

}  // namespace zt::testing
