// What the live monitor tells the plan about a process's memory growth: kept apart from plan.h so
// that the monitor's units need none of the optimizer's headers.
#pragma once
#include <cstdint>
#include <string_view>

namespace zt::opt {

// One memory-growth finding of the live monitor. Level 3 and above confirms a leak.
struct LeakFinding {
    std::string_view rule_id;  // a rule's own constant: "R-LEAK-DWM", ...
    int64_t create_time = 0;
    uint32_t pid = 0;
    uint8_t level = 0;
};

// Level from which a finding is a confirmed leak.
inline constexpr uint8_t kConfirmedLeakLevel = 3;

}  // namespace zt::opt
