// The actions on the active power scheme keep one undo record per scheme: a change made on a second
// scheme is recorded on its own and comes back on undo, with the real actions on a simulated PC.
#include <gtest/gtest.h>

#include "agent/optimizer/apply/apply.h"
#include "agent/optimizer/apply/fixes.h"
#include "agent/optimizer/engine/engine_commands.h"
#include "agent/optimizer/engine/engine_test_util.h"
#include "agent/optimizer/registry/builtin_actions.h"
#include "platform/power.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

namespace g = power::guids;

EngineState state_with_real_actions() {
    EngineOptions o;
    o.make_actions = action_registry;
    return testing::start_state(std::move(o));
}

void set_ac(std::string_view scheme, std::string_view subgroup, std::string_view setting, uint32_t v) {
    ASSERT_TRUE(power::write_index(power::Source::Ac, power::guid(scheme), power::guid(subgroup), power::guid(setting), v));
}

uint32_t ac(std::string_view scheme, std::string_view subgroup, std::string_view setting) {
    return power::read_index(power::Source::Ac, power::guid(scheme), power::guid(subgroup), power::guid(setting)).value();
}

void activate(std::string_view scheme) { ASSERT_TRUE(power::set_active_scheme(power::guid(scheme))); }

size_t records_of(const EngineState& st, std::string_view action) {
    size_t n = 0;
    for (const auto& [id, s] : st.actions->store.items()) n += s.action_id == action;
    return n;
}

// Jogo + Live simulated, its latency item switched on while Balanced is active, then the profile
// activated (High performance becomes active and gets the latency change too), then "Reverter
// tudo": every scheme is as it was.
TEST(PowerRecords, LatencyChangedOnTwoSchemesComesBackOnBoth) {
    zt::testing::TempMachine machine;
    const json::Json before = sim::read_state()["power"];
    EngineState st = state_with_real_actions();
    ASSERT_TRUE(st.actions);
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::load_builtin("jogo-live")));
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::simulate("jogo-live")));
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::toggle("latency|A-PWR-LATENCY", true)));
    EXPECT_EQ(ac(g::kBalanced, g::kUsbSubgroup, g::kUsbSelectiveSuspend), 0u);
    auto activated = engine_dispatch(st, EngineCommand::activate("jogo-live"));
    ASSERT_TRUE(activated) << activated.error();
    EXPECT_EQ(power::guid_to_string(power::active_scheme().value()), g::kHighPerformance);
    EXPECT_EQ(ac(g::kHighPerformance, g::kUsbSubgroup, g::kUsbSelectiveSuspend), 0u);
    EXPECT_EQ(records_of(st, "A-PWR-LATENCY"), 2u);

    ASSERT_TRUE(engine_dispatch(st, EngineCommand::revert_all()));
    EXPECT_EQ(ac(g::kHighPerformance, g::kUsbSubgroup, g::kUsbSelectiveSuspend), 1u);
    EXPECT_EQ(ac(g::kBalanced, g::kUsbSubgroup, g::kUsbSelectiveSuspend), 1u);
    EXPECT_EQ(sim::read_state()["power"], before);
    EXPECT_TRUE(st.actions->store.items().empty());
}

// The parking fix applied on two schemes, then undone: both schemes get their value back.
TEST(PowerRecords, ParkingFixOnTwoSchemesIsUndoneOnBoth) {
    zt::testing::TempMachine machine;
    set_ac(g::kBalanced, g::kProcessorSubgroup, g::kCpMinCores, 50);
    set_ac(g::kHighPerformance, g::kProcessorSubgroup, g::kCpMinCores, 50);
    const json::Json before = sim::read_state()["power"];
    EngineState st = state_with_real_actions();
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::fix_parking(false)));
    EXPECT_EQ(ac(g::kBalanced, g::kProcessorSubgroup, g::kCpMinCores), 10u);
    activate(g::kHighPerformance);
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::fix_parking(false)));
    EXPECT_EQ(ac(g::kHighPerformance, g::kProcessorSubgroup, g::kCpMinCores), 100u);
    EXPECT_EQ(records_of(st, kParkingAction), 2u);
    // A second fix on the same scheme finds nothing to do and records nothing more.
    EXPECT_FALSE(engine_dispatch(st, EngineCommand::fix_parking(false)));
    EXPECT_EQ(records_of(st, kParkingAction), 2u);

    activate(g::kBalanced);  // where the user started
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::undo_parking()));
    EXPECT_EQ(ac(g::kBalanced, g::kProcessorSubgroup, g::kCpMinCores), 50u);
    EXPECT_EQ(ac(g::kHighPerformance, g::kProcessorSubgroup, g::kCpMinCores), 50u);
    EXPECT_EQ(sim::read_state()["power"], before);
    EXPECT_EQ(records_of(st, kParkingAction), 0u);
}

// Reapplying on the scheme that was changed first still reuses its record: the state from before
// the first change stays the one put back.
TEST(PowerRecords, TheSameSchemeReusesItsRecord) {
    zt::testing::TempMachine machine;
    EngineState st = state_with_real_actions();
    const Target t = PowerSchemeTarget{};
    auto first = apply_item(*st.actions, "A-PWR-LATENCY", t, json::Json::object(), "p", "latency|A-PWR-LATENCY");
    ASSERT_TRUE(first && first->kind == ApplyOutcome::Kind::Applied);
    set_ac(g::kBalanced, g::kUsbSubgroup, g::kUsbSelectiveSuspend, 2);  // someone else changed it meanwhile
    auto again = apply_item(*st.actions, "A-PWR-LATENCY", t, json::Json::object(), "p", "latency|A-PWR-LATENCY");
    ASSERT_TRUE(again && again->kind == ApplyOutcome::Kind::Applied);
    EXPECT_EQ(again->number, first->number);
    EXPECT_EQ(records_of(st, "A-PWR-LATENCY"), 1u);
    EXPECT_EQ((*st.actions->store.items().begin()->second.state)["usb"], 1);
}

}  // namespace
}  // namespace zt::opt
