/*
 * Checks the page counts performance_info works out, first from the defaults and then from figures
 * written into the machine's state. Each test makes its TempMachine before the first query, and
 * its edit replaces the whole "memory" object, so keys left out fall back to their defaults.
 */
#include "platform/memory.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt {
namespace {

TEST(SimMemory, ScriptedReadingsThenTheLastOneStays) {
    testing::TempMachine m;
    auto first = mem::performance_info();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->physical_total, (32ull << 30) / 4096);
    EXPECT_EQ(first->physical_available, first->physical_total / 2);

    sim::with_state([](json::Json& s, bool& changed) {
        // In pages of 8192 bytes the total is 100, and the two readings are 10 and 1.
        s["memory"] = {{"pageSize", 8192}, {"physicalTotal", 819200}, {"availableReadings", {81920, 8192}}};
        changed = true;
    });
    std::vector<uint64_t> seen;
    for (int i = 0; i < 3; ++i) {
        auto info = mem::performance_info();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->page_size, 8192u);
        EXPECT_EQ(info->physical_total, 100u);
        seen.push_back(info->physical_available);
    }
    // The third call finds the list empty and repeats the last reading.
    EXPECT_EQ(seen, (std::vector<uint64_t>{10, 1, 1}));

    // Only the next call fails, with code 5; the one after it succeeds again.
    sim::inject_failure("mem.performance_info", 5, {}, 1);
    auto failed = mem::performance_info();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, 5u);
    EXPECT_TRUE(mem::performance_info());
}

TEST(SimMemory, CommitAndPoolFigures) {
    testing::TempMachine m;
    auto d = mem::performance_info();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->commit_total, ((16ull << 30) + (2ull << 30)) / 4096) << "what is in use plus 2 GiB";
    EXPECT_EQ(d->commit_limit, ((32ull << 30) + (8ull << 30)) / 4096);
    EXPECT_EQ(d->kernel_paged, (400ull << 20) / 4096);
    EXPECT_EQ(d->kernel_nonpaged, (200ull << 20) / 4096);
    sim::with_state([](json::Json& s, bool& changed) {
        // Figures are set in bytes and read in pages: with no "pageSize" here, 40960 / 4096 gives
        // 10.
        s["memory"] = {{"commitTotal", 4096 * 10}, {"commitLimit", 4096 * 20}, {"kernelPaged", 4096},
                       {"kernelNonpaged", 8192}};
        changed = true;
    });
    auto set = mem::performance_info();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->commit_total, 10u);
    EXPECT_EQ(set->commit_limit, 20u);
    EXPECT_EQ(set->kernel_paged, 1u);
    EXPECT_EQ(set->kernel_nonpaged, 2u);
}

}  // namespace
}  // namespace zt
