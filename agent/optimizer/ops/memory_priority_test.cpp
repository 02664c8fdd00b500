/*
 * Runs the memory-priority action on a simulated process to check what is written back for
 * out-of-range values, for a process captured at 0 and for one that has ended.
 */
#include "agent/optimizer/ops/memory_priority.h"

#include "agent/optimizer/ops/process_test_util.h"
#include "common/json.h"

namespace zt::opt::testing {
namespace {

TEST_F(ProcessActionTest, MemoryPriorityRevertBringsTheSavedValueInto1To5) {
    const Action& mem = action("A-PROC-MEMPRIO");
    struct Case {
        uint64_t saved;
        // Both bounds are covered: 0 is raised to 1, while 7 and the largest 32-bit number come
        // down to 5.
        uint32_t written;
    } cases[] = {{0, 1}, {1, 1}, {3, 3}, {5, 5}, {7, 5}, {4294967295u, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved);
        // Each case starts from 2, a value no case expects, so a revert that writes nothing fails.
        sim::update_process(kSlack, [](Json& p) { p["memoryPriority"] = 2; });
        ASSERT_TRUE(mem.revert(target_of(kSlack), {{"memoryPriority", c.saved}}));
        EXPECT_EQ(process_record(kSlack)["memoryPriority"], c.written);
    }
}

TEST_F(ProcessActionTest, MemoryPriorityOfAProcessAtZeroCapturesAsIs) {
    const Action& mem = action("A-PROC-MEMPRIO");
    sim::update_process(kSlack, [](Json& p) { p["memoryPriority"] = 0; });
    auto saved = mem.capture(target_of(kSlack));
    ASSERT_TRUE(saved);
    EXPECT_EQ(json::dump(*saved), R"({"memoryPriority":0})");
    ASSERT_TRUE(mem.apply(target_of(kSlack), {{"memoryPriority", 4}}));
    EXPECT_TRUE(mem.verify(target_of(kSlack), {{"memoryPriority", 4}}));
    // The captured 0 comes back as 1, so this revert does not restore the exact earlier value.
    ASSERT_TRUE(mem.revert(target_of(kSlack), *saved));
    EXPECT_EQ(process_record(kSlack)["memoryPriority"], 1);
}

TEST_F(ProcessActionTest, MemoryPriorityOfAnEndedProcess) {
    const Action& mem = action("A-PROC-MEMPRIO");
    // The target must be taken while the process still runs.
    const Target t = target_of(kSlack);
    ASSERT_TRUE(sim::stop_process(kSlack));
    EXPECT_EQ(error_text(mem.apply(t, {{"memoryPriority", 1}})), "alvo não existe mais");
    EXPECT_EQ(error_text(mem.revert(t, {{"memoryPriority", 5}})), "rollback: alvo não existe mais");
    EXPECT_FALSE(mem.target_alive(t));
}

}  // namespace
}  // namespace zt::opt::testing
