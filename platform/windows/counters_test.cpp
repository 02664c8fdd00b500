// Performance counters through PDH and the clocks, on the real calls.
#include <gtest/gtest.h>

#include <thread>

#include <windows.h>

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

}  // namespace
}  // namespace zt
