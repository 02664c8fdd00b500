// What every system-setting action promises the engine, checked on each of the seven against the
// simulated machine: states survive the store, apply then revert leaves the machine exactly as it
// was, nothing is written when the machine is already at target, and a failure at each step is
// undone at once or reported with its rollback text.
#include <functional>
#include <vector>

#include "agent/optimizer/ops/action_run_test_util.h"
#include "agent/optimizer/ops/user_action_test_util.h"
#include "common/json.h"
#include "platform/mouse.h"
#include "platform/simulated/power_sim.h"

namespace zt::opt::testing {
namespace {

namespace g = power::guids;

const std::string kBalancedGuid(g::kBalanced);
const std::string kHighGuid(g::kHighPerformance);
const std::string kSaverGuid(g::kPowerSaver);

// One row of the suite. A null read_call, to_target or disturb turns off the test or step that
// needs it, so an action that cannot be checked in one way still goes through the others. The
// outcome texts, compared whole, tie a row to the order in which its action reads and writes,
// because the first call that fails decides which value the message names.
struct UserContractCase {
    const char* id;
    Target target;
    Json change;                       // params that change the machine after prepare
    std::function<void()> prepare;     // makes the change needed (none: the fixture needs it)
    std::function<void()> to_target;   // puts the machine where change already holds (none: cooldown)
    std::function<void()> disturb;     // another party's change between apply and verify (none: skipped)
    const char* read_call;             // failing it fails the capture (none: skipped)
    std::string capture_error;
    const char* write_call;            // failing it fails the write
    std::string apply_outcome;         // the write failing once
    std::string rollback_outcome;      // the write failing for good (empty: skipped)
};

// googletest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct instead of the action's id.
void PrintTo(const UserContractCase& c, std::ostream* os) { *os << c.id; }

// Leaves two files five days old and one an hour old. The case asks for olderThanDays 2, so the
// age limit falls between them: there is something to take and something to leave.
void old_temp_files() {
    const uint64_t old = clk::filetime_now() - 5 * kDay;
    make_file(std::string(kTemp) + "\\setup.log", "log", old);
    make_file(std::string(kTemp) + "\\cache\\a.bin", "aaaa", old);
    make_file(std::string(kTemp) + "\\novo.tmp", "novo", clk::filetime_now() - kHour);
}

// The rows store lambdas, so building the table changes nothing on the simulated machine; a row
// acts when a test calls it.
std::vector<UserContractCase> user_contract_cases() {
    return {
        {"A-PWR-PLAN", PowerSchemeTarget{}, {{"guid", kHighGuid}}, nullptr, [] { set_active_scheme_text(kHighGuid); },
         [] { set_active_scheme_text(kSaverGuid); }, "power.get_active", "captura: PowerGetActiveScheme: erro 5",
         "power.set_active", "revertido automaticamente: aplicação: PowerSetActiveScheme: erro 5",
         "rollback: rollback: aplicação: PowerSetActiveScheme: erro 5"},
        {"A-GAME-MODE", RegistryTarget{"HKCU\\Software\\Microsoft\\GameBar"}, Json::object(),
         [] { set_dword("Software\\Microsoft\\GameBar", "AutoGameModeEnabled", 0); },
         [] { set_dword("Software\\Microsoft\\GameBar", "AutoGameModeEnabled", 1); },
         [] { set_dword("Software\\Microsoft\\GameBar", "AutoGameModeEnabled", 0); }, "reg.get",
         "captura: RegQueryValueEx(AutoGameModeEnabled): erro 5", "reg.set",
         "revertido automaticamente: aplicação: gravar AutoGameModeEnabled: erro 5",
         "rollback: rollback: gravar AutoGameModeEnabled: erro 5"},
        {"A-PWR-LATENCY", PowerSchemeTarget{}, Json::object(), nullptr,
         [] {
             // The disturb further down puts back just the PCIe setting, which is enough to fail
             // the verify. The expected messages name USB because its write comes first, both when
             // applying (USB=0) and when reverting (USB=1).
             set_power_setting(kBalancedGuid, g::kUsbSubgroup, g::kUsbSelectiveSuspend, "ac", 0);
             set_power_setting(kBalancedGuid, g::kPcieSubgroup, g::kPcieAspm, "ac", 0);
         },
         [] { set_power_setting(kBalancedGuid, g::kPcieSubgroup, g::kPcieAspm, "ac", 2); }, "power.get_active",
         "captura: PowerGetActiveScheme: erro 5", "power.write_ac_index",
         "revertido automaticamente: aplicação: PowerWriteACValueIndex(USB=0): erro 5",
         "rollback: rollback: PowerWriteACValueIndex(USB=1): erro 5"},
        {"A-MOUSE-ACCEL-OFF", RegistryTarget{"HKCU\\Control Panel\\Mouse"}, Json::object(), nullptr,
         [] { (void)mouse::set_params({0, 0, 0}, true, false); },
         [] { (void)mouse::set_params({0, 0, 1}, true, false); }, "spi.get_mouse",
         "captura: SystemParametersInfo(SPI_GETMOUSE) falhou", "spi.set_mouse",
         "revertido automaticamente: aplicação: SystemParametersInfo(SPI_SETMOUSE) falhou",
         "rollback: rollback: SystemParametersInfo(SPI_SETMOUSE) falhou"},
        {"A-GAMEDVR-OFF", RegistryTarget{"HKCU\\System\\GameConfigStore"}, Json::object(), nullptr,
         [] {
             // Both values are set, under different keys, because one left at another value could
             // still need a write, which the already-at-target test does not allow.
             set_dword("System\\GameConfigStore", "GameDVR_Enabled", 0);
             set_dword("Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR", "AppCaptureEnabled", 0);
         },
         [] { set_dword("System\\GameConfigStore", "GameDVR_Enabled", 1); }, "reg.get",
         "captura: ler GameDVR_Enabled: erro 5", "reg.set",
         "revertido automaticamente: aplicação: gravar GameDVR_Enabled: erro 5",
         "rollback: rollback: gravar GameDVR_Enabled: erro 5"},
        {"A-PWR-PARK-RESTORE", PowerSchemeTarget{}, {{"hybrid", false}},
         [] { set_power_setting(kBalancedGuid, g::kProcessorSubgroup, g::kCpMinCores, "ac", 100); },
         [] { set_power_setting(kBalancedGuid, g::kProcessorSubgroup, g::kCpMinCores, "ac", 10); },
         [] { set_power_setting(kBalancedGuid, g::kProcessorSubgroup, g::kCpMinCores, "ac", 50); },
         "power.read_ac_index", "captura: PowerReadACValueIndex(CPMINCORES): erro 5", "power.write_ac_index",
         "revertido automaticamente: aplicação: PowerWriteACValueIndex(CPMINCORES=10): erro 5",
         "rollback: rollback: PowerWriteACValueIndex(CPMINCORES=100): erro 5"},
        {"A-TEMP-QUARANTINE", FolderTarget{kTemp}, {{"olderThanDays", 2}, {"maxFiles", 100}}, old_temp_files,
         nullptr, nullptr, nullptr, "", "fs.append",
         "revertido automaticamente: aplicação: manifesto: Acesso negado. (os error 5)", ""},
    };
}

struct UserContract : UserActionTest, ::testing::WithParamInterface<UserContractCase> {
    const Action& act() const { return action(GetParam().id); }
    const Target& target() const { return GetParam().target; }
    // Runs before the test body takes its world() snapshot, so a revert is measured against the
    // prepared machine. A-PWR-PARK-RESTORE, for example, starts with CPMINCORES at 100 and has to
    // come back to 100.
    void SetUp() override {
        if (GetParam().prepare) GetParam().prepare();
    }
};

// Takes the captured state through two round trips, plain text and a whole snapshot, since a
// revert works from the stored form. A key or number altered on the way would make it write
// something other than what was read.
TEST_P(UserContract, CapturedStateComesBackEqualFromTextAndFromTheStore) {
    auto state = act().capture(target());
    ASSERT_TRUE(state) << to_text(state.error());
    ASSERT_TRUE(state->is_object());
    const std::string text = json::dump(*state);
    EXPECT_EQ(text, json::dump(sorted_keys(*state))) << "keys not in ascending order";
    auto back = json::parse_strict(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(json::strict_equal(*back, *state)) << json::dump(*back);

    Snapshot s;
    s.action_id = GetParam().id;
    s.target = target();
    s.state = *state;
    // Filled with the same state just to complete the snapshot; the checks below look at state and
    // target.
    s.applied = *state;
    auto stored = parse_snapshot(snapshot_to_text(s));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_TRUE(json::strict_equal(stored->state, *state));
    EXPECT_EQ(stored->target, target());
}

TEST_P(UserContract, ApplyChangesThenRevertRestoresTheMachineExactly) {
    // Taken before the capture, so a capture that itself changed the machine would also show up in
    // the final comparison.
    const Json before = world();
    auto current = act().capture(target());
    ASSERT_TRUE(current) << to_text(current.error());
    ASSERT_TRUE(act().validate(target(), GetParam().change));
    auto want = act().desired(target(), GetParam().change, *current);
    ASSERT_TRUE(want) << to_text(want.error());
    // Proves that the case really needs a change. An action with a cooldown is left out, because
    // its matches does not tell whether the machine is at target.
    if (!act().spec().cooldown_s) {
        EXPECT_FALSE(act().matches(*current, *want));
    }

    ASSERT_TRUE(act().apply(target(), *want));
    auto checked = act().verify(target(), *want);
    ASSERT_TRUE(checked) << to_text(checked.error());
    // Guards the last check: an apply that did nothing would leave nothing to undo, and the revert
    // would pass without proving anything.
    EXPECT_NE(world(), before) << "apply changed nothing";
    if (!act().spec().cooldown_s) {
        auto now = act().capture(target());
        ASSERT_TRUE(now);
        EXPECT_TRUE(act().matches(*now, *want)) << json::dump(*now);
    }
    // The revert relies on nothing but the state as stored.
    auto reverted = act().revert(target(), json::parse_strict(json::dump(*current)).value());
    ASSERT_TRUE(reverted) << to_text(reverted.error());
    EXPECT_EQ(world(), before);
}

TEST_P(UserContract, AlreadyAtTargetWritesNothing) {
    const UserContractCase& c = GetParam();
    if (!c.to_target) {
        // An action with a cooldown is applied on every run; only its own matches says "nothing".
        ASSERT_TRUE(act().spec().cooldown_s);
        return;
    }
    c.to_target();
    const Json before = world();
    // Injected without a count, these failures stay on for the whole run. An attempted write
    // through one of these calls then fails and changes the outcome text, even if it would have
    // written the value already there.
    for (const char* call : {"power.set_active", "power.write_ac_index", "reg.set", "reg.delete", "spi.set_mouse"})
        sim::inject_failure(call, 5);
    EXPECT_EQ(run_item(act(), target(), c.change), "já estava no estado-alvo");
    EXPECT_EQ(world(), before);
}

TEST_P(UserContract, AFailedCaptureChangesNothing) {
    const UserContractCase& c = GetParam();
    if (!c.read_call) return;
    const Json before = world();
    // The count of 1 fails just the first read. The expected text has no "revertido
    // automaticamente" prefix, because the run stops before apply and there is nothing to undo.
    sim::inject_failure(c.read_call, 5, {}, 1);
    EXPECT_EQ(run_item(act(), target(), c.change), c.capture_error);
    EXPECT_EQ(world(), before);
}

TEST_P(UserContract, FailedVerifyIsRevertedAtOnce) {
    const UserContractCase& c = GetParam();
    if (!c.disturb) return;
    const Json before = world();
    // run_item calls disturb between apply and verify. For A-PWR-PLAN the apply selects the
    // high-performance scheme, the disturb selects power saver, and the verify finds the wrong
    // one.
    const std::string outcome = run_item(act(), target(), c.change, c.disturb);
    EXPECT_TRUE(outcome.starts_with("revertido automaticamente: verificação: ")) << outcome;
    // The revert has to undo the other party's change as well as the action's own.
    EXPECT_EQ(world(), before);
}

TEST_P(UserContract, FailedWriteIsRevertedAndAWriteThatKeepsFailingIsARollbackError) {
    const UserContractCase& c = GetParam();
    const Json before = world();
    // Fails one write, so the apply stops there while the writes of the automatic revert go
    // through.
    sim::inject_failure(c.write_call, 5, {}, 1);
    EXPECT_EQ(run_item(act(), target(), c.change), c.apply_outcome);
    // Also the precondition of the second half, which runs the same action again and needs the
    // machine back at its start.
    EXPECT_EQ(world(), before);
    if (c.rollback_outcome.empty()) return;

    // The first write goes through, the revert's fails: the change stays and says so.
    const std::string outcome = run_item(act(), target(), c.change, [&] {
        // The disturbance is what makes the verify fail and so starts the revert. It goes before
        // the injection, which would otherwise block it too if it used the same call.
        if (c.disturb) c.disturb();
        // No count this time: the apply has already written, and from here on each write through
        // this call fails, the revert's included.
        sim::inject_failure(c.write_call, 5);
    });
    EXPECT_EQ(outcome, c.rollback_outcome);
}

// googletest accepts only letters, digits and underscores in these names and the ids contain
// hyphens, so a naming function supplies them.
INSTANTIATE_TEST_SUITE_P(UserActions, UserContract, ::testing::ValuesIn(user_contract_cases()),
                         action_case_name<::testing::TestParamInfo<UserContractCase>>);

}  // namespace
}  // namespace zt::opt::testing
