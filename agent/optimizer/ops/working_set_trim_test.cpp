/*
 * Runs the trim action against a simulated process and checks its numbers at each step. The tests
 * capture first and feed that state to desired, verify and revert, as a real run would, changing
 * the process in between to imitate growth, exit or altered limits. Injected failures show which
 * calls are made, including that an unneeded limit write is not. The last test skips capture and
 * gives revert damaged states directly.
 */
#include "agent/optimizer/ops/working_set_trim.h"

#include "agent/optimizer/ops/process_test_util.h"
#include "common/json.h"

namespace zt::opt::testing {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

struct Trim : ProcessActionTest {
    const Action& trim = action("A-PROC-WS-TRIM-COND");
    const Json params = {{"reason", "leak"}, {"category", "background"}, {"leakRule", "R-MEM-LEAK"}};

    // Changes the size behind the action's back, as a process that touches its memory again would.
    void set_ws(uint32_t pid, uint64_t bytes) {
        sim::update_process(pid, [&](Json& p) { p["workingSet"] = bytes; });
    }
};

TEST_F(Trim, CaptureReadsLimitsAndTheScannedWorkingSet) {
    sim::update_process(kSlack, [](Json& p) {
        p["minWorkingSet"] = 1 * kMiB;
        p["maxWorkingSet"] = 64 * kMiB;
        p["workingSetFlags"] = 6;
    });
    auto state = trim.capture(target_of(kSlack));
    ASSERT_TRUE(state) << error_text(state);
    // The 64 MiB maximum appears as 67108864 and the 1 MiB minimum as 1048576, so the state is in
    // bytes. The size was not set above: 325058560, or 310 MiB, is the simulated process's own.
    EXPECT_EQ(json::dump(*state), R"({"flags":6,"maxWs":67108864,"minWs":1048576,"workingSet":325058560})");
    auto want = trim.desired(target_of(kSlack), params, *state);
    ASSERT_TRUE(want);
    EXPECT_EQ(json::dump(*want), R"({"trimFrom":325058560})");
}

TEST_F(Trim, VerifyPassesUnlessTheWorkingSetGrewAboveTheCapture) {
    const Target t = target_of(kSlack);
    auto state = trim.capture(t);
    ASSERT_TRUE(state);
    auto want = trim.desired(t, params, *state);
    ASSERT_TRUE(want);
    // Already small: matches still says a trim is due.
    EXPECT_FALSE(trim.matches(*state, *want));
    ASSERT_TRUE(trim.apply(t, *want));
    // The simulated trim leaves 2 MiB, far below the captured 310 MiB.
    EXPECT_EQ(process_record(kSlack)["workingSet"], 2 * kMiB);
    EXPECT_TRUE(trim.verify(t, *want));

    set_ws(kSlack, 325058560);  // back at the captured size: still passes
    EXPECT_TRUE(trim.verify(t, *want));
    // One byte above the capture is the smallest growth that fails.
    set_ws(kSlack, 325058561);
    EXPECT_EQ(error_text(trim.verify(t, *want)), "verificação: working set não diminuiu (325058561 > 325058560)");
    // No size to compare with: passes.
    EXPECT_TRUE(trim.verify(t, {{"trimFrom", nullptr}}));
    EXPECT_TRUE(trim.verify(t, Json::object()));
    // A negative number is not readable as a size, so it is treated like a missing one.
    EXPECT_TRUE(trim.verify(t, {{"trimFrom", -1}}));
}

TEST_F(Trim, ProcessEndingBetweenCaptureAndVerify) {
    const Target t = target_of(kSlack);
    auto state = trim.capture(t);
    ASSERT_TRUE(state);
    auto want = trim.desired(t, params, *state);
    ASSERT_TRUE(want);
    ASSERT_TRUE(trim.apply(t, *want));

    // The scan no longer lists it (it ended after the open).
    sim::inject_failure("proc.query_information", 0xC0000017u, "", 1);
    EXPECT_EQ(error_text(trim.verify(t, *want)), "alvo não existe mais");

    // Now the process is really gone. The revert gives the same plain text, without a rollback
    // prefix.
    ASSERT_TRUE(sim::stop_process(kSlack));
    EXPECT_EQ(error_text(trim.verify(t, *want)), "alvo não existe mais");
    EXPECT_EQ(error_text(trim.revert(t, *state)), "alvo não existe mais");
    EXPECT_FALSE(trim.target_alive(t));
}

TEST_F(Trim, RevertPutsBackTheLimitsAndWritesNothingWhenTheyAreEqual) {
    const Target t = target_of(kSlack);
    auto state = trim.capture(t);
    ASSERT_TRUE(state);
    // Equal limits: no write at all (a write would fail here).
    sim::inject_failure("proc.set_working_set", 5);
    EXPECT_TRUE(trim.revert(t, *state));
    // Needed before the second revert, which does have to write.
    sim::clear_failures();

    sim::update_process(kSlack, [](Json& p) {
        p["minWorkingSet"] = 8 * kMiB;
        p["maxWorkingSet"] = 512 * kMiB;
        p["workingSetFlags"] = 1;
    });
    ASSERT_TRUE(trim.revert(t, *state));
    const Json now = process_record(kSlack);
    // These are the limits the first capture read, not the 8 MiB and 512 MiB set just above.
    EXPECT_EQ(now["minWorkingSet"], 204800);
    EXPECT_EQ(now["maxWorkingSet"], 1413120);
    EXPECT_EQ(now["workingSetFlags"], 0);
}

// Each row gives the saved state and the limits expected afterwards. In the second, maxWs is valid
// and is written, while the -1 and the "x" leave the minimum and the flags as they were.
TEST_F(Trim, RevertKeepsTheCurrentValueOfAnUnreadableKey) {
    const Target t = target_of(kSlack);
    struct Case {
        Json saved;
        uint64_t min, max;
        uint32_t flags;
    } cases[] = {
        {{{"minWs", 409600}}, 409600, 1413120, 0},
        {{{"maxWs", 4096000}, {"minWs", -1}, {"flags", "x"}}, 204800, 4096000, 0},
        {{{"flags", (uint64_t{1} << 32) | 5}}, 204800, 1413120, 5},
        {{{"minWs", 1.5}, {"maxWs", nullptr}}, 204800, 1413120, 0},
        {Json::array(), 204800, 1413120, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::dump(c.saved));
        // Resets the limits for each row, so that a value written by one row cannot pass for a
        // kept value in the next.
        sim::update_process(kSlack, [](Json& p) {
            p["minWorkingSet"] = 204800;
            p["maxWorkingSet"] = 1413120;
            p["workingSetFlags"] = 0;
        });
        // The second revert runs only if the first one failed, to supply the message.
        ASSERT_TRUE(trim.revert(t, c.saved)) << error_text(trim.revert(t, c.saved));
        const Json now = process_record(kSlack);
        EXPECT_EQ(now["minWorkingSet"], c.min);
        EXPECT_EQ(now["maxWorkingSet"], c.max);
        EXPECT_EQ(now["workingSetFlags"], c.flags);
    }
}

}  // namespace
}  // namespace zt::opt::testing
