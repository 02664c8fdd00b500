// The live monitor's loop: one pass after another on the sampler thread until stop. Each pass
// decides what is due, samples the machine, updates the working state, answers sample requests
// and returns the deadline of the next pass.
//
// Schedule. While the live view is visible: a full tick every interval_ms. While it is hidden:
// full ticks every 2 s only while OBS streams or a game is in play (and for 120 s of awake time
// after the game was last seen); otherwise only the light checks: process names every 10 s, the
// 3D load every 30 s, and a wake every 5 s while OBS is connected. Memory-growth sampling every
// 60 s and verdicts every 300 s in every mode. A sample request makes a pass at once.
//
// The judgement (process rows and the game choice, alert rules, memory-growth trends, the
// snapshot, notifications) plugs in through PassStages at fixed points of the pass.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/live/counter_set.h"
#include "agent/live/gpu_instance.h"
#include "agent/live/live_platform.h"
#include "agent/live/live_sample.h"
#include "agent/live/monitor_shared.h"
#include "agent/processes/scanner.h"
#include "platform/clock.h"

namespace zt::live {

inline constexpr double kMb = 1048576.0;
inline constexpr auto kHiddenTick = std::chrono::seconds(2);
inline constexpr auto kTenSeconds = std::chrono::seconds(10);
inline constexpr auto kNamesCheckPeriod = std::chrono::seconds(10);
inline constexpr auto k3dCheckPeriod = std::chrono::seconds(30);
// The run's first 3D check reads the GPU use of the moments since the counters were opened; when
// it finds nothing, the next comes this soon, so that a game already running is known at once.
inline constexpr auto k3dFirstRetry = std::chrono::seconds(2);
inline constexpr auto kTrendPeriod = std::chrono::seconds(60);
inline constexpr auto kVerdictPeriod = std::chrono::seconds(300);
inline constexpr auto kObsConnectedWake = std::chrono::seconds(5);
// Awake seconds a game counts as in play after it was last seen.
inline constexpr double kGameTailSeconds = 120;
// A 3D check's candidate needs this share of the 3D engines (percent).
inline constexpr double k3dCandidatePct = 25;
// Wall time beyond awake time between two full ticks that counts as sleep (seconds).
inline constexpr double kSleepThresholdSeconds = 5;

// What the start-up scan hands to the sampler (from the first set-up report).
struct MonitorInputs {
    uint64_t vram_total_bytes = 0;  // first adapter's dedicated memory, 0 without one
    std::optional<Luid> luid;       // the watched adapter
    uint32_t top_n = 10;            // length of the top lists
    bool mixed_refresh = false;     // displays with more than one refresh rate
    bool any_hdr = false;           // a display with HDR on
};

// The OBS link as the loop reads it, once per pass.
struct ObsFlags {
    bool streaming = false;
    bool connected = false;
};

// The commit ratio's 600-s time-weighted mean, over a ring sampled at most every 5 s of awake
// time (128 entries cover 640 s whatever the tick).
class CommitMean {
public:
    static constexpr size_t kEntries = 128;
    static constexpr double kCadence = 5;
    static constexpr double kWindow = 600;

    void push(double awake, double ratio);  // skipped when the last entry is less than 5 s old
    double mean(double now) const;          // 0 when nothing lies in the window
    size_t size() const { return len_; }

private:
    std::array<std::pair<double, double>, kEntries> e_{};
    size_t head_ = 0;
    size_t len_ = 0;
};

// The sampler's working state: it belongs to the sampler thread alone and lives for one run.
struct MonitorState {
    explicit MonitorState(LivePlatform& p, MonitorInputs in);

    LivePlatform& platform;
    MonitorInputs inputs;
    CounterSet counters;
    processes::ProcessScanner scanner;
    uint32_t own_pid = 0;
    std::string own_image;  // the program's own image name, once seen in the table

    // Timers on the monotonic clock; MonoTime::min() is due.
    clk::MonoTime next_tick = clk::MonoTime::min();
    clk::MonoTime gpu_read = clk::MonoTime::min();
    clk::MonoTime ten_s = clk::MonoTime::min();
    clk::MonoTime names_check = clk::MonoTime::min();
    clk::MonoTime check_3d = clk::MonoTime::min();
    clk::MonoTime trend = clk::MonoTime::min();
    clk::MonoTime verdict = clk::MonoTime::min();

    // Hidden-mode facts.
    bool declared_game_present = false;
    std::optional<uint32_t> candidate_3d;
    uint8_t candidate_3d_count = 0;
    uint32_t checks_3d = 0;                   // 3D checks of the run
    std::optional<clk::MonoTime> resume_3d;   // after the first check's quick retry: the 30-s cadence
    bool confirmed_3d = false;
    bool game_found_by_tick = false;
    std::optional<double> game_last_seen;  // awake seconds
    bool game_in_play = false;
    bool background_live = false;
    std::optional<bool> prev_visible;

    // The shared lists as last copied.
    ListCopy declared;
    ListCopy watch_only;

    // Page rates: previous raw samples (value, seconds) and the last rates.
    std::optional<std::pair<double, double>> prev_pages_in, prev_pages_out;
    double rate_in = 0, rate_out = 0;

    std::optional<double> tick_ms;      // smoothed tick duration
    std::optional<double> gpu_read_ms;  // smoothed GPU read duration
    std::optional<int64_t> prev_thread_cpu;
    std::optional<clk::MonoTime> prev_tick_at;
    std::optional<uint64_t> prev_wall_ft;
    std::optional<double> prev_awake;

    // perf_info_read.
    CommitMean commit;
    std::optional<double> commit_high_since;
    uint8_t commit_state = 0;  // 0, 3 warning, 4 critical
    double phys_total_bytes = 0, phys_avail_bytes = 0;
    double last_read_awake = 0;  // awake seconds of the latest process-table read

    GpuRead gpu;
    uint32_t gpu_collects = 0;  // successful collects of the GPU engine query (a rate needs two)
    PidMap<uint64_t> process_vram{2048};
    std::vector<CoreRow> cores;
    std::array<int16_t, 1024> core_pos{};  // scratch: row of each idx
    bool cores_primed = false;

    SystemFigures figures;
    uint64_t seq = 0;
    uint32_t interval_ms = kDefaultIntervalMs;
    bool leak_suppressed = false;

    // Within one pass.
    bool read_this_pass = false;
    bool gpu_read_this_pass = false;
    uint32_t table_reads = 0;  // process-table reads of the run
};

class PassStages;

// What one pass did, for the developer tool, tests and benchmarks.
struct PassReport {
    bool stopped = false;
    bool visible = false;
    bool full_tick = false;
    bool background_live = false;
    bool game_in_play = false;
    bool names_check = false;
    bool check_3d = false;
    bool gpu_read = false;
    bool per_core = false;
    bool vram_read = false;
    bool trend_step = false;
    bool verdict_step = false;
    bool sample_placed = false;
    bool sleep_detected = false;
    bool notified = false;
    uint32_t table_reads = 0;  // in this pass
    double awake_s = 0;
    clk::MonoTime deadline{};
};

class Monitor {
public:
    // The shared block, the run's working state, its judgement and how OBS is read.
    Monitor(MonitorShared& shared, MonitorState& state, PassStages& stages, std::function<ObsFlags()> obs);

    // One pass; its deadline (stopped: none).
    PassReport pass();

    MonitorState& state() { return st_; }

    // The pieces of a pass, for tests.
    void perf_info_read();
    void gpu_instance_read();
    void gpu_copy();
    void per_core_read();
    void process_vram_read();

private:
    bool read_table();
    void hidden_gate(clk::MonoTime now, PassReport& r);
    void full_tick(clk::MonoTime now, bool visible, PassReport& r);
    // A sample request on a pass without a full tick: the processor and GPU figures of now.
    void request_figures(clk::MonoTime now, PassReport& r);
    void arm_gpu_read(clk::MonoTime now, uint32_t tick_ms);
    void memory_counters();
    double page_rate(Ctr c, std::optional<std::pair<double, double>>& prev, double& last, bool& computed);
    void leave_play(clk::MonoTime now);
    // The game in play for those that cannot wait for a sample: the full tick's choice, else the
    // process the 3D checks hold as the candidate (from the first check; marked unconfirmed until
    // the second confirms it, unless it is a known game).
    void publish_game(std::optional<uint32_t> judged);
    // Hidden full ticks: the facts that keep a game in play, from this tick's table.
    void refresh_play_facts();
    std::shared_ptr<const LiveSample> make_sample();

    MonitorShared& shared_;
    MonitorState& st_;
    PassStages& stages_;
    std::function<ObsFlags()> obs_;
};

// Runs passes until stop; between passes it parks on parker until the deadline.
void monitor_loop(Monitor& m, MonitorShared& shared, thread::Parker& parker);


// The judgement's side of a pass. The loop calls it at fixed points; the default does what the
// loop's own schedule needs: a game declared by the active profile or matching a watch-only
// pattern is the game in play.
class PassStages {
public:
    virtual ~PassStages() = default;
    // Full tick, once the process table, the figures and the GPU use are in: the rule inputs and
    // the game choice. Answers the pid of the game in play, if this tick found one.
    virtual std::optional<uint32_t> judge_tick(MonitorState& st);
    // The per-process memory-growth sampling (every 60 s).
    virtual void trend_step(MonitorState&) {}
    // The memory-growth verdicts (every 300 s): the new leak verdicts for the engine.
    virtual std::vector<LeakVerdict> verdict_step(MonitorState&) { return {}; }
    // Rebuilds the top lists, the leak reports and the alert list.
    virtual void rebuild(MonitorState&) {}
    virtual bool leak_suppressed(const MonitorState&) { return false; }
    // Full tick with the view visible: the phone panel's figures and "live:snapshot".
    virtual void publish(MonitorState&) {}
    // Adds the judgement's parts to a sample.
    virtual void fill_sample(const MonitorState&, LiveSample&) {}
    // After a full tick or a verdict step: notifications and the tray.
    virtual void notify(MonitorState&) {}
    // The machine slept: every time series starts again.
    virtual void clear_histories() {}
};

}  // namespace zt::live
