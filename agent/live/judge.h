// The live monitor's judgement: the process rows and the game in play, the alert rules, the
// memory-growth trends and kernel pools, the "live:snapshot" document, and the notifications
// and tray state. It plugs into the monitor loop as its PassStages and runs on the sampler
// thread only. Every ring, list and scratch buffer is sized once; a warm tick allocates nothing
// but the snapshot's event payload.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/live/history.h"
#include "agent/live/live_sample.h"
#include "agent/live/monitor.h"

namespace zt::live {

// The OBS figures of the last complete poll, as the rules read them. The reader answers none when
// the link has no figures at most 6 s old (not available).
struct ObsReading {
    uint64_t render_skipped = 0, render_total = 0;
    uint64_t encode_skipped = 0, encode_total = 0;
    uint64_t net_skipped = 0, net_total = 0;
    double congestion = 0;
    std::optional<bool> elevated;
    bool reconnecting = false;
    bool streaming = false;
    bool scene_changed = false;  // taken (and cleared) by the read
};

// An RGBA image: 4 bytes a pixel, rows from the top.
struct RgbaImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// What the judgement asks of the desktop. An empty member means: not available.
struct LiveDesk {
    std::function<std::optional<ObsReading>()> obs;
    std::function<std::optional<uint32_t>()> foreground_pid;      // the foreground window's process
    std::function<std::optional<uint32_t>()> notification_state;  // none: the query failed
    std::function<std::optional<uint32_t>()> driver_count;        // loaded drivers; none: the listing failed
    std::function<std::optional<RgbaImage>()> default_icon;       // the application's window icon
    // The tray: the tooltip and, when given, the icon. Answers false when the tray icon is missing.
    std::function<bool(std::string_view tooltip, const RgbaImage* icon)> set_tray;
    std::function<void(std::string_view title, std::string_view body)> notify;
    std::function<void(std::string_view event, std::string payload)> emit;
};

inline constexpr std::string_view kSnapshotEvent = "live:snapshot";
inline constexpr uint32_t kPoolNpPid = 4294967295u;
inline constexpr uint32_t kPoolPPid = 4294967294u;
inline constexpr uint32_t kNotificationsAccepted = 5;

// --- Pieces with a meaning of their own --------------------------------------------------------

// The median by the total order of doubles (values are reordered); 0 for none.
double median_f64(double* values, size_t count);
// Theil-Sen: the median of the pairwise slopes with x[j] > x[i]; 0 when there is none. scratch
// holds count * (count - 1) / 2 values.
double theil_sen_slope(const double* xs, const double* ys, size_t count, double* scratch);
// Kendall's tau over points in x order: (concordant - discordant) / (n (n - 1) / 2).
double kendall_tau(const double* ys, size_t count);

// Draws the severity badge (level 2 amber, 3 red; 0 draws nothing) in the lower right corner.
void tray_badge(RgbaImage& icon, uint8_t level);
std::string_view tray_tooltip(uint8_t level);

// The notification's title and body for an alert.
struct NotificationText {
    std::string title;
    std::string body;
};
NotificationText notification_text(const LiveAlert& a);

// --- The trackers ------------------------------------------------------------------------------

enum LeakClass : uint8_t { kInsufficient = 0, kLeak = 1, kCache = 2, kIndeterminate = 3, kNoVerdict = 255 };

struct LeakKind {
    std::string_view rule_id;
    double window_s, bucket_s, threshold_mb_h, warning_mb, critical_mb;
};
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

// A ring of (time, skipped, total) OBS counters with its 60-s ratio.
class CounterRing {
public:
    static constexpr size_t kCapacity = 640;
    void clear() { head_ = len_ = 0; }
    // A sample out of time order or with a smaller count empties the ring first.
    void push(double t, uint64_t skipped, uint64_t total);
    size_t size() const { return len_; }
    // The skipped and total growth since the window's base; none without a valid base.
    std::optional<std::pair<uint64_t, uint64_t>> growth(double now, double window = 60) const;
    std::optional<double> ratio(double now) const;

private:
    struct E {
        double t;
        uint64_t s, n;
    };
    std::array<E, kCapacity> e_{};
    size_t head_ = 0, len_ = 0;
};

struct HoldTimer {
    std::optional<double> since;
    double held = 0;
    void update(bool condition, double now);
    void clear() {
        since.reset();
        held = 0;
    }
};

struct RuleState {
    double value = 0;
    double held = 0;
    uint32_t ctx = 0;
    uint8_t level = 0;
};

struct NotifySlot {
    bool used = false;
    std::optional<double> last_sent_at;
    std::optional<double> held_since;
    std::string_view rule_id;  // the alert's own constant
    bool active_last_pass = false;
    bool done_this_episode = false;
    bool present = false;
};

class LiveJudge : public PassStages {
public:
    LiveJudge(MonitorShared& shared, LiveDesk desk);

    std::optional<uint32_t> judge_tick(MonitorState& st) override;
    void trend_step(MonitorState& st) override;
    std::vector<LeakVerdict> verdict_step(MonitorState& st) override;
    void rebuild(MonitorState& st) override;
    bool leak_suppressed(const MonitorState& st) override;
    void publish(MonitorState& st) override;
    void fill_sample(const MonitorState& st, LiveSample& s) override;
    void notify(MonitorState& st) override;
    void clear_histories() override;

    // The pieces, for tests and benchmarks.
    void top_processes(MonitorState& st, int kind);
    void leak_reports_build(double now);
    void alerts_collect(const MonitorState& st);
    void write_document(const MonitorState& st, std::string& out) const;

    const std::vector<LiveAlert>& alerts() const { return alerts_; }
    const std::vector<LeakReport>& leak_reports() const { return reports_; }
    const RulesStatus& rules() const { return rules_; }
    const std::vector<ProcessRow>& top(int kind) const { return tops_[static_cast<size_t>(kind)]; }
    const std::map<uint32_t, std::unique_ptr<LeakTracker>>& trackers() const { return trackers_; }
    const RuleState& rule(std::string_view id) const;
    // Time (awake s) until which every growth verdict is suppressed; the pools'.
    double growth_suppressed_until() const { return suppress_all_until_; }
    double pool_suppressed_until() const { return suppress_pool_until_; }

private:
    void choose_game(MonitorState& st, double now);
    void obs_rules(MonitorState& st, double now, const std::optional<ObsReading>& obs);
    void memory_rules(MonitorState& st, double now);
    void gpu_rules(MonitorState& st, double now);
    void verdict_for(LeakTracker& t, double now, double wall_s, double phys_mb, bool commit_active, bool pressure);
    LeakTracker& tracker_for(uint32_t pid, const std::shared_ptr<const std::string>& name, int64_t create_time,
                             uint8_t kind);

    MonitorShared& shared_;
    LiveDesk desk_;

    // Rows and the game.
    std::array<std::vector<ProcessRow>, 3> tops_;
    std::vector<std::pair<float, uint32_t>> keys_;
    struct Slot3d {
        std::optional<uint32_t> pid;
        MetricHistory ring;
    };
    std::array<Slot3d, 4> slots_;
    RulesStatus rules_;
    bool game_present_ = false;
    uint32_t game_pid_ = 0;
    std::shared_ptr<const std::string> game_name_;

    // Live rules.
    MetricHistory dwm_ring_, gpu_ring_, vram_ring_, congestion_ring_;
    CounterRing render_, encode_, net_;
    BucketMins shared_buckets_;
    HoldTimer gpu_hold_, vram_hold_;
    std::optional<double> last_gpu_or_render_loss_;
    std::optional<double> vram_game_last_;
    bool vram_game_episode_ = false;
    uint8_t vram_game_misses_ = 0;
    double render_quiet_until_ = -1e300, stream_quiet_until_ = -1e300;
    bool prev_streaming_ = false;
    bool obs_was_available_ = false;
    bool obs_available_ = false;
    bool obs_streaming_last_ = false, obs_reconnecting_last_ = false;
    std::optional<bool> obs_elevated_last_;
    std::optional<double> render_ratio_;
    std::optional<uint32_t> dwm_pid_;
    std::shared_ptr<const std::string> dwm_name_;
    RuleState dwm_, gpu3d_, vram_sat_, vram_game_, obs_render_, obs_encode_, obs_net_, obs_elev_;

    // Memory rules.
    MetricHistory standby_, free_, reads_, writes_, inuse_frac_, standby_frac_;
    BucketMins pf_buckets_;
    HoldTimer pressure_hold_, paging_hold_;
    double mem_quiet_until_ = -1e300;
    RuleState pressure_, paging_;

    // Growth trends.
    std::map<uint32_t, std::unique_ptr<LeakTracker>> trackers_;
    double suppress_all_until_ = -1e300, suppress_pool_until_ = -1e300;
    std::optional<uint64_t> prev_trend_wall_;
    std::optional<double> prev_trend_awake_;
    std::optional<uint32_t> drivers_seen_;
    std::vector<double> bucket_scratch_, xs_, ys_, slopes_;
    std::vector<LeakReport> reports_;
    std::vector<std::pair<uint32_t, bool>> ended_;  // scratch of the removal

    // Alerts, notifications and the tray.
    std::vector<LiveAlert> alerts_;
    std::vector<std::pair<std::string_view, uint8_t>> notify_list_;
    std::array<NotifySlot, 24> notify_slots_;
    std::vector<std::pair<std::string_view, uint8_t>> send_;
    uint8_t tray_level_ = 0;

    std::string doc_;
};

}  // namespace zt::live
