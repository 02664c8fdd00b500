// The memory rules: real memory pressure (standby and free memory nearly gone while pages are read
// from disk for faults) and the paging a game or a stream waits on, with the figures the
// "system" object shows of them.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "agent/live/history.h"
#include "agent/live/rule_state.h"

namespace zt::live {

struct MonitorState;

class MemoryRules {
public:
    // This tick's memory figures (st.figures; their rule members are written). A process that came
    // to the foreground less than 120 s ago quiets the rules until it is 120 s old.
    void step(MonitorState& st, double now, bool game_present, bool streaming,
              const std::function<std::optional<uint32_t>()>& foreground_pid);
    // The machine slept: every window, baseline and hold starts again.
    void clear_histories();

    const RuleState& pressure() const { return pressure_; }
    const RuleState& paging() const { return paging_; }

private:
    MetricHistory standby_, free_, reads_, writes_, inuse_frac_, standby_frac_;
    BucketMins pf_buckets_;
    HoldTimer pressure_hold_, paging_hold_;
    double mem_quiet_until_ = -1e300;
    RuleState pressure_, paging_;
};

}  // namespace zt::live
