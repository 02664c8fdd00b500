/*
 * Runs the CPU set action against simulated processes and checks both the returned JSON and the
 * process record. The cases cover the normal order of the ids, the way back to no set, the capture
 * limit and an id the system refuses.
 */
#include "agent/optimizer/ops/cpu_sets.h"

#include "agent/optimizer/ops/process_test_util.h"
#include "common/json.h"

namespace zt::opt::testing {
namespace {

TEST_F(ProcessActionTest, CpuSetsAreWrittenSortedWithoutRepeatsAndReadSorted) {
    const Action& cpu = action("A-PROC-CPUSET");
    const Target t = target_of(kOneDrive);
    // The current state can be an empty object because desired does not use it.
    auto want = cpu.desired(t, {{"ids", {263, 262, 263}}}, Json::object());
    ASSERT_TRUE(want);
    ASSERT_TRUE(cpu.apply(t, *want));
    EXPECT_EQ(process_record(kOneDrive)["cpuSets"], (Json{262, 263}));
    EXPECT_TRUE(cpu.verify(t, *want));

    // The process's own order does not matter to the capture, nor to matches.
    sim::update_process(kOneDrive, [](Json& p) { p["cpuSets"] = {263, 262}; });
    auto now = cpu.capture(t);
    ASSERT_TRUE(now);
    // The record now holds 263 before 262, so the ascending text shows that capture does the
    // sorting.
    EXPECT_EQ(json::dump(*now), R"({"ids":[262,263]})");
    EXPECT_TRUE(cpu.matches(*now, *want));
}

TEST_F(ProcessActionTest, CpuSetsRevertToNoSetClearsTheDefaultSet) {
    const Action& cpu = action("A-PROC-CPUSET");
    const Target t = target_of(kSlack);
    auto saved = cpu.capture(t);
    ASSERT_TRUE(saved);
    // An empty array, not an error, stands for a process without a default set, and revert needs
    // it to clear the set later.
    EXPECT_EQ(json::dump(*saved), R"({"ids":[]})");
    ASSERT_TRUE(cpu.apply(t, {{"ids", {264, 265}}}));
    EXPECT_EQ(process_record(kSlack)["cpuSets"], (Json{264, 265}));
    ASSERT_TRUE(cpu.revert(t, *saved));
    EXPECT_EQ(process_record(kSlack)["cpuSets"], Json::array());
    // Clearing an already empty set is fine too.
    EXPECT_TRUE(cpu.revert(t, *saved));
}

TEST_F(ProcessActionTest, CpuSetsCaptureFailsBeyond256Ids) {
    const Action& cpu = action("A-PROC-CPUSET");
    sim::update_process(kSlack, [](Json& p) {
        Json many = Json::array();
        // 300 entries but only 16 different ids, 256 to 271: the limit applies to entries, not to
        // distinct ids.
        for (uint32_t k = 0; k < 300; ++k) many.push_back(256 + k % 16);
        p["cpuSets"] = many;
    });
    EXPECT_EQ(error_text(cpu.capture(target_of(kSlack))), "captura: GetProcessDefaultCpuSets: erro 122");
    sim::update_process(kSlack, [](Json& p) {
        Json full = Json::array();
        // Exactly 256 entries, counting down from 271 to 256 sixteen times, so the first and last
        // values checked below also prove the sort.
        for (uint32_t k = 0; k < 256; ++k) full.push_back(271 - k % 16);
        p["cpuSets"] = full;
    });
    auto all = cpu.capture(target_of(kSlack));
    ASSERT_TRUE(all) << error_text(all);
    // The full size shows that capture keeps repeats.
    ASSERT_EQ((*all)["ids"].size(), 256u);
    EXPECT_EQ((*all)["ids"][0], 256);
    EXPECT_EQ((*all)["ids"][255], 271);
}

TEST_F(ProcessActionTest, CpuSetIdUnknownToTheMachineFailsTheApply) {
    const Json before = process_record(kSlack);
    // 9999 is well formed and passes the reader, so the refusal comes from the system call and is
    // reported as an apply error.
    EXPECT_EQ(error_text(action("A-PROC-CPUSET").apply(target_of(kSlack), {{"ids", {9999}}})),
              "aplicação: SetProcessDefaultCpuSets: erro 87");
    EXPECT_EQ(process_record(kSlack), before);
}

}  // namespace
}  // namespace zt::opt::testing
