// The live monitor's start on the real calls. Under Wine most of its counters cannot be added: the
// run goes on with them unavailable.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/live/monitor.h"
#include "agent/live/sampler.h"

namespace zt {
namespace {

TEST(WinLiveMonitor, RunsOnTheRealCallsWithWhateverCountersExist) {
    auto st = live::monitor_start(live::system_platform(), {});
    ASSERT_TRUE(st) << st.error();
    live::MonitorShared shared;
    shared.visible = true;
    shared.interval_ms = 500;
    live::PassStages stages;
    live::Monitor m(shared, **st, stages, {});
    // The sample is asked for before the first pass and collected after the third, so the passes
    // in between can fill it.
    const uint64_t ticket = live::monitor_sample_ask(shared);
    for (int i = 0; i < 3; ++i) {
        const live::PassReport r = m.pass();
        EXPECT_FALSE(r.stopped);
        // Only the first pass must be a full tick. The sleep of 510 ms outlasts the 500 ms
        // interval, but later passes are not held to it.
        EXPECT_TRUE(r.full_tick || i > 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(510));
    }
    auto sample = live::monitor_sample_finish(shared, ticket);
    ASSERT_TRUE(sample);
    const live::SystemFigures& f = (*st)->figures;
    // These figures must be real even where hardly a counter could be added.
    EXPECT_GT(f.process_count, 0u);
    EXPECT_GT(f.phys_total_mb, 0);
    EXPECT_GT(f.commit_limit_mb, 0);
    EXPECT_GT(f.awake_s, 0);
    EXPECT_GE(f.logical_cpus, 1u);
    // An unavailable counter has to show as -1, not as a plausible 0. The checks run only for
    // counters that are in fact absent.
    if (!(*st)->counters.available(live::Ctr::PagingFileUsage)) EXPECT_FLOAT_EQ(f.pf_usage_pct, -1);
    if (!(*st)->counters.available(live::Ctr::GpuEngine)) EXPECT_FALSE(sample->gpu_counters);
    if (!(*st)->counters.cores()) EXPECT_TRUE((*st)->cores.empty());
    EXPECT_GE(f.cpu_util_pct, 0);
    EXPECT_LE(f.cpu_util_pct, 100);
}

}  // namespace
}  // namespace zt
