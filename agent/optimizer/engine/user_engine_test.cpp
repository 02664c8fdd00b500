// The user-level actions driven by the engine: a built-in profile really changes the simulated
// machine, and "Reverter tudo" puts machine.json back exactly as it was.
#include <gtest/gtest.h>

#include "agent/optimizer/engine/engine_test_util.h"
#include "agent/optimizer/ops/power.h"
#include "agent/optimizer/registry/builtin_actions.h"
#include "platform/mouse.h"
#include "platform/power.h"
#include "platform/registry.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::opt::testing {
namespace {

// Returns the first item whose key matches, or null when there is none. The pointer refers into
// the view passed in, so that view must outlive it.
const ItemState* item(const OptimizerView& v, std::string_view key) {
    for (const auto& i : v.items)
        if (i.key == key) return &i;
    return nullptr;
}

TEST(UserActionsInTheEngine, CompetitivoThenRevertAllLeavesTheMachineAsItWas) {
    zt::testing::TempMachine machine;
    // Taken before the harness exists, so anything the engine writes while starting must also be
    // gone after the revert.
    const Json before = sim::read_state();
    EngineOptions o;
    o.make_actions = action_registry;
    EngineHarness h(std::move(o));

    auto active = h.request(EngineCommand::activate("competitivo"));
    ASSERT_TRUE(active) << active.error();
    for (const char* key : {"power|A-PWR-PLAN", "latency|A-PWR-LATENCY", "latency|A-MOUSE-ACCEL-OFF",
                            "latency|A-GAMEDVR-OFF"}) {
        const ItemState* i = item(*active, key);
        // Stops here on a missing key, since the next line dereferences the pointer.
        ASSERT_TRUE(i) << key;
        EXPECT_TRUE(i->before.has_value()) << key << " has no undo record";
    }
    EXPECT_EQ(power::guid_to_string(power::active_scheme().value()), power::guids::kHighPerformance);
    EXPECT_EQ(mouse::get_params().value(), (mouse::Params{0, 0, 0}));
    EXPECT_EQ(reg::get_value(reg::Hive::CurrentUser, "System\\GameConfigStore", "GameDVR_Enabled")->as_dword(), 0u);
    // The index is read from whichever scheme is active now, so this holds only if the zero is in
    // the plan the profile switched to, not just in the one it left.
    EXPECT_EQ(power::read_index(power::Source::Ac, power::active_scheme().value(),
                                power::guid(power::guids::kUsbSubgroup), power::guid(power::guids::kUsbSelectiveSuspend))
                  .value(),
              0u);
    EXPECT_GT(own_power_change_ms(), 0u);
    // Without a real difference here, the equality after the revert would prove nothing.
    EXPECT_NE(sim::read_state(), before);

    auto reverted = h.request(EngineCommand::revert_all());
    ASSERT_TRUE(reverted) << reverted.error();
    EXPECT_TRUE(reverted->pending.empty());
    EXPECT_EQ(sim::read_state(), before) << Json::diff(sim::read_state(), before).dump();
    h.stop();
    // Compared again because stopping the engine must not write anything to the machine either.
    EXPECT_EQ(sim::read_state(), before);
}

}  // namespace
}  // namespace zt::opt::testing
