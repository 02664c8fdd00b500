// The list of the action objects built into this program: the table's order, each action's own
// record, and the registry check.
#include "agent/optimizer/registry/builtin_actions.h"

#include <gtest/gtest.h>

#include "agent/optimizer/ops/process_test_util.h"
#include "agent/optimizer/ops/user_action_test_util.h"

namespace zt::opt::testing {
namespace {

// The built-in actions come in table order, each with its own record, and pass the check.
TEST(Registry, BuiltActionsFollowTheTable) {
    auto actions = action_registry();
    auto metas = known_action_metas();
    // Walks both lists in one pass. next moves forward only, so an action that stands too early or
    // too late in the list finds no match and runs off the end of the table. Table rows without an
    // action object are skipped without an error.
    size_t next = 0;
    for (const auto& a : actions) {
        while (next < metas.size() && metas[next].id != a->spec().id) ++next;
        ASSERT_LT(next, metas.size()) << a->spec().id << " out of order or unknown";
        EXPECT_EQ(a->spec(), metas[next]);
        // Steps past the matched row, so a second object with the same id would fail instead of
        // matching again.
        ++next;
    }
    // A second, fresh list goes into the check, which leaves actions usable for the size
    // comparison.
    auto checked = register_actions(action_registry());
    ASSERT_TRUE(checked) << to_text(checked.error());
    EXPECT_EQ(checked->size(), actions.size());
}

TEST_F(ProcessActionTest, RegistryHoldsTheFiveProcessActionsFirstWithTheirRecords) {
    const ActionList actions = action_registry();  // the engine's list, not the fixture's
    // Stops before the loop could index past the end of a shorter list.
    ASSERT_GE(actions.size(), 5u);
    const char* ids[] = {"A-PROC-PRIORITY", "A-PROC-ECOQOS", "A-PROC-CPUSET", "A-PROC-MEMPRIO", "A-PROC-WS-TRIM-COND"};
    for (size_t k = 0; k < 5; ++k) {
        const ActionMeta& m = actions[k]->spec();
        EXPECT_EQ(m.id, ids[k]);
        EXPECT_EQ(m, *known_action_meta(ids[k]));
        EXPECT_TRUE(m.revert_on_close);
        EXPECT_EQ(m.scope, 0);
        EXPECT_EQ(m.admin_need, 1);
        // Of these five, the working set trim alone has a cooldown: 1800 seconds, or 30 minutes.
        EXPECT_EQ(m.cooldown_s.has_value(), k == 4);
    }
    EXPECT_EQ(actions[4]->spec().cooldown_s, 1800u);
    EXPECT_EQ(actions[0]->spec().title, "Prioridade de CPU do processo");
    EXPECT_EQ(actions[4]->spec().title, "Trim condicional de working set (fundo: vazamento ou pressão)");
}

TEST_F(UserActionTest, RegistryHoldsTheSevenActionsInTableOrderWithTheirRecords) {
    const ActionList actions = action_registry();  // the engine's list, not the fixture's
    const char* ids[] = {"A-PWR-PLAN",    "A-GAME-MODE",        "A-PWR-LATENCY",    "A-MOUSE-ACCEL-OFF",
                         "A-GAMEDVR-OFF", "A-PWR-PARK-RESTORE", "A-TEMP-QUARANTINE"};
    // The seven actions sit at indexes 5 to 11, so twelve entries are needed.
    ASSERT_GE(actions.size(), 12u);
    for (size_t k = 0; k < 7; ++k) {
        const ActionMeta& m = actions[5 + k]->spec();
        EXPECT_EQ(m.id, ids[k]);
        EXPECT_EQ(m, *known_action_meta(ids[k]));
        EXPECT_EQ(m.scope, 1);
        EXPECT_EQ(m.admin_need, 0);
        // The first five are undone when the program closes; the core parking and quarantine
        // actions, k = 5 and 6, are not.
        EXPECT_EQ(m.revert_on_close, k < 5) << m.id;
        EXPECT_TRUE(actions[5 + k]->target_alive(PowerSchemeTarget{}));
    }
    // 21600 seconds are six hours.
    EXPECT_EQ(actions[11]->spec().cooldown_s, 21600u);
    EXPECT_FALSE(actions[5]->spec().cooldown_s);
    EXPECT_EQ(actions[5]->spec().title, "Plano de energia");
    EXPECT_EQ(actions[8]->spec().title, "Mira 1:1 (sem aceleração do mouse)");
}

}  // namespace
}  // namespace zt::opt::testing
