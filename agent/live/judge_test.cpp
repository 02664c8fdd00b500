// The judgement over virtual time on an in-memory machine: the rules' holds, quiet periods and
// episodes, the growth trends and their classes, the snapshot document and the notifications.
#include "agent/live/judge.h"

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "agent/live/live_test_util.h"
#include "agent/live/sampler.h"
#include "agent/live/virtual_run.h"
#include "common/json.h"
#include "tests/support/alloc_count.h"

namespace zt::live {
namespace {

using testing::FakePlatform;
constexpr double kJudgeMiB = 1048576.0;

struct JudgeRig {
    clk::FakeClock clock;
    clk::ScopedClock use{clock};
    FakePlatform p;
    MonitorShared shared;
    std::optional<ObsReading> obs;
    std::optional<uint32_t> foreground;
    std::optional<uint32_t> notif_state = kNotificationsAccepted;
    std::optional<uint32_t> drivers = 180;
    std::vector<std::pair<std::string, std::string>> shown;
    std::vector<std::pair<std::string, bool>> tray;  // tooltip, icon given
    std::vector<std::string> docs;
    std::unique_ptr<LiveJudge> judge;
    std::unique_ptr<MonitorState> st;
    std::unique_ptr<Monitor> m;
    std::unique_ptr<VirtualRun> run;

    JudgeRig() {
        p.add_memory_counters();
        p.add_process(4, "System");
        p.add_process(100, "explorer.exe");
        p.add_process(p.pid, "Zantor.exe", 0.02, 80ull << 20);
        // Awake time well past the first ten minutes.
        clock.advance(std::chrono::hours(1));
    }
    LiveDesk desk() {
        LiveDesk d;
        d.obs = [this] {
            auto r = obs;
            if (obs) obs->scene_changed = false;
            return r;
        };
        d.foreground_pid = [this] { return foreground; };
        d.notification_state = [this] { return notif_state; };
        d.driver_count = [this] { return drivers; };
        d.default_icon = [] {
            RgbaImage i{32, 32, std::vector<uint8_t>(32 * 32 * 4, 10)};
            return std::optional<RgbaImage>(i);
        };
        d.set_tray = [this](std::string_view t, const RgbaImage* icon) {
            tray.emplace_back(std::string(t), icon != nullptr);
            return true;
        };
        d.notify = [this](std::string_view t, std::string_view b) { shown.emplace_back(std::string(t), std::string(b)); };
        d.emit = [this](std::string_view, std::string payload) { docs.push_back(std::move(payload)); };
        return d;
    }
    void start(MonitorInputs in = {}) {
        judge = std::make_unique<LiveJudge>(shared, desk());
        auto s = monitor_start(p, in);
        ASSERT_TRUE(s) << s.error();
        st = std::move(*s);
        shared.visible = true;
        m = std::make_unique<Monitor>(shared, *st, *judge, [] { return ObsFlags{}; });
        run = std::make_unique<VirtualRun>(*m, shared, clock);
    }
    void go(double seconds, const std::function<void(const PassReport&)>& f = {}) {
        run->run(seconds, f);
        ASSERT_FALSE(run->busy_loop());
    }
    bool has(std::string_view id) const {
        for (const auto& a : judge->alerts())
            if (a.rule_id == id) return true;
        return false;
    }
    const LiveAlert* alert(std::string_view id) const {
        for (const auto& a : judge->alerts())
            if (a.rule_id == id) return &a;
        return nullptr;
    }
    void commit(double ratio) {
        p.perf.commit_limit = (40ull << 30) / 4096;
        p.perf.commit_total = static_cast<uint64_t>(ratio * static_cast<double>(p.perf.commit_limit));
    }
};

// --- Statistics, checked against numpy ---------------------------------------------------------

TEST(LiveStatistics, TheilSenKendallAndMediansMatchNumpy) {
    // Expected values computed with numpy 1.24 (np.median of the pairwise slopes, np.sign sums).
    constexpr size_t n = 40;
    double x[n], y[n], scratch[780];
    for (size_t i = 0; i < n; ++i) {
        x[i] = static_cast<double>(i) * 600.0 + static_cast<double>(i % 3) * 7.0;
        y[i] = 100.0 + 3.5 * static_cast<double>(i) + static_cast<double>((i * 7919) % 13) - 6.0 + (i % 4 == 0 ? 0.25 : 0);
    }
    EXPECT_NEAR(theil_sen_slope(x, y, n, scratch), 0.005920120070040857, 1e-15);
    EXPECT_NEAR(theil_sen_slope(x, y, 20, scratch), 0.006439551308683008, 1e-15);
    EXPECT_NEAR(theil_sen_slope(x + 20, y + 20, 20, scratch), 0.006099006697331388, 1e-15);
    EXPECT_NEAR(kendall_tau(y, n), 0.9564102564102565, 1e-15);
    double c[n];
    std::copy(y, y + n, c);
    EXPECT_DOUBLE_EQ(median_f64(c, n), 168.75);
    std::copy(y, y + n, c);
    EXPECT_DOUBLE_EQ(median_f64(c, 37), 165.25);
    EXPECT_EQ(median_f64(c, 0), 0);
    const double same[3] = {5, 5, 5};
    EXPECT_EQ(theil_sen_slope(same, y, 3, scratch), 0) << "no pair with x growing";
}

// --- Rules --------------------------------------------------------------------------------------

TEST(LiveRules, CommitHoldsThreeHundredSecondsAndOneLowTickClearsIt) {
    JudgeRig r;
    r.commit(0.5);
    r.start();
    r.run->at(700, [&] { r.commit(0.97); });
    double first = -1;
    r.go(2500, [&](const PassReport& pr) {
        if (pr.full_tick && first < 0 && r.has("R-MEM-COMMIT")) first = r.run->elapsed();
    });
    // The 600-s mean crosses 0.85 about 450 s after 0.5 became 0.97; then 300 s of hold.
    ASSERT_GT(first, 0);
    const double crossed = 700 + 600 * (0.85 - 0.5) / (0.97 - 0.5);
    EXPECT_NEAR(first, crossed + 300, 12);
    EXPECT_EQ(r.alert("R-MEM-COMMIT")->severity, 4) << "0.97 is over 0.95";
    // Once the mean falls under 0.85 the alert goes at once.
    r.run->at(2501, [&] { r.commit(0.2); });
    double gone = -1;
    r.go(2800, [&](const PassReport& pr) {
        if (pr.full_tick && gone < 0 && !r.has("R-MEM-COMMIT")) gone = r.run->elapsed();
    });
    const double below = 2501 + 600 * (0.97 - 0.85) / (0.97 - 0.2);
    EXPECT_NEAR(gone, below, 12);
}

TEST(LiveRules, PagingKindsAndBits) {
    struct Case {
        double reads, writes, pf_rise;
        uint8_t kind;
        uint32_t bits;
    } cases[] = {
        {250, 50, 3, 2, 0x8000},
        {250, 120, 0, 2, 0x4000},
        {150, 500, 3, 0, 0},
        {250, 50, 0, 1, 0},
    };
    for (const Case& c : cases) {
        JudgeRig r;
        r.p.counter("\\Memory\\Pages Input/sec").per_second = c.reads;
        r.p.counter("\\Memory\\Pages Output/sec").per_second = c.writes;
        r.start();
        r.run->at(400, [&] { r.p.counter("\\Paging File(_Total)\\% Usage").value = 12 + c.pf_rise; });
        r.go(420);
        EXPECT_EQ(r.st->figures.paging_kind, c.kind) << c.reads << " " << c.writes;
        EXPECT_EQ(r.st->figures.mem_pressure_ctx & 0xC000, c.bits) << c.reads << " " << c.writes;
    }
}

TEST(LiveRules, PagingNeedsAGameOrAStreamAndSixtySeconds) {
    JudgeRig r;
    r.p.counter("\\Memory\\Pages Input/sec").per_second = 300;
    r.p.counter("\\Memory\\Pages Output/sec").per_second = 150;
    r.start();
    r.go(600);
    EXPECT_FALSE(r.has("R-MEM-PAGING")) << "neither a game nor a stream";
    monitor_names_set(r.shared, {"game.exe"});
    r.run->at(601, [&] { r.p.add_process(7000, "game.exe", 1, 4ull << 30); });
    r.go(650);
    EXPECT_FALSE(r.has("R-MEM-PAGING")) << "held less than 60 s";
    r.go(720);
    ASSERT_TRUE(r.has("R-MEM-PAGING"));
    EXPECT_EQ(r.alert("R-MEM-PAGING")->severity, 3);
    EXPECT_NEAR(r.alert("R-MEM-PAGING")->value, 300, 1);
}

TEST(LiveRules, GpuSaturationHoldsThirtySecondsThenInfoAndCriticalWithOBSRenderLoss) {
    JudgeRig r;
    r.p.add_gpu_counters();
    r.p.add_process(7000, "game.exe", 1);
    r.p.gpu(7000, 96);
    MonitorInputs in;
    in.luid = Luid{0, 0xD1A4};
    r.start(in);
    // The mean is valid once the ring covers 54 s; 30 s of hold after that.
    r.go(80);
    EXPECT_FALSE(r.has("R-GPU-3D-SAT"));
    r.go(90);
    ASSERT_TRUE(r.has("R-GPU-3D-SAT"));
    EXPECT_EQ(r.alert("R-GPU-3D-SAT")->severity, 2);
    EXPECT_EQ(r.alert("R-GPU-3D-SAT")->ctx, 0x01u) << "OBS not available";
    // OBS renders with 0.2 % of its frames skipped.
    uint64_t frames = 0;
    for (int s = 91; s < 200; s += 2)
        r.run->at(s, [&] {
            frames += 120;
            ObsReading o;
            o.render_total = frames;
            o.render_skipped = frames / 500;
            r.obs = o;
        });
    r.go(200);
    ASSERT_TRUE(r.has("R-GPU-3D-SAT"));
    EXPECT_EQ(r.alert("R-GPU-3D-SAT")->severity, 4);
    EXPECT_EQ(r.alert("R-GPU-3D-SAT")->ctx, 0x10u);
    EXPECT_TRUE(r.has("R-OBS-RENDER-LAG"));
    EXPECT_EQ(r.alert("R-OBS-RENDER-LAG")->severity, 3) << "0.2 % is above 0.1 %";
}

TEST(LiveRules, ObsReconnectingWhileStreamingIsCriticalAndASceneChangeQuietsTheRender) {
    JudgeRig r;
    r.start();
    uint64_t frames = 0;
    bool reconnecting = false, scene = false, gone = false;
    for (int s = 0; s < 200; s += 2)
        r.run->at(s, [&] {
            if (gone) return;
            frames += 120;
            ObsReading o;
            o.streaming = true;
            o.reconnecting = reconnecting;
            o.render_total = o.encode_total = o.net_total = frames;
            o.scene_changed = scene;
            scene = false;
            r.obs = o;
        });
    r.run->at(20, [&] { reconnecting = true; });
    r.go(23);
    ASSERT_TRUE(r.has("R-OBS-NET-DROP"));
    EXPECT_EQ(r.alert("R-OBS-NET-DROP")->severity, 4);
    EXPECT_EQ(r.alert("R-OBS-NET-DROP")->ctx, 0x40u);
    EXPECT_EQ(r.judge->rules().obs_encode_rate, -1.0f) << "no encode ratio before 54 s";
    r.run->at(22, [&] { reconnecting = false; });
    r.go(100);
    EXPECT_FALSE(r.has("R-OBS-NET-DROP"));
    EXPECT_EQ(r.judge->rules().obs_render_rate, 0.0f);
    r.run->at(101, [&] { scene = true; });
    r.go(105);
    EXPECT_EQ(r.judge->rules().obs_render_rate, -1.0f) << "render quiet after a scene change";
    EXPECT_EQ(r.judge->rule("R-OBS-RENDER-LAG").ctx, 0x20u);
    // The link goes away: the OBS rules fall silent.
    r.run->at(110, [&] {
        gone = true;
        r.obs.reset();
    });
    r.go(120);
    EXPECT_FALSE(r.judge->rules().obs_connected);
    EXPECT_EQ(r.judge->rules().obs_net_rate, -1.0f);
}

TEST(LiveRules, AlertListOrder) {
    JudgeRig r;
    r.p.add_gpu_counters();
    r.p.add_process(7000, "game.exe", 1);
    r.p.add_process(8, "dwm.exe", 0.1);
    r.p.gpu(7000, 99);
    r.p.gpu(8, 30, "High Priority 3D", 1);
    r.commit(0.99);
    MonitorInputs in;
    in.luid = Luid{0, 0xD1A4};
    in.any_hdr = true;
    r.start(in);
    r.go(700);
    std::vector<std::string_view> ids;
    for (const auto& a : r.judge->alerts()) ids.push_back(a.rule_id);
    ASSERT_EQ(ids, (std::vector<std::string_view>{"R-MEM-COMMIT", "R-GPU-3D-SAT", "R-DWM-HP3D"}));
    const LiveAlert* d = r.alert("R-DWM-HP3D");
    EXPECT_EQ(d->pid, 8u);
    EXPECT_EQ(d->ctx, 0x400u);
    EXPECT_EQ(*d->name, "dwm.exe");
}

// A sleep of 600 s in the middle of a saturated game with OBS losing frames, the window manager
// busy and real memory pressure: after the wake nothing of before counts. 20 s later no window
// has a valid mean, no hold runs, no alert is up and the game is no longer inferred; once the
// windows have filled again the alerts come back.
TEST(LiveRules, ASleepEmptiesEveryWindowHoldRingBaselineAndCandidate) {
    JudgeRig r;
    r.p.add_gpu_counters();
    r.p.add_process(7000, "VALORANT-Win64-Shipping.exe", 1);
    r.p.add_process(8, "dwm.exe", 0.1);
    r.p.gpu(7000, 96);
    r.p.gpu(8, 30, "High Priority 3D", 1);
    r.p.counter("\\Memory\\Pages Input/sec").per_second = 300;
    r.p.counter("\\Memory\\Pages Output/sec").per_second = 150;
    r.p.counter("\\Memory\\Free & Zero Page List Bytes").value = 100.0 * kJudgeMiB;
    r.p.counter("\\Memory\\Standby Cache Normal Priority Bytes").value = 200.0 * kJudgeMiB;
    MonitorInputs in;
    in.luid = Luid{0, 0xD1A4};
    r.start(in);
    uint64_t frames = 0;
    for (int s = 0; s < 2000; s += 2)
        r.run->at(s, [&] {
            frames += 120;
            ObsReading o;
            o.render_total = frames;
            o.render_skipped = frames / 100;
            r.obs = o;
        });
    r.go(400);
    const char* before[] = {"R-GPU-3D-SAT", "R-DWM-HP3D", "R-MEM-REAL-PRESSURE", "R-OBS-RENDER-LAG"};
    for (const char* id : before) ASSERT_TRUE(r.has(id)) << id;
    ASSERT_EQ(r.judge->rules().game_source, 3);

    r.run->sleep_at(401, 600);
    r.go(401 + 600 + 20);
    for (const char* id : before) EXPECT_FALSE(r.has(id)) << id;
    const RulesStatus& rs = r.judge->rules();
    EXPECT_EQ(rs.gpu3d_avg, -1.0f);
    EXPECT_EQ(rs.gpu3d_held_s, 0.0f);
    EXPECT_EQ(rs.dwm_hp3d_avg, -1.0f);
    EXPECT_EQ(rs.obs_render_rate, -1.0f);
    EXPECT_FALSE(rs.game_present) << "the 3D leader needs 54 s of samples again";
    EXPECT_EQ(r.st->figures.mem_pressure_held_s, 0.0f);
    EXPECT_EQ(r.judge->rule("R-GPU-3D-SAT").held, 0);
    EXPECT_EQ(r.st->figures.pages_output_avg, -1.0f) << "the 60-s page-write window is empty";

    r.go(401 + 600 + 100);
    EXPECT_TRUE(r.has("R-GPU-3D-SAT"));
    EXPECT_TRUE(r.has("R-OBS-RENDER-LAG"));
    EXPECT_EQ(r.judge->rules().game_source, 3);
    r.go(401 + 600 + 300);
    EXPECT_TRUE(r.has("R-DWM-HP3D"));
    EXPECT_TRUE(r.has("R-MEM-REAL-PRESSURE"));
}

// --- The game in play ----------------------------------------------------------------------------

TEST(LiveGame, DeclaredBeatsWatchOnlyWhichBeatsTheDominating3D) {
    JudgeRig r;
    r.p.add_gpu_counters();
    r.p.add_process(7000, "unknown3d.exe", 1);
    r.p.gpu(7000, 30);
    MonitorInputs in;
    in.luid = Luid{0, 0xD1A4};
    r.start(in);
    r.go(40);
    EXPECT_FALSE(r.judge->rules().game_present) << "30 % for 40 s is not yet inferred";
    r.go(60);
    EXPECT_EQ(r.judge->rules().game_source, 3);
    EXPECT_EQ(r.judge->rules().game_label, "processo 3D dominante (inferido)");
    monitor_set_watch_only(r.shared, {"watch*.exe"});
    r.run->at(61, [&] { r.p.add_process(7100, "watched.exe"); });
    r.go(64);
    EXPECT_EQ(r.judge->rules().game_source, 2);
    EXPECT_EQ(r.judge->rules().game_pid, 7100u);
    monitor_names_set(r.shared, {"FiveM.exe"});
    r.run->at(65, [&] { r.p.add_process(7200, "FiveM.exe"); });
    r.go(68);
    EXPECT_EQ(r.judge->rules().game_pid, 7200u);
    EXPECT_EQ(r.judge->rules().game_label, "jogo declarado (só observar)") << "a protected launcher";
    monitor_names_set(r.shared, {"watched.exe"});
    r.go(72);
    EXPECT_EQ(r.judge->rules().game_source, 1);
    EXPECT_EQ(*r.judge->rules().game_name, "watched.exe");
}

TEST(LiveGame, TopGpuLeavesIdleProcessesOutAndTheTopListsAreOrdered) {
    JudgeRig r;
    r.p.add_gpu_counters();
    r.p.add_process(7000, "a.exe", 0.5, 900ull << 20);
    r.p.add_process(7004, "b.exe", 0.1, 2000ull << 20);
    r.p.gpu(7000, 40);
    MonitorInputs in;
    in.luid = Luid{0, 0xD1A4};
    r.start(in);
    r.go(10);
    ASSERT_EQ(r.judge->top(2).size(), 1u);
    EXPECT_EQ(r.judge->top(2)[0].pid, 7000u);
    EXPECT_EQ(r.judge->top(1)[0].pid, 7004u);
    EXPECT_EQ(r.judge->top(0)[0].pid, 7000u);
    EXPECT_FLOAT_EQ(r.judge->top(1)[0].private_mb, 2000);
}

// --- Growth trends -------------------------------------------------------------------------------

struct TrendRig : JudgeRig {
    // A process whose private bytes follow f(hours since start), sampled at every minute.
    void script(uint32_t pid, const std::function<double(double)>& mb, double hours) {
        for (double s = 0; s < hours * 3600; s += 60)
            run->at(s, [this, pid, mb, s] {
                for (auto& e : p.entries)
                    if (e.pid == pid) e.private_bytes = static_cast<uint64_t>(mb(s / 3600) * kJudgeMiB);
                p.dirty = true;
            });
    }
    const LeakReport* report(uint32_t pid) const {
        for (const auto& rep : judge->leak_reports())
            if (rep.pid == pid) return &rep;
        return nullptr;
    }
};

TEST(LiveTrends, LeakCacheAndIndeterminate) {
    TrendRig r;
    r.shared.interval_ms = 10000;
    r.p.add_process(5000, "chrome.exe", 0.01, 1240ull << 20);
    r.p.add_process(5004, "msedge.exe", 0.01, 100ull << 20);
    r.p.add_process(8, "dwm.exe", 0.01, 300ull << 20);
    r.start();
    r.shared.visible = false;
    r.script(5000, [](double h) { return 1240 + 60 * h; }, 6.2);
    r.script(5004, [](double h) { return h < 3 ? 100 + 400 * h : 1300 + 2 * (h - 3); }, 6.2);
    r.script(8, [](double h) { return 300 + 19 * h; }, 6.2);
    r.go(6.2 * 3600);
    const LeakReport* leak = r.report(5000);
    ASSERT_TRUE(leak);
    EXPECT_EQ(leak->leak_class, kLeak);
    EXPECT_EQ(leak->severity, 3) << "1600 MB is over the 1500 MB warning size";
    EXPECT_NEAR(leak->slope_mb_h, 60, 1);
    EXPECT_EQ(leak->rule_id, "R-LEAK-BROWSER-PID");
    EXPECT_EQ(r.report(5004)->leak_class, kCache);
    EXPECT_EQ(r.report(5004)->severity, 0);
    EXPECT_EQ(r.report(8)->leak_class, kIndeterminate) << "19 MB/h is under the 20 MB/h threshold";
    // The engine's verdicts and the alert.
    const auto verdicts = monitor_entries_copy(r.shared);
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].pid, 5000u);
    EXPECT_EQ(verdicts[0].level, 3);
    ASSERT_TRUE(r.has("R-LEAK-BROWSER-PID"));
    EXPECT_EQ(r.alert("R-LEAK-BROWSER-PID")->pid, 5000u);
    // The pools carry their reserved pids and no pid in an alert.
    EXPECT_TRUE(r.report(kPoolNpPid));
    EXPECT_EQ(*r.report(kPoolPPid)->name, "[kernel] pool paginado");
}

// The 300-s step's only allocation is the new verdict list (here five browsers in leak).
TEST(LiveTrends, TheVerdictStepAllocatesOnlyItsList) {
    TrendRig r;
    r.shared.interval_ms = 10000;
    for (uint32_t i = 0; i < 5; ++i) r.p.add_process(5000 + 4 * i, "chrome.exe", 0.01, 1240ull << 20);
    r.start();
    r.shared.visible = false;
    for (uint32_t i = 0; i < 5; ++i) r.script(5000 + 4 * i, [](double h) { return 1240 + 60 * h; }, 6.2);
    r.go(6.2 * 3600);
    const uint64_t before = zt::testing::allocations();
    const std::vector<LeakVerdict> v = r.judge->verdict_step(*r.st);
    const uint64_t allocs = zt::testing::allocations() - before;
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[0].rule_id, "R-LEAK-BROWSER-PID");
    EXPECT_EQ(allocs, 1u);
}

TEST(LiveTrends, CommitNearItsLimitMakesTheBrowserLeakCritical) {
    TrendRig r;
    r.shared.interval_ms = 10000;
    r.p.add_process(5000, "chrome.exe", 0.01, 1240ull << 20);
    r.commit(0.97);
    r.start();
    r.shared.visible = false;
    r.script(5000, [](double h) { return 1240 + 60 * h; }, 6.2);
    r.go(6.2 * 3600);
    ASSERT_TRUE(r.report(5000));
    EXPECT_EQ(r.report(5000)->severity, 4);
}

TEST(LiveTrends, SleepAndDriverChangesSuppressPidReuseStartsOver) {
    TrendRig r;
    r.shared.interval_ms = 10000;
    r.p.add_process(5000, "chrome.exe", 0.01, 1240ull << 20);
    r.start();
    r.shared.visible = false;
    r.script(5000, [](double h) { return 1240 + 60 * h; }, 7);
    r.go(6.2 * 3600);
    ASSERT_EQ(r.report(5000)->severity, 3);
    // The run's clock counts the 600 s asleep; awake time does not.
    const double T = 6.2 * 3600;
    r.run->sleep_at(T + 10, 600);
    r.go(T + 1100);
    EXPECT_TRUE(r.judge->leak_suppressed(*r.st));
    EXPECT_TRUE(r.report(5000)->suppressed);
    EXPECT_EQ(r.report(5000)->severity, 0);
    EXPECT_EQ(r.report(5000)->leak_class, kLeak) << "the class stays";
    // A driver load suppresses the pools only, for an hour.
    const double now = r.judge->growth_suppressed_until();
    r.run->at(T + 1150, [&] { r.drivers = 181; });
    r.go(T + 1300);
    EXPECT_GT(r.judge->pool_suppressed_until(), now + 1000);
    // The pid comes back as another process: an empty history.
    r.run->at(T + 1400, [&] {
        r.p.remove_process(5000);
        r.p.add_process(5000, "chrome.exe", 0.01, 100ull << 20);
        r.p.entries.back().create_time += 999;
    });
    r.go(T + 1500);
    const LeakTracker& t = *r.judge->trackers().at(5000);
    EXPECT_LE(t.count, 2u);
    EXPECT_EQ(t.leak_class, kNoVerdict);
    // The next verdict: not enough points.
    r.go(T + 1800);
    ASSERT_TRUE(r.report(5000));
    EXPECT_LE(r.report(5000)->points, 1);
    EXPECT_EQ(r.report(5000)->leak_class, kInsufficient);
}

// --- The document --------------------------------------------------------------------------------

// Floats in their shortest form that reads back the same; a whole number keeps ".0" and is
// written in plain digits (27 h awake is 100000.0, not 1e+05).
TEST(LiveSnapshot, WholeFloatsKeepTheirPointAndNeverAnExponentWithoutIt) {
    struct Case {
        double awake;
        float cpu;
        std::string_view awake_text, cpu_text;
    } cases[] = {
        {100000, 100, "100000.0", "100.0"},
        {1e15, 1e7f, "1000000000000000.0", "10000000.0"},
        {0, -1, "0.0", "-1.0"},
        {0.1, 0.1f, "0.1", "0.1"},
        {97200.25, 12.5f, "97200.25", "12.5"},
        {1e-7, 3e-5f, "1e-07", "3e-05"},
        {1e20, 3.4e38f, "1.0e+20", "3.4e+38"},
        {-2.5e22, 1e16f, "-2.5e+22", "1.0e+16"},
    };
    for (const Case& c : cases) {
        SystemFigures f;
        f.awake_s = c.awake;
        f.cpu_util_pct = c.cpu;
        SnapshotView v;
        v.system = &f;
        std::string out;
        write_snapshot(out, v);
        EXPECT_NE(out.find(fmt::format("\"awakeS\":{},", c.awake_text)), std::string::npos) << c.awake << " " << out;
        EXPECT_NE(out.find(fmt::format("\"cpuUtilPct\":{},", c.cpu_text)), std::string::npos) << c.cpu << " " << out;
        auto j = json::parse_strict(out);
        ASSERT_TRUE(j) << out;
        EXPECT_EQ((*j)["system"]["awakeS"].get<double>(), c.awake);
        EXPECT_EQ((*j)["system"]["cpuUtilPct"].get<float>(), c.cpu);
    }
}

TEST(LiveSnapshot, KeyOrderOmittedKeysNullAndShortestFloats) {
    SystemFigures f;
    f.cpu_util_pct = 12.5f;
    f.commit_pct = 0.1f;
    f.phys_total_mb = 2048;
    f.awake_s = std::nan("");
    std::vector<ProcessRow> rows(1);
    rows[0].name = std::make_shared<const std::string>("a\"b.exe");
    rows[0].pid = 9;
    std::vector<LiveAlert> alerts(2);
    alerts[0].rule_id = "R-MEM-COMMIT";
    alerts[0].value = 0.9;
    alerts[0].severity = 4;
    alerts[1].rule_id = "R-DWM-HP3D";
    alerts[1].pid = 8;
    alerts[1].name = std::make_shared<const std::string>("dwm.exe");
    alerts[1].ctx = 0x400;
    alerts[1].severity = 3;
    RulesStatus rules;
    SnapshotView v;
    v.seq = 7;
    v.interval_ms = 2000;
    v.system = &f;
    v.top_cpu = &rows;
    v.top_gpu = &rows;
    v.alerts = &alerts;
    v.rules = &rules;
    std::string out;
    write_snapshot(out, v);
    EXPECT_EQ(out.rfind("{\"seq\":7,\"intervalMs\":2000,\"gpuCounters\":false,\"leakSuppressed\":false,\"system\":{"
                        "\"cpuUtilPct\":12.5,\"commitTotalMb\":0.0,\"commitLimitMb\":0.0,\"commitPct\":0.1,",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("\"physTotalMb\":2048.0,"), std::string::npos);
    EXPECT_NE(out.find("\"awakeS\":null,"), std::string::npos);
    EXPECT_NE(out.find("\"collectorAllocsPerTick\":-1.0,\"collectorAllocsMax\":0,"), std::string::npos);
    EXPECT_NE(out.find("\"topGpu\":[],"), std::string::npos) << "no GPU counters";
    EXPECT_NE(out.find("\"name\":\"a\\\"b.exe\""), std::string::npos);
    EXPECT_EQ(out.find("\"leak\":"), std::string::npos) << "no mark, no key";
    EXPECT_NE(out.find("{\"ruleId\":\"R-MEM-COMMIT\",\"severity\":\"critical\",\"value\":0.9}"), std::string::npos);
    EXPECT_NE(out.find("{\"ruleId\":\"R-DWM-HP3D\",\"severity\":\"warning\",\"value\":0.0,\"pid\":8,\"name\":\"dwm.exe\","
                       "\"ctx\":1024}"),
              std::string::npos);
    EXPECT_NE(out.find("\"gamePid\":0,\"obsConnected\""), std::string::npos) << "no gameName without a game";
    EXPECT_EQ(out.substr(out.size() - 11), "\"cores\":[]}");
    // Every document parses, keys in the order written.
    auto j = json::parse_strict(out);
    ASSERT_TRUE(j);
    std::vector<std::string> keys;
    for (auto it = j->begin(); it != j->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"seq", "intervalMs", "gpuCounters", "leakSuppressed", "system", "topCpu",
                                              "topRam", "topGpu", "leaks", "alerts", "rules", "cores"}));
    EXPECT_EQ((*j)["system"].size(), 44u);
    EXPECT_EQ((*j)["rules"].size(), 18u);
    EXPECT_EQ((*j)["topCpu"][0].size(), 11u);
}

TEST(LiveSnapshot, SentOnlyWhileVisibleWithTheLiveFigures) {
    JudgeRig r;
    r.start();
    r.go(10);
    const size_t shown = r.docs.size();
    EXPECT_GE(shown, 5u);
    r.shared.visible = false;
    r.go(20);
    EXPECT_EQ(r.docs.size(), shown);
    auto j = json::parse_strict(r.docs.back());
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["system"]["processCount"], 3);
    EXPECT_EQ((*j)["topRam"][0]["name"], "Zantor.exe");
}

// --- Notifications and the tray ------------------------------------------------------------------

TEST(LiveNotify, OncePerEpisodeSpacedHeldAndAtMostFourAPass) {
    JudgeRig r;
    r.start();
    LiveJudge& j = *r.judge;
    MonitorState& st = *r.st;
    // Alerts set by hand: commit critical.
    st.commit_state = 4;
    j.alerts_collect(st);
    j.notify(st);
    ASSERT_EQ(r.shown.size(), 1u);
    EXPECT_EQ(r.shown[0].first, "Memória comprometida no limite");
    EXPECT_EQ(r.tray.back().first, "Zantor: alerta crítico — abra o Ao Vivo");
    j.notify(st);
    EXPECT_EQ(r.shown.size(), 1u) << "once per episode";
    // The episode ends and comes back within 1800 s: spaced out.
    st.commit_state = 0;
    j.alerts_collect(st);
    j.notify(st);
    EXPECT_EQ(r.tray.back().first, "Zantor");
    r.clock.advance(std::chrono::seconds(600));
    st.commit_state = 4;
    j.alerts_collect(st);
    j.notify(st);
    EXPECT_EQ(r.shown.size(), 1u);
    // Warning only: amber tray, no notification.
    st.commit_state = 3;
    j.alerts_collect(st);
    j.notify(st);
    EXPECT_EQ(r.shown.size(), 1u);
    EXPECT_EQ(r.tray.back().first, "Zantor: aviso ativo — abra o Ao Vivo");
}

TEST(LiveNotify, HeldWhileTheGameIsInFrontThenShownOrDroppedAfter1800s) {
    for (double wait : {600.0, 1900.0}) {
        JudgeRig r;
        r.p.add_process(7000, "game.exe");
        monitor_names_set(r.shared, {"game.exe"});
        r.start();
        r.go(2);
        r.foreground = 7000;
        r.st->commit_state = 4;
        r.judge->alerts_collect(*r.st);
        r.judge->notify(*r.st);
        EXPECT_TRUE(r.shown.empty());
        r.clock.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(wait)));
        r.foreground = 100;
        r.judge->notify(*r.st);
        EXPECT_EQ(r.shown.size(), wait < 1800 ? 1u : 0u) << wait;
    }
    // Windows not accepting notifications holds them too.
    JudgeRig r;
    r.start();
    r.notif_state = 3;
    r.st->commit_state = 4;
    r.judge->alerts_collect(*r.st);
    r.judge->notify(*r.st);
    EXPECT_TRUE(r.shown.empty());
}

TEST(LiveNotify, NotificationTextsAndTheBadge) {
    LiveAlert a;
    a.rule_id = "R-VRAM-SAT-GAME";
    a.value = 0.934;
    a.name = std::make_shared<const std::string>("game.exe");
    const auto t = notification_text(a);
    EXPECT_EQ(t.title, "VRAM do jogo transbordando para a RAM");
    EXPECT_EQ(t.body, "VRAM em 93% e memória compartilhada subindo (game.exe). Reduza texturas ou resolução no jogo, "
                      "ou feche apps que usam a GPU.");
    a.rule_id = "R-OBS-NET-DROP";
    a.value = 0.01234;
    EXPECT_EQ(notification_text(a).body, "1.23% em 60 s.");
    a.rule_id = "R-X";
    EXPECT_EQ(notification_text(a).body, "R-X (game.exe)");

    // 32 x 32: radius 7.68 centred at (23.32, 23.32), white ring out to 9.3696.
    RgbaImage i{32, 32, std::vector<uint8_t>(32 * 32 * 4, 10)};
    tray_badge(i, 3);
    auto px = [&](int x, int y) { return &i.pixels[static_cast<size_t>(y * 32 + x) * 4]; };
    EXPECT_EQ(px(23, 23)[0], 239);
    EXPECT_EQ(px(23, 23)[1], 68);
    EXPECT_EQ(px(23, 23)[3], 255);
    // (15, 23): centre distance 23.32 - 15.5 = 7.82: the white ring.
    EXPECT_EQ(px(15, 23)[0], 255);
    EXPECT_EQ(px(15, 23)[1], 255);
    // (13, 23): 9.82, beyond the ring: unchanged.
    EXPECT_EQ(px(13, 23)[0], 10);
    EXPECT_EQ(px(0, 0)[0], 10);
    RgbaImage amber{32, 32, std::vector<uint8_t>(32 * 32 * 4, 0)};
    tray_badge(amber, 2);
    EXPECT_EQ(amber.pixels[(23 * 32 + 23) * 4 + 1], 158);
    RgbaImage short_buffer{32, 32, std::vector<uint8_t>(100, 0)};
    tray_badge(short_buffer, 3);
    EXPECT_EQ(short_buffer.pixels[0], 0);
}

TEST(LiveNotify, FiveCriticalAlertsGiveFourNowAndTheFifthNext) {
    JudgeRig r;
    r.p.add_gpu_counters();
    r.start();
    r.go(2);
    LiveJudge& j = *r.judge;
    // Five critical growth reports through the alert list.
    std::vector<LiveAlert>& list = const_cast<std::vector<LiveAlert>&>(j.alerts());
    list.clear();
    static const std::string_view ids[] = {"R-A", "R-B", "R-C", "R-D", "R-E"};
    for (auto id : ids) {
        LiveAlert a;
        a.rule_id = id;
        a.severity = 4;
        list.push_back(a);
    }
    j.notify(*r.st);
    EXPECT_EQ(r.shown.size(), 4u);
    j.notify(*r.st);
    ASSERT_EQ(r.shown.size(), 5u);
    EXPECT_EQ(r.shown[4].second, "R-E");
}

}  // namespace
}  // namespace zt::live
