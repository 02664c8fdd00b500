// The memory-growth trends over virtual time: the classes, the verdict step's one allocation,
// the severities, and what a sleep, a driver change and a reused pid do.
#include "agent/live/growth_trends.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "agent/live/judge_test_rig.h"
#include "tests/support/alloc_count.h"

namespace zt::live {
namespace {

using testing::JudgeRig;
using testing::kJudgeMiB;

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

}  // namespace
}  // namespace zt::live
