// What every process action promises the engine, checked on each of the five against the
// simulated machine: states survive the store, undo is exact, nothing is written when the
// process is already at target, and a failed verify is undone at once.
#include <functional>
#include <vector>

#include "agent/optimizer/ops/action_run_test_util.h"
#include "agent/optimizer/ops/process_test_util.h"
#include "common/json.h"

namespace zt::opt::testing {
namespace {

// One row feeds all the tests below, so a new process action needs a row here and, for the failed
// apply test, the name of its write call.
struct ContractCase {
    const char* id;
    Json change;                                   // params that change Slack in the fixture
    std::function<void(Json&)> prepare_at_target;  // puts Slack where at_target asks (none: already there)
    Json at_target;                                // params Slack already satisfies (null: matches never holds)
    std::function<void(Json&)> disturb;            // another party's change between apply and verify
    std::vector<std::string> not_restored;         // record keys the undo does not bring back
};

// GoogleTest finds this by argument lookup and prints the id for a parameter instead of its raw
// bytes.
void PrintTo(const ContractCase& c, std::ostream* os) { *os << c.id; }

std::vector<ContractCase> contract_cases() {
    // Each disturb value has to differ from what change asks for, or verify would pass: priority
    // wants 64 and is disturbed to 128. The CPU set rows are unsorted and hold duplicates on
    // purpose, so {256, 257, 256} must match a process prepared with {257, 256}. The trim row
    // lists workingSet as not restored because undo does not refill memory.
    return {
        {"A-PROC-PRIORITY", {{"class", 64}}, nullptr, {{"class", 32}},
         [](Json& p) { p["priorityClass"] = 128; }, {}},
        {"A-PROC-ECOQOS", {{"ecoQos", true}},
         [](Json& p) { p["ecoQos"] = {{"controlMask", 1}, {"stateMask", 0}}; }, {{"ecoQos", false}},
         [](Json& p) { p["ecoQos"] = {{"controlMask", 0}, {"stateMask", 0}}; }, {}},
        {"A-PROC-CPUSET", {{"ids", {258, 256, 258}}}, [](Json& p) { p["cpuSets"] = {257, 256}; },
         {{"ids", {256, 257, 256}}}, [](Json& p) { p["cpuSets"] = {260}; }, {}},
        {"A-PROC-MEMPRIO", {{"memoryPriority", 1}}, nullptr, {{"memoryPriority", 5}},
         [](Json& p) { p["memoryPriority"] = 3; }, {}},
        {"A-PROC-WS-TRIM-COND", {{"reason", "pressure"}, {"category", "background"}, {"leakRule", nullptr}},
         nullptr, nullptr, [](Json& p) { p["workingSet"] = uint64_t{900} << 20; }, {"workingSet"}},
    };
}

// Takes the record by value, so erasing keys leaves the caller's copy whole. Both sides of a
// comparison go through it with the same keys.
Json without(Json record, const std::vector<std::string>& keys) {
    for (const auto& k : keys) record.erase(k);
    return record;
}

struct Contract : ProcessActionTest, ::testing::WithParamInterface<ContractCase> {
    const Action& act() const { return action(GetParam().id); }
};

TEST_P(Contract, CapturedStateComesBackEqualFromTextAndFromTheStore) {
    const Target t = target_of(kSlack);
    // Preparing first gives the round trip a state set on purpose, such as a CPU set list with two
    // ids.
    if (GetParam().prepare_at_target) sim::update_process(kSlack, GetParam().prepare_at_target);
    auto state = act().capture(t);
    ASSERT_TRUE(state) << error_text(state);
    ASSERT_TRUE(state->is_object());
    const std::string text = json::dump(*state);
    // Sorted keys make equal states dump to equal text, which the text comparison below relies on.
    EXPECT_EQ(text, json::dump(sorted_keys(*state))) << "keys not in ascending order";
    auto back = json::parse_strict(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(json::strict_equal(*back, *state)) << json::dump(*back);
    EXPECT_EQ(json::dump(*back), text);

    Snapshot s;
    s.action_id = GetParam().id;
    s.target = t;
    s.state = *state;
    // The same state fills both slots, since only the round trip through text is tested here, not
    // a real change.
    s.applied = *state;
    auto stored = parse_snapshot(snapshot_to_text(s));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_TRUE(json::strict_equal(stored->state, *state));
    EXPECT_EQ(stored->target, t);
}

TEST_P(Contract, ApplyChangesThenRevertRestoresTheProcessExactly) {
    const Target t = target_of(kSlack);
    const Json before = process_record(kSlack);
    // A second process is recorded so that a write reaching the wrong one shows up at the end.
    const Json game_before = process_record(kGame);
    auto current = act().capture(t);
    ASSERT_TRUE(current) << error_text(current);
    ASSERT_TRUE(act().validate(t, GetParam().change));
    auto want = act().desired(t, GetParam().change, *current);
    ASSERT_TRUE(want) << error_text(want);
    // Guards the test itself: if the change already matched, the apply below would prove nothing.
    EXPECT_FALSE(act().matches(*current, *want));

    auto applied = act().apply(t, *want);
    ASSERT_TRUE(applied) << error_text(applied);
    auto checked = act().verify(t, *want);
    ASSERT_TRUE(checked) << error_text(checked);
    EXPECT_NE(process_record(kSlack), before) << "apply changed nothing";
    // Actions with a cooldown are left out because the trim's desired state, {"trimFrom": n}, does
    // not have the shape that capture returns.
    if (!act().spec().cooldown_s) {
        auto now = act().capture(t);
        ASSERT_TRUE(now);
        EXPECT_TRUE(json::strict_equal(*now, *want)) << json::dump(*now);
    }

    // Undo receives the state captured before apply, not the desired one.
    auto reverted = act().revert(t, *current);
    ASSERT_TRUE(reverted) << error_text(reverted);
    EXPECT_EQ(without(process_record(kSlack), GetParam().not_restored), without(before, GetParam().not_restored));
    EXPECT_EQ(process_record(kGame), game_before) << "another process was touched";
}

TEST_P(Contract, AlreadyAtTargetWritesNothing) {
    const ContractCase& c = GetParam();
    if (c.at_target.is_null()) {
        // An action with a cooldown trims on every run: matches never holds.
        auto current = act().capture(target_of(kSlack));
        ASSERT_TRUE(current);
        auto want = act().desired(target_of(kSlack), c.change, *current);
        ASSERT_TRUE(want);
        // Even a state compared with itself must not match, or a repeated trim would be skipped as
        // already done.
        EXPECT_FALSE(act().matches(*current, *current));
        EXPECT_FALSE(act().matches(*current, *want));
        return;
    }
    if (c.prepare_at_target) sim::update_process(kSlack, c.prepare_at_target);
    const Json before = process_record(kSlack);
    // Any write would fail loudly.
    for (const char* call : {"proc.set_priority", "proc.set_throttling", "proc.set_cpu_sets",
                             "proc.set_memory_priority", "proc.set_working_set", "proc.empty_working_set"})
        sim::inject_failure(call, 5);
    // The counter keeps running, so only the difference matters: one open for the capture, and a
    // second would mean the run went on towards a write.
    const uint64_t opens = sim::process_open_calls();
    EXPECT_EQ(run_item(act(), target_of(kSlack), c.at_target), "já estava no estado-alvo");
    EXPECT_EQ(sim::process_open_calls(), opens + 1) << "only the capture opens the process";
    EXPECT_EQ(process_record(kSlack), before);
}

TEST_P(Contract, FailedVerifyIsRevertedAtOnce) {
    const Json before = process_record(kSlack);
    // The callback runs between apply and verify. For priority, Slack goes from 32 to 64, is
    // disturbed to 128, verify reads 128 instead of 64, and the revert writes 32 back.
    const std::string outcome =
        run_item(act(), target_of(kSlack), GetParam().change, [&] { sim::update_process(kSlack, GetParam().disturb); });
    // Only the start is compared, because the rest of the message depends on the states each
    // action read and wanted.
    EXPECT_TRUE(outcome.starts_with("revertido automaticamente: verificação: ")) << outcome;
    EXPECT_EQ(without(process_record(kSlack), GetParam().not_restored), without(before, GetParam().not_restored));
}

TEST_P(Contract, FailedApplyIsRevertedAndAFailedRevertIsARollbackError) {
    const Json before = process_record(kSlack);
    // Stays null for an id not listed below, so a new action must add its write call here.
    const char* set_call = nullptr;
    const std::string id = GetParam().id;
    if (id == "A-PROC-PRIORITY") set_call = "proc.set_priority";
    if (id == "A-PROC-ECOQOS") set_call = "proc.set_throttling";
    if (id == "A-PROC-CPUSET") set_call = "proc.set_cpu_sets";
    if (id == "A-PROC-MEMPRIO") set_call = "proc.set_memory_priority";
    if (id == "A-PROC-WS-TRIM-COND") set_call = "proc.empty_working_set";
    // The failure must hit the apply but spare the revert, which for priority goes through the
    // same call.
    sim::inject_failure(set_call, 1450, "slack", 1);
    EXPECT_TRUE(run_item(act(), target_of(kSlack), GetParam().change).starts_with("revertido automaticamente: aplicação: "));
    // Compared without leaving keys out: the change never happened, so even the working set has to
    // be as before.
    EXPECT_EQ(process_record(kSlack), before);

    // The process ends right after the change: the revert cannot reach it.
    const std::string gone = run_item(act(), target_of(kSlack), GetParam().change, [] {
        sim::stop_process(kSlack);
    });
    // The revert fails because the target is gone, and the rollback error carries that first
    // error's text at its end, which the next line checks.
    EXPECT_TRUE(gone.starts_with("rollback: ")) << gone;
    EXPECT_TRUE(gone.ends_with("alvo não existe mais")) << gone;
    EXPECT_FALSE(act().target_alive(target_of(kSlack)));
}

// The last argument names each test case from its row, so a failure points to the action
// concerned.
INSTANTIATE_TEST_SUITE_P(ProcessActions, Contract, ::testing::ValuesIn(contract_cases()),
                         action_case_name<::testing::TestParamInfo<ContractCase>>);

}  // namespace
}  // namespace zt::opt::testing
