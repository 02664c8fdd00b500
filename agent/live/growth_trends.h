// The memory-growth trends and their verdicts: every 60 s the private bytes of the window manager,
// the browsers and the games named by the profile or the watch-only list, and the kernel's two
// pools, are sampled; every 300 s each history's bucket medians give a Theil-Sen slope, Kendall's
// tau and the ratio of the second half's slope to the first's, which class the growth (leak,
// cache or indeterminate) and set its severity. A sleep suppresses every verdict for 30 min, a
// driver loaded or unloaded the pools' for an hour.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/live/live_sample.h"
#include "agent/live/monitor_shared.h"

namespace zt::live {

struct MonitorState;

// The pids the kernel's pools are reported under.
inline constexpr uint32_t kPoolNpPid = 4294967295u;
inline constexpr uint32_t kPoolPPid = 4294967294u;

enum LeakClass : uint8_t { kInsufficient = 0, kLeak = 1, kCache = 2, kIndeterminate = 3, kNoVerdict = 255 };

struct LeakKind {
    std::string_view rule_id;
    double window_s, bucket_s, threshold_mb_h, warning_mb, critical_mb;
};
// By tracker kind: 0 the window manager, 1 a browser, 2 a game, 3 the non-paged pool, 4 the paged.
extern const std::array<LeakKind, 5> kLeakKinds;

struct LeakTracker {
    static constexpr size_t kRing = 400;
    uint32_t pid = 0;
    std::optional<double> last_game_alert;
    uint8_t episode = 0;
    uint8_t misses = 0;
    double slope = 0, tau = 0, ratio = 0;
    uint16_t points = 0;
    uint8_t leak_class = kNoVerdict;
    std::shared_ptr<const std::string> name;
    std::array<std::pair<double, double>, kRing> samples{};  // (awake s, MB)
    size_t head = 0, count = 0;
    int64_t create_time = 0;
    double size_mb = 0;
    uint8_t kind = 0;
    uint8_t severity = 0;

    void push(double t, double mb);
    const std::pair<double, double>& at(size_t i) const { return samples[(head + i) % kRing]; }
};

class GrowthTrends {
public:
    GrowthTrends();

    // The 60-s sampling: the names as the shared block holds them now, a sleep since the last step,
    // the drivers' count (a change suppresses the pools' verdicts).
    void trend_step(MonitorState& st, MonitorShared& shared,
                    const std::function<std::optional<uint32_t>()>& driver_count);
    // The 300-s verdicts (pressure: the real-memory pressure rule is up); answers the new leak
    // verdicts of the window manager and the browsers for the engine.
    std::vector<LeakVerdict> verdict_step(const MonitorState& st, bool pressure);
    // The reports, most severe and largest first, at most 64.
    void leak_reports_build(double now);

    const std::vector<LeakReport>& leak_reports() const { return reports_; }
    const std::map<uint32_t, std::unique_ptr<LeakTracker>>& trackers() const { return trackers_; }
    // Time (awake s) until which every growth verdict is suppressed; the pools'.
    double growth_suppressed_until() const { return suppress_all_until_; }
    double pool_suppressed_until() const { return suppress_pool_until_; }

private:
    void verdict_for(LeakTracker& t, double now, double wall_s, double phys_mb, bool commit_active, bool pressure);
    LeakTracker& tracker_for(uint32_t pid, const std::shared_ptr<const std::string>& name, int64_t create_time,
                             uint8_t kind);

    std::map<uint32_t, std::unique_ptr<LeakTracker>> trackers_;
    double suppress_all_until_ = -1e300, suppress_pool_until_ = -1e300;
    std::optional<uint64_t> prev_trend_wall_;
    std::optional<double> prev_trend_awake_;
    std::optional<uint32_t> drivers_seen_;
    std::vector<double> bucket_scratch_, xs_, ys_, slopes_;
    std::vector<LeakReport> reports_;
};

}  // namespace zt::live
