// Performance counters through PDH, and the live monitor's start on the real calls. Under Wine
// most of the monitor's counters cannot be added: the run goes on with them unavailable.
#include <gtest/gtest.h>

#include <thread>

#include <windows.h>

#include "agent/live/monitor.h"
#include "agent/live/sampler.h"
#include "platform/clock.h"
#include "platform/counters.h"
#include "platform/thread.h"
#include "tests/support/under_wine.h"

namespace zt {
namespace {

TEST(WinCounters, QueriesOpenAndUnknownPathsAreRefused) {
    counters::QueryHandle q = 0;
    ASSERT_EQ(counters::open_query(q), counters::kSuccess);
    ASSERT_NE(q, 0u);
    counters::CounterHandle c = 0;
    EXPECT_NE(counters::add_english_counter(q, "\\Nada Assim\\Contador Inexistente", c), counters::kSuccess);
    EXPECT_EQ(c, 0u);
    // Collecting a query, whatever it holds, answers a status instead of failing the program.
    (void)counters::collect(q);
    // Wine has no PdhGetFormattedCounterArrayW: calling it ends the process.
    if (!under_wine()) {
        std::vector<uint64_t> buf(16);
        uint32_t bytes = 128, count = 0;
        (void)counters::formatted_array(c, buf, bytes, count);
    }
    counters::close_query(q);
}

TEST(WinClocks, AwakeTimeAndPerformanceCounterMove) {
    const uint64_t a = clk::system_awake_100ns();
    const int64_t p = clk::system_perf_counter();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_GT(clk::system_awake_100ns(), a);
    EXPECT_GT(clk::system_perf_counter(), p);
    EXPECT_GT(clk::system_perf_frequency(), 0);
    auto cpu = thread::current_thread_cpu_100ns();
    ASSERT_TRUE(cpu);
    EXPECT_GE(*cpu, 0);
}

TEST(WinLiveMonitor, RunsOnTheRealCallsWithWhateverCountersExist) {
    auto st = live::monitor_start(live::system_platform(), {});
    ASSERT_TRUE(st) << st.error();
    live::MonitorShared shared;
    shared.visible = true;
    shared.interval_ms = 500;
    live::PassStages stages;
    live::Monitor m(shared, **st, stages, {});
    const uint64_t ticket = live::monitor_sample_ask(shared);
    for (int i = 0; i < 3; ++i) {
        const live::PassReport r = m.pass();
        EXPECT_FALSE(r.stopped);
        EXPECT_TRUE(r.full_tick || i > 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(510));
    }
    auto sample = live::monitor_sample_finish(shared, ticket);
    ASSERT_TRUE(sample);
    const live::SystemFigures& f = (*st)->figures;
    EXPECT_GT(f.process_count, 0u);
    EXPECT_GT(f.phys_total_mb, 0);
    EXPECT_GT(f.commit_limit_mb, 0);
    EXPECT_GT(f.awake_s, 0);
    EXPECT_GE(f.logical_cpus, 1u);
    if (!(*st)->counters.available(live::Ctr::PagingFileUsage)) EXPECT_FLOAT_EQ(f.pf_usage_pct, -1);
    if (!(*st)->counters.available(live::Ctr::GpuEngine)) EXPECT_FALSE(sample->gpu_counters);
    if (!(*st)->counters.cores()) EXPECT_TRUE((*st)->cores.empty());
    EXPECT_GE(f.cpu_util_pct, 0);
    EXPECT_LE(f.cpu_util_pct, 100);
}

}  // namespace
}  // namespace zt
