// The monitor's schedule and figures over virtual time, on an in-memory machine.
#include "agent/live/monitor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/live/live_test_util.h"
#include "agent/live/sampler.h"
#include "agent/live/virtual_run.h"
#include "agent/panel/figures.h"
#include "common/json.h"
#include "tests/support/alloc_count.h"

namespace zt::live {
namespace {

using testing::FakeCounter;
using testing::FakePlatform;

constexpr uint32_t kGamePid = 7000;
constexpr double kMiB = 1048576.0;

// Records the judgement's calls; the game choice is the loop's own.
struct RecordingStages : PassStages {
    std::vector<std::string> calls;
    uint32_t cleared = 0;
    std::vector<LeakVerdict> verdicts;
    std::optional<uint32_t> judge_tick(MonitorState& st) override {
        calls.push_back("judge");
        return PassStages::judge_tick(st);
    }
    void trend_step(MonitorState&) override { calls.push_back("trend"); }
    std::vector<LeakVerdict> verdict_step(MonitorState&) override {
        calls.push_back("verdict");
        return verdicts;
    }
    void rebuild(MonitorState&) override { calls.push_back("rebuild"); }
    void publish(MonitorState&) override { calls.push_back("publish"); }
    void notify(MonitorState&) override { calls.push_back("notify"); }
    void clear_histories() override { ++cleared; }
};

struct Seen {
    double at;
    PassReport r;
    size_t cores;
    SystemFigures f;
};

struct Rig {
    clk::FakeClock clock;
    clk::ScopedClock use{clock};
    FakePlatform p;
    MonitorShared shared;
    RecordingStages stages;
    ObsFlags obs;
    std::unique_ptr<MonitorState> st;
    std::unique_ptr<Monitor> m;
    std::unique_ptr<VirtualRun> run;
    std::vector<Seen> seen;

    Rig() {
        p.add_memory_counters();
        p.add_process(4, "System");
        p.add_process(100, "explorer.exe");
        p.add_process(p.pid, "Zantor.exe", 0.02, 80ull << 20);
    }
    void start(MonitorInputs in = {}) {
        auto s = monitor_start(p, in);
        ASSERT_TRUE(s) << s.error();
        st = std::move(*s);
        m = std::make_unique<Monitor>(shared, *st, stages, [this] { return obs; });
        run = std::make_unique<VirtualRun>(*m, shared, clock);
    }
    void go(double seconds) {
        run->run(seconds, [&](const PassReport& r) { seen.push_back({run->elapsed(), r, st->cores.size(), st->figures}); });
        ASSERT_FALSE(run->busy_loop());
    }
    void show(double t, bool v) {
        run->at(t, [this, v] {
            if (shared.visible.exchange(v) != v) sampler_wake(shared);
        });
    }
    std::vector<double> ticks(double from, double to) const {
        std::vector<double> out;
        for (const auto& s : seen)
            if (s.r.full_tick && s.at >= from - 1e-9 && s.at < to - 1e-9) out.push_back(s.at);
        return out;
    }
    size_t count(bool PassReport::*what, double from = 0, double to = 1e18) const {
        size_t n = 0;
        for (const auto& s : seen) n += (s.r.*what && s.at >= from - 1e-9 && s.at < to - 1e-9) ? 1 : 0;
        return n;
    }
    // Full ticks every `step` seconds from `from` up to `to`, nothing else.
    static std::vector<double> every(double from, double to, double step) {
        std::vector<double> out;
        for (double t = from; t < to - 1e-9; t += step) out.push_back(t);
        return out;
    }
};

TEST(MonitorSchedule, VisibleTicksAtTheIntervalHiddenIdleOnlyLightChecks) {
    Rig r;
    r.shared.visible = true;
    r.shared.interval_ms = 500;
    r.start();
    r.show(10, false);
    r.go(3610);
    EXPECT_EQ(r.ticks(0, 10), Rig::every(0, 10, 0.5)) << "every 0.5 s while visible";
    EXPECT_TRUE(r.ticks(10, 3610).empty()) << "no full tick while hidden and idle";
    // Hidden and idle: the names check every 10 s, the 3D check every 30 s, trends every 60 s,
    // verdicts every 300 s: one pass every 10 s, one process-table read each.
    EXPECT_EQ(r.count(&PassReport::names_check, 10, 3610), 360u);
    EXPECT_EQ(r.count(&PassReport::check_3d, 10, 3610), 120u);
    EXPECT_EQ(r.count(&PassReport::trend_step), 61u);
    EXPECT_EQ(r.count(&PassReport::verdict_step), 13u);
    size_t passes = 0, reads = 0;
    for (const auto& s : r.seen)
        if (s.at >= 10) {
            ++passes;
            reads += s.r.table_reads;
        }
    EXPECT_EQ(passes, 360u);
    EXPECT_EQ(reads, 360u);
    EXPECT_EQ(r.p.gpu_collects, 0u) << "no GPU counters here";
}

TEST(MonitorSchedule, ANewIntervalCountsFromTheLastTick) {
    Rig r;
    r.shared.visible = true;
    r.shared.interval_ms = 2000;
    r.start();
    auto set = [&r](double t, uint32_t ms) {
        r.run->at(t, [&r, ms] {
            r.shared.interval_ms = ms;
            sampler_wake(r.shared);
        });
    };
    set(0.2, 500);   // the tick due at 2 s comes at 0.5 s
    set(3.2, 2000);  // and the one after 3 s waits until 5 s
    r.go(7);
    EXPECT_EQ(r.ticks(0, 7), (std::vector<double>{0, 0.5, 1, 1.5, 2, 2.5, 3, 5}));
}

TEST(MonitorSchedule, HiddenTicksEveryTwoSecondsWhileAGameRunsThenA120sTail) {
    Rig r;
    r.shared.interval_ms = 500;  // the hidden period does not follow it
    r.start();
    monitor_names_set(r.shared, {"cs2.exe"});
    r.run->at(100, [&] { r.p.add_process(kGamePid, "CS2.exe", 2.0); });
    r.run->at(700, [&] { r.p.remove_process(kGamePid); });
    r.go(1000);
    EXPECT_TRUE(r.ticks(0, 100).empty());
    // Found by the names check at 100; the game is still in play long after 120 s, while it
    // runs, and for 120 s of awake time after it was last seen (the tick at 698).
    EXPECT_EQ(r.ticks(100, 1000), Rig::every(100, 818, 2));
    // Then the light checks again, the names check at once.
    EXPECT_GE(r.count(&PassReport::names_check, 818, 829), 2u);
}

TEST(MonitorSchedule, TheGameInPlayIsPublishedForThoseThatCannotWaitForASample) {
    Rig r;
    r.start();
    monitor_names_set(r.shared, {"cs2.exe"});
    std::vector<std::pair<double, std::optional<GameInPlay>>> seen;
    for (double t : {50.0, 150.0, 650.0, 750.0, 900.0})
        r.run->at(t, [&r, &seen, t] { seen.emplace_back(t, monitor_game(r.shared)); });
    r.run->at(100, [&] { r.p.add_process(kGamePid, "CS2.exe", 2.0); });
    r.run->at(700, [&] { r.p.remove_process(kGamePid); });
    r.go(1000);
    const GameInPlay cs2{kGamePid, "CS2.exe"};
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].second, std::nullopt);  // hidden, nothing in play
    EXPECT_EQ(seen[1].second, cs2);           // the view never opened: still known
    EXPECT_EQ(seen[2].second, cs2);
    EXPECT_EQ(seen[3].second, std::nullopt);  // the tail's ticks find none
    EXPECT_EQ(seen[4].second, std::nullopt);  // light checks only again
}

// Every full tick publishes the game, a name longer than a short string included, without an
// allocation: the name is copied only when the game changes.
TEST(MonitorSchedule, PublishingTheGameInPlayAllocatesNothingOnAWarmTick) {
    clk::FakeClock clock;
    clk::ScopedClock use{clock};
    FakePlatform p;
    p.add_memory_counters();
    p.add_process(kGamePid, "VALORANT-Win64-Shipping.exe", 1.0);
    MonitorShared shared;
    shared.visible = true;
    shared.interval_ms = 500;
    monitor_names_set(shared, {"valorant-win64-shipping.exe"});
    auto st = monitor_start(p, MonitorInputs{});
    ASSERT_TRUE(st) << st.error();
    PassStages stages;
    Monitor m(shared, **st, stages, {});
    auto tick = [&] {
        clock.advance(std::chrono::milliseconds(500));
        return m.pass();
    };
    for (int i = 0; i < 60; ++i) (void)tick();  // warm: every timer has fired once
    const uint64_t before = zt::testing::allocations();
    int full = 0;
    for (int i = 0; i < 20; ++i) full += tick().full_tick ? 1 : 0;
    const uint64_t allocs = zt::testing::allocations() - before;
    EXPECT_EQ(full, 20);
    EXPECT_EQ(monitor_game(shared), (GameInPlay{kGamePid, "VALORANT-Win64-Shipping.exe"}));
    EXPECT_EQ(allocs, 0u);
}

TEST(MonitorSchedule, AGameFoundWhileTheViewWasOpenStaysInPlayWhenItCloses) {
    Rig r;
    r.shared.visible = true;
    r.start();
    r.shared.interval_ms = 1000;
    monitor_set_watch_only(r.shared, {"FiveM_*.exe"});
    r.p.add_process(kGamePid, "FiveM_b2944_GTAProcess.exe", 1.5);
    r.show(10, false);
    r.run->at(60, [&] { r.p.remove_process(kGamePid); });
    r.go(300);
    EXPECT_EQ(r.ticks(0, 10), Rig::every(0, 10, 1));
    EXPECT_EQ(r.ticks(10, 300), Rig::every(10, 178, 2)) << "until 120 s after the tick at 58";
}

TEST(MonitorSchedule, AThreeDProcessNeedsTwoChecksInARow) {
    Rig r;
    r.p.add_gpu_counters();
    r.start(MonitorInputs{.luid = Luid{0, 0xD1A4}});
    // A launcher seen by one 3D check only (30), then a game seen at 120 and 150.
    r.run->at(25, [&] {
        r.p.add_process(8000, "Launcher.exe");
        r.p.gpu(8000, 60);
    });
    r.run->at(45, [&] {
        r.p.remove_process(8000);
        r.p.gpu_clear();
    });
    r.run->at(100, [&] {
        r.p.add_process(kGamePid, "jogo.exe", 3);
        r.p.gpu(kGamePid, 85);
        r.p.add_process(9000, "chrome.exe");
        r.p.gpu(9000, 99);  // a browser never counts
    });
    r.run->at(400, [&] {
        r.p.remove_process(kGamePid);
        r.p.gpu_clear();
    });
    r.go(700);
    EXPECT_TRUE(r.ticks(0, 150).empty());
    // In play from the second check while its 3D share holds; 120 s after the tick at 398.
    EXPECT_EQ(r.ticks(150, 700), Rig::every(150, 518, 2));
    EXPECT_EQ(r.count(&PassReport::check_3d, 0, 150), 6u) << "0, 2 (the first found nothing), 30, 60, 90, 120";
}

// The Rede card watches the game the live monitor holds in play: one already running when the
// program starts is known from the first 3D check, not once two checks 30 s apart have confirmed
// it and the full ticks have watched it for a minute. A known game is named at once; any other 3D
// program (a video editor open at the start) stays unconfirmed until the second check.
TEST(MonitorSchedule, AGameAlreadyRunningAtTheStartIsKnownFromTheFirst3DCheck) {
    struct Case {
        const char* image;
        bool known;
    };
    for (const Case c : {Case{"VALORANT-Win64-Shipping.exe", true}, Case{"Resolve.exe", false}}) {
        Rig r;
        r.p.add_gpu_counters();
        r.p.add_process(kGamePid, c.image, 2.0);
        r.p.gpu(kGamePid, 70);
        r.start(MonitorInputs{.luid = Luid{0, 0xD1A4}});
        std::vector<std::pair<double, std::optional<GameInPlay>>> seen;
        for (double t : {0.5, 20.0, 40.0, 70.0, 100.0, 160.0})
            r.run->at(t, [&r, &seen, t] { seen.emplace_back(t, monitor_game(r.shared)); });
        r.run->at(150, [&] {
            r.p.remove_process(kGamePid);
            r.p.gpu_clear();
        });
        r.go(170);
        ASSERT_EQ(seen.size(), 6u);
        for (size_t i = 0; i + 1 < seen.size(); ++i) {
            const GameInPlay expected{kGamePid, c.image, c.known || seen[i].first > 30};
            EXPECT_EQ(seen[i].second, expected) << c.image << " at " << seen[i].first << " s";
        }
        EXPECT_EQ(seen.back().second, std::nullopt) << "the game has ended";
        EXPECT_EQ(r.ticks(0, 30), std::vector<double>{}) << "one check does not put it in play";
    }
}

// The first check reads the GPU use of the moments since the counters were opened: when it finds
// nothing, the next looks again 2 s later, and the cadence of 30 s resumes from the first.
TEST(MonitorSchedule, WhenTheFirst3DCheckFindsNothingTheNextLooksTwoSecondsLater) {
    Rig r;
    r.p.add_gpu_counters();
    r.start(MonitorInputs{.luid = Luid{0, 0xD1A4}});
    r.run->at(1, [&] {
        r.p.add_process(kGamePid, "jogo.exe", 2.0);
        r.p.gpu(kGamePid, 80);
    });
    std::optional<GameInPlay> aos_3s;
    r.run->at(3, [&] { aos_3s = monitor_game(r.shared); });
    r.go(65);
    EXPECT_EQ(aos_3s, (GameInPlay{kGamePid, "jogo.exe", false})) << "seen by one check: not yet confirmed";
    std::vector<double> checks;
    for (const auto& s : r.seen)
        if (s.r.check_3d) checks.push_back(s.at);
    EXPECT_EQ(checks, (std::vector<double>{0, 2, 30}));
    EXPECT_EQ(r.ticks(0, 65).front(), 30) << "confirmed by the check at 30";
}

TEST(MonitorSchedule, ObsStreamingTicksWithoutAGameAndAConnectionWakesEveryFiveSeconds) {
    Rig r;
    r.start();
    r.run->at(20, [&] { r.obs.connected = true; });
    r.run->at(40, [&] { r.obs.streaming = true; });
    r.run->at(60, [&] { r.obs.streaming = false; });
    r.go(80);
    EXPECT_TRUE(r.ticks(0, 40).empty());
    std::vector<double> passes_20_40;
    for (const auto& s : r.seen)
        if (s.at >= 20 && s.at < 40) passes_20_40.push_back(s.at);
    EXPECT_EQ(passes_20_40, (std::vector<double>{20, 25, 30, 35})) << "a wake every 5 s while connected";
    // The stream is seen at the next pass (the 5-s wake at 40), then ticks every 2 s.
    EXPECT_EQ(r.ticks(40, 80), Rig::every(40, 60, 2));
}

TEST(MonitorFigures, SleepEmptiesTheHistoriesOnlyAfterMoreThanFiveSeconds) {
    Rig r;
    r.shared.visible = true;
    r.start();
    r.run->sleep_at(11, 4);
    r.run->sleep_at(31, 6);
    r.go(60);
    EXPECT_EQ(r.stages.cleared, 1u);
    EXPECT_EQ(r.count(&PassReport::sleep_detected), 1u);
    EXPECT_EQ(r.count(&PassReport::sleep_detected, 37, 38), 1u) << "the first tick after the 6-s sleep";
}

TEST(MonitorFigures, CoresArePrimedThenRead) {
    Rig r;
    r.p.add_core_counters(6);
    r.start();
    r.show(25, true);
    r.show(29, false);
    r.show(40, true);
    r.go(45);
    std::vector<std::pair<double, size_t>> ticks;
    for (const auto& s : r.seen)
        if (s.r.full_tick) ticks.emplace_back(s.at, s.cores);
    ASSERT_GE(ticks.size(), 5u);
    EXPECT_EQ(ticks[0], std::make_pair(25.0, size_t{0})) << "the first tick after opening primes the query";
    EXPECT_EQ(ticks[1], std::make_pair(27.0, size_t{6}));
    EXPECT_EQ(ticks[2], std::make_pair(40.0, size_t{0})) << "primed again after the view was hidden";
    EXPECT_EQ(ticks[3], std::make_pair(42.0, size_t{6}));
    ASSERT_EQ(r.st->cores.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(r.st->cores[i].idx, i);
        EXPECT_FLOAT_EQ(r.st->cores[i].util_pct, 10.0f + static_cast<float>(i));
        EXPECT_EQ(r.st->cores[i].parked, i % 2 == 1);
    }
}

TEST(MonitorFigures, CoreRowsFromInstanceNames) {
    Rig r;
    FakeCounter util, park;
    auto add = [](FakeCounter& c, std::u16string name, double v, counters::Status s = 0) { c.items.push_back({name, s, v}); };
    add(util, u"1,3", 150);     // idx 67, clamped
    add(util, u"0,0", -5);      // clamped
    add(util, u"15,63", 20);    // the largest idx
    add(util, u"16,0", 20);     // group too large
    add(util, u"0,64", 20);     // number too large
    add(util, u"00000,1", 20);  // five digits
    add(util, u"0,1", 20, counters::kCStatusInvalidData);
    add(util, u"0,_Total", 20);
    add(park, u"0,2", 0.5);  // no utility row yet: one with 0
    add(park, u"1,3", 0.4);
    r.p.counters_by_path["\\Processor Information(*)\\% Processor Utility"] = util;
    r.p.counters_by_path["\\Processor Information(*)\\Parking Status"] = park;
    r.shared.visible = true;
    r.start();
    r.go(3);
    const std::vector<CoreRow> want = {{0, 0, false}, {2, 0, true}, {67, 100, false}, {1023, 20, false}};
    EXPECT_EQ(r.st->cores, want);
}

TEST(MonitorFigures, WithoutPerCoreCountersTheQueryIsClosed) {
    Rig r;
    r.shared.visible = true;
    r.start();
    EXPECT_EQ(r.st->counters.cores(), 0u);
    EXPECT_EQ(r.p.open_queries - r.p.closed_queries, 3u) << "main, GPU engine and process memory stay open";
    r.go(10);
    EXPECT_TRUE(r.st->cores.empty());
    r.st.reset();  // the run ends: every query is closed
    r.m.reset();
    EXPECT_EQ(r.p.open_queries, r.p.closed_queries);
}

TEST(MonitorFigures, MemoryFiguresAndPageRates) {
    Rig r;
    r.p.counter("\\Processor Information(_Total)\\% Processor Utility").value = 150;
    r.shared.visible = true;
    r.start();
    r.go(5);
    ASSERT_GE(r.seen.size(), 3u);
    const SystemFigures& first = r.seen[0].f;
    EXPECT_FALSE(first.mem_counters) << "no page rate on the first tick";
    EXPECT_FLOAT_EQ(first.pages_input_s, 0);
    const SystemFigures& f = r.seen[2].f;
    EXPECT_TRUE(f.mem_counters);
    EXPECT_NEAR(f.pages_input_s, 10, 0.6);
    EXPECT_NEAR(f.pages_output_s, 2, 0.6);
    EXPECT_FLOAT_EQ(f.cpu_util_pct, 100);
    EXPECT_FLOAT_EQ(f.mem_standby_mb, 256 + 2048 + 512);
    EXPECT_FLOAT_EQ(f.mem_modified_mb, 300);
    EXPECT_FLOAT_EQ(f.mem_free_mb, 4096);
    EXPECT_FLOAT_EQ(f.mem_in_use_mb, 32768 - 16384 - 300);
    EXPECT_FLOAT_EQ(f.pf_usage_pct, 12);
    EXPECT_FLOAT_EQ(f.commit_pct, 50);
    EXPECT_FLOAT_EQ(f.commit_total_mb, 20480);
    EXPECT_FLOAT_EQ(f.pool_p_mb, 400);
    EXPECT_FLOAT_EQ(f.pool_np_mb, 200);
    EXPECT_EQ(f.logical_cpus, 8u);
    EXPECT_EQ(f.process_count, 3u);
    EXPECT_NEAR(f.self_private_mb, 80, 1e-3);
    EXPECT_NEAR(f.self_cpu_pct, 0.25, 0.01) << "0.02 of a processor of 8";
    EXPECT_FLOAT_EQ(f.collector_allocs_per_tick, -1);
    EXPECT_FLOAT_EQ(f.gpu3d_max_pct, 0);
}

TEST(MonitorFigures, MissingAndInvalidCounters) {
    Rig r;
    r.p.counters_by_path.erase("\\Paging File(_Total)\\% Usage");
    r.p.counter("\\Memory\\Standby Cache Core Bytes").cstatus = counters::kCStatusInvalidData;
    r.p.counter("\\Processor Information(_Total)\\% Processor Utility").add_fails = counters::kCStatusNoCounter;
    r.shared.visible = true;
    r.start();
    r.go(7);
    const SystemFigures& f = r.st->figures;
    EXPECT_FLOAT_EQ(f.pf_usage_pct, -1) << "a machine without the paging-file counter";
    EXPECT_FALSE(f.mem_counters);
    EXPECT_FLOAT_EQ(f.mem_standby_core_mb, 0);
    EXPECT_FLOAT_EQ(f.mem_standby_mb, 2048 + 512);
    EXPECT_FLOAT_EQ(f.cpu_util_pct, 0);
    // A failed performance-information call keeps the figures.
    const float commit = f.commit_pct;
    r.p.perf_fails = true;
    r.p.perf.commit_total = 0;
    r.go(11);
    EXPECT_FLOAT_EQ(r.st->figures.commit_pct, commit);
}

TEST(MonitorFigures, TheCommitMeanCoversTenMinutesAtAnyInterval) {
    Rig r;
    r.shared.visible = true;
    r.shared.interval_ms = 500;
    r.start();
    const uint64_t limit = r.p.perf.commit_limit;
    r.p.perf.commit_total = limit / 2;
    r.run->at(600, [&] { r.p.perf.commit_total = limit; });
    r.go(900.1);
    // Half of the last 600 s at 50 %, half at 100 %.
    EXPECT_NEAR(r.st->figures.commit_avg10m_pct, 75, 1.5);
    EXPECT_LE(r.st->commit.size(), CommitMean::kEntries);
    r.go(1300);
    EXPECT_NEAR(r.st->figures.commit_avg10m_pct, 100, 0.01);
}

TEST(MonitorFigures, TheCommitRuleHoldsFiveMinutes) {
    Rig r;
    r.shared.visible = true;
    r.start();
    const uint64_t limit = r.p.perf.commit_limit;
    r.p.perf.commit_total = limit * 9 / 10;
    r.go(299);
    EXPECT_EQ(r.st->commit_state, 0);
    r.go(302);
    EXPECT_EQ(r.st->commit_state, 3);
    r.p.perf.commit_total = limit;
    r.go(1000);
    EXPECT_EQ(r.st->commit_state, 4);
    r.p.perf.commit_total = limit / 10;
    r.go(1700);
    EXPECT_EQ(r.st->commit_state, 0);
}

TEST(MonitorFigures, GpuReadsAreSpacedByTheirCost) {
    Rig r;
    r.p.add_gpu_counters();
    r.p.add_process(kGamePid, "jogo.exe");
    r.p.gpu(kGamePid, 70);
    r.p.on_gpu_collect = [&] { r.clock.advance(std::chrono::milliseconds(40)); };
    r.shared.visible = true;
    r.shared.interval_ms = 500;
    r.start(MonitorInputs{.vram_total_bytes = 8ull << 30, .luid = Luid{0, 0xD1A4}});
    r.go(10);
    EXPECT_EQ(r.st->figures.gpu_engine_period_ms, 2000u) << "a 40-ms read on a 500-ms tick: every fourth tick";
    EXPECT_NEAR(r.st->figures.gpu_engine_ms, 40, 1e-6);
    EXPECT_EQ(r.count(&PassReport::gpu_read), 5u);
    EXPECT_EQ(r.ticks(0, 10).size(), 20u);
    EXPECT_FLOAT_EQ(r.st->figures.gpu3d_max_pct, 70);
    EXPECT_FLOAT_EQ(r.st->figures.vram_total_mb, 8192);
    EXPECT_FLOAT_EQ(r.st->scanner.find(kGamePid)->gpu_pct, 70);
}

TEST(MonitorFigures, AMachineWithoutGpuCounters) {
    Rig r;
    r.shared.visible = true;
    r.start();
    const uint64_t t = monitor_sample_ask(r.shared);
    r.go(3);
    auto s = monitor_sample_finish(r.shared, t);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->gpu_counters);
    EXPECT_FLOAT_EQ(s->system.gpu3d_max_pct, 0);
    EXPECT_FLOAT_EQ(s->system.vram_dedicated_mb, 0);
    EXPECT_EQ(s->system.gpu_engine_instances, 0u);
}

TEST(MonitorSamples, ARequestWhileHiddenAndIdleGetsAFreshPass) {
    Rig r;
    r.shared.visible = true;
    r.start();
    r.show(5, false);
    r.run->ask_sample_at(15);
    r.run->ask_sample_at(15.5);
    r.go(20);
    ASSERT_EQ(r.run->samples().size(), 2u);
    const auto& a = r.run->samples()[0];
    ASSERT_TRUE(a);
    // The pass at 15 read the table and the processor counter; the last full tick was at 4.
    std::optional<Seen> at15, last_tick;
    for (const auto& s : r.seen) {
        if (s.r.full_tick) last_tick = s;
        if (s.at == 15) at15 = s;
    }
    ASSERT_TRUE(at15 && last_tick);
    EXPECT_EQ(at15->r.table_reads, 1u);
    EXPECT_TRUE(at15->r.sample_placed);
    EXPECT_DOUBLE_EQ(last_tick->at, 4);
    EXPECT_NEAR(a->system.awake_s - r.seen[0].f.awake_s, 15, 1e-6) << "the table was read for it";
    EXPECT_FLOAT_EQ(a->system.cpu_util_pct, last_tick->f.cpu_util_pct);
    EXPECT_EQ(a->system.process_count, 3u);
    const auto& b = r.run->samples()[1];
    ASSERT_TRUE(b);
    EXPECT_GT(b->seq, a->seq);
    EXPECT_NEAR(b->system.awake_s - a->system.awake_s, 0.5, 1e-6);
}

// With the view never opened and no game, no full tick runs: a request itself reads the
// processor and the GPU engines, so the sample (and the phone panel) gets figures of now, not the
// run's zeros; a figure that cannot be read stays unknown.
TEST(MonitorSamples, ARequestWhileHiddenAndIdleReadsTheProcessorAndTheGpuOfNow) {
    Rig r;
    r.p.add_gpu_counters();
    r.p.add_process(7000, "chrome.exe", 0.5);  // not a game: its 3D use starts no full ticks
    r.p.gpu(7000, 40);
    MonitorInputs in;
    in.luid = Luid{0, 0xD1A4};
    r.start(in);
    r.run->ask_sample_at(10);
    r.run->at(20, [&] {
        r.p.counter("\\Processor Information(_Total)\\% Processor Utility").value = 60;
        r.p.gpu(7000, 70);
    });
    r.run->ask_sample_at(40);
    r.go(45);
    EXPECT_EQ(r.count(&PassReport::full_tick), 0u);
    ASSERT_EQ(r.run->samples().size(), 2u);
    const auto& a = r.run->samples()[0];
    const auto& b = r.run->samples()[1];
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->system.cpu_known);
    EXPECT_FLOAT_EQ(a->system.cpu_util_pct, 25);
    EXPECT_TRUE(a->system.gpu3d_known) << "the 3D check at 0 s made the first collect";
    EXPECT_FLOAT_EQ(a->system.gpu3d_max_pct, 40);
    EXPECT_FLOAT_EQ(b->system.cpu_util_pct, 60);
    EXPECT_FLOAT_EQ(b->system.gpu3d_max_pct, 70);

    // Without GPU counters and with the processor counter unreadable nothing is known.
    Rig bare;
    bare.p.counter("\\Processor Information(_Total)\\% Processor Utility").cstatus = counters::kCStatusNoObject;
    bare.start();
    bare.run->ask_sample_at(10);
    bare.go(12);
    ASSERT_TRUE(bare.run->samples()[0]);
    EXPECT_FALSE(bare.run->samples()[0]->system.cpu_known);
    EXPECT_FALSE(bare.run->samples()[0]->system.gpu3d_known);
}

TEST(MonitorStages, CalledInThePassOrder) {
    Rig r;
    r.stages.verdicts = {{"R-LEAK-DWM", 133000000000000000, 1232, 3}};
    r.shared.visible = true;
    r.start();
    EXPECT_TRUE(monitor_entries_copy(r.shared).empty()) << "before the first verdict step";
    r.go(1);
    EXPECT_EQ(r.stages.calls, (std::vector<std::string>{"judge", "trend", "verdict", "rebuild", "publish", "notify"}));
    const auto v = monitor_entries_copy(r.shared);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].pid, 1232u);
    // Hidden: a verdict step without a tick or a request rebuilds the alert list after it.
    r.show(10, false);
    r.go(299);
    r.stages.calls.clear();
    r.go(301);
    EXPECT_EQ(r.stages.calls, (std::vector<std::string>{"trend", "verdict", "rebuild", "notify"}));
}

// A processor or GPU figure the monitor has not read yet reaches the phone panel as null, never a
// made-up 0.
TEST(PainelDados, FiguraAindaNaoLidaENula) {
    SystemFigures f;
    f.phys_total_mb = 16384;
    f.phys_avail_mb = 8192;
    f.cpu_util_pct = 0;
    publish_to_panel(f);
    panel::PainelLeitura l;
    panel::painel_cache_ler(l);
    const json::Json sem = json::Json::parse(panel::painel_dados_json(l));
    EXPECT_TRUE(sem["cpu"].is_null());
    EXPECT_TRUE(sem["gpu"].is_null());
    EXPECT_EQ(sem["memTotal"], 16.0);
    f.cpu_known = f.gpu3d_known = true;
    f.cpu_util_pct = 41.4f;
    publish_to_panel(f);
    panel::painel_cache_ler(l);
    const json::Json com = json::Json::parse(panel::painel_dados_json(l));
    EXPECT_EQ(com["cpu"], 41.0);
    EXPECT_EQ(com["gpu"], 0.0);
}

}  // namespace
}  // namespace zt::live
