/*
 * Checks the item records against a scripted action world, where reads come from a value map and
 * calls are logged by name. One table test covers status, note and preview fields, a second test
 * covers plan order and the missing context, and a third covers the flag that keeps old records.
 * Values tell the sources apart: 7 is the desired state, 3 the state held in a snapshot, and 0
 * what an unset target reads as.
 */
#include "agent/optimizer/plan/item_states.h"

#include <gtest/gtest.h>

#include "agent/optimizer/core/scripted_action_test_util.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using testing::ScriptWorld;
using testing::scripted_context;
using testing::scripted_meta;

// Builds a plan item whose params ask for the value 7, which the tests later expect as the desired
// state. A rule id is set for process items alone, as in the real plan.
PlanItem item(std::string key, std::string action, Target target, PlanGroup group = PlanGroup::Service,
              std::optional<std::string> note = std::nullopt) {
    PlanItem it;
    it.key = std::move(key);
    it.label = "rótulo " + it.key;
    it.rule_id = group == PlanGroup::Process ? std::optional<std::string>("R-1") : std::nullopt;
    it.note = std::move(note);
    it.target = std::move(target);
    it.params = Json{{"value", 7}};
    it.action_id = std::move(action);
    it.group = group;
    return it;
}

// Holds what one refresh needs. Members are built in declaration order, so world must stay ahead
// of ctx, whose initializer uses it.
struct StatesFixture {
    StatesFixture()
        : world(std::make_shared<ScriptWorld>()),
          ctx(scripted_context(world, {scripted_meta("T-PLAIN"), scripted_meta("T-COOL", 60, 0, 1, false),
                                       scripted_meta("T-ADMIN", std::nullopt, 2)})) {}
    // A pending snapshot whose state before the change was 3.
    void pending(const std::string& action, const Target& t) {
        // The record's before field must later show this 3, not the applied 7. ASSERT_TRUE leaves
        // this helper alone on failure; the calling test goes on.
        Snapshot s;
        s.action_id = action;
        s.target = t;
        s.state = 3;
        s.applied = 7;
        ASSERT_TRUE(snapshot_store_insert(ctx.store, s));
    }

    zt::testing::TempMachine machine;
    std::shared_ptr<ScriptWorld> world;
    ActionContext ctx;
    std::set<std::string> switched_off;
    std::vector<ItemState> states;
};

TEST(ItemStates, StatusesAndNotes) {
    const char* plan_note = "serviço não encontrado";
    // Each row gives an item, its two switches (snapshot pending, switched off) and the record
    // expected from them. Where previewed is false, would_change in the row is not compared,
    // because the record must then hold no value.
    struct Case {
        const char* name;
        PlanItem item;
        bool pending = false;
        bool switched_off = false;
        ItemStatus status;
        std::optional<std::string> note;
        bool previewed;  // current, desired and wouldChange present
        bool would_change = true;
        std::string title = "";
        bool requires_admin = false;
        bool revert_on_close = false;
    } cases[] = {
        {"not applied", item("a", "T-PLAIN", ServiceTarget{"A"}), false, false, ItemStatus::Disabled, std::nullopt,
         true, true, "Ação de teste T-PLAIN", false, true},
        {"applied", item("b", "T-PLAIN", ServiceTarget{"B"}), true, false, ItemStatus::Enabled, std::nullopt, true,
         true, "Ação de teste T-PLAIN", false, true},
        {"applied, preview refused", item("c", "T-PLAIN", ServiceTarget{"WinDefend"}), true, false,
         ItemStatus::Enabled, "proibido pela Lista Negra (L-13)", false, false, "Ação de teste T-PLAIN", false, true},
        {"unknown action", item("d", "T-NOPE", ServiceTarget{"D"}), false, false, ItemStatus::Skipped,
         "ação desconhecida: T-NOPE", false},
        {"switched off", item("e", "T-PLAIN", ServiceTarget{"E"}), false, true, ItemStatus::Disabled,
         std::string(kSwitchedOffNote), true, true, "Ação de teste T-PLAIN", false, true},
        {"switched off with a plan note", item("f", "T-PLAIN", ServiceTarget{"F"}, PlanGroup::Service, plan_note),
         false, true, ItemStatus::Skipped, std::string(kSwitchedOffNote), false, false, "Ação de teste T-PLAIN", false,
         true},
        {"plan note", item("g", "T-PLAIN", ServiceTarget{"G"}, PlanGroup::Service, plan_note), false, false,
         ItemStatus::Skipped, plan_note, false, false, "Ação de teste T-PLAIN", false, true},
        {"applied despite a plan note", item("h", "T-PLAIN", ServiceTarget{"H"}, PlanGroup::Service, plan_note), true,
         false, ItemStatus::Enabled, plan_note, true, true, "Ação de teste T-PLAIN", false, true},
        {"administrator item", item("i", "T-ADMIN", ServiceTarget{"I"}), false, false, ItemStatus::Disabled,
         std::nullopt, true, true, "Ação de teste T-ADMIN", true, true},
        {"cooldown action in its target state", item("j", "T-COOL", ServiceTarget{"J"}), false, false,
         ItemStatus::Disabled, std::nullopt, true, true, "Ação de teste T-COOL", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row keeps snapshots, switched-off keys and logged calls of one
        // case out of the next.
        StatesFixture f;
        // Puts the cooldown row's target at 7 beforehand. Current and desired are then equal, yet
        // would_change must still be true; without this value the row would pass even if the
        // cooldown were ignored.
        f.world->values["svc:j"] = 7;
        if (c.pending) f.pending(c.item.action_id, c.item.target);
        // The switched-off set is keyed by item key, not by action or target.
        if (c.switched_off) f.switched_off.insert(c.item.key);
        const PlanItem items[] = {c.item};
        refresh_item_states(&f.ctx, items, f.switched_off, f.states, false);
        ASSERT_EQ(f.states.size(), 1u);
        const ItemState& s = f.states[0];
        EXPECT_EQ(s.key, c.item.key);
        EXPECT_EQ(s.label, c.item.label);
        EXPECT_EQ(s.action_id, c.item.action_id);
        EXPECT_EQ(s.action_title, c.title);
        EXPECT_EQ(s.target_label, target_label(c.item.target));
        EXPECT_EQ(s.group, PlanGroup::Service);
        // Compared by name so that a failure prints a readable word instead of an enum value.
        EXPECT_EQ(item_status_name(s.status), item_status_name(c.status));
        EXPECT_EQ(s.note, c.note);
        EXPECT_EQ(s.requires_admin, c.requires_admin);
        EXPECT_EQ(s.revert_on_close, c.revert_on_close);
        // before comes from the snapshot and not from the preview, so it must be there even in the
        // row whose preview is refused.
        EXPECT_EQ(s.before.has_value(), c.pending);
        if (c.pending) {
            EXPECT_EQ(*s.before, Json(3));
        }
        EXPECT_EQ(s.current.has_value(), c.previewed);
        EXPECT_EQ(s.desired.has_value(), c.previewed);
        // ASSERT instead of EXPECT, because the lines below dereference the optional.
        ASSERT_EQ(s.would_change.has_value(), c.previewed);
        if (c.previewed) {
            EXPECT_EQ(*s.would_change, c.would_change);
            EXPECT_EQ(*s.desired, Json(7));
        }
        // Nothing is ever changed.
        for (const auto& call : f.world->calls) EXPECT_FALSE(call.starts_with("apply")) << call;
    }
}

TEST(ItemStates, PlanOrderAndNoContext) {
    StatesFixture f;
    // The keys are out of alphabetical order and the middle item has an unknown action, so a
    // sorted result or a dropped item would show.
    const PlanItem items[] = {item("z", "T-PLAIN", ServiceTarget{"Z"}), item("a", "T-NOPE", ServiceTarget{"A"}),
                              item("m", "T-PLAIN", PowerSchemeTarget{}, PlanGroup::Power)};
    refresh_item_states(&f.ctx, items, f.switched_off, f.states, false);
    ASSERT_EQ(f.states.size(), 3u);
    EXPECT_EQ(f.states[0].key, "z");
    EXPECT_EQ(f.states[1].key, "a");
    EXPECT_EQ(f.states[2].key, "m");
    EXPECT_EQ(f.states[2].group, PlanGroup::Power);
    // states still holds three records here, which proves that the call empties it and does not
    // merely leave it empty.
    refresh_item_states(nullptr, items, f.switched_off, f.states, false);
    EXPECT_TRUE(f.states.empty());
}

TEST(ItemStates, KeepFlagReadsOnlyProcessItemsAgain) {
    StatesFixture f;
    const Target svc = ServiceTarget{"OemSvc"};
    const Target game = ProcessTarget{4242, "game.exe", 99};
    const PlanItem first[] = {item("svc", "T-PLAIN", svc), item("proc", "T-PLAIN", game, PlanGroup::Process)};
    // Both targets start at 1 and are moved to 2 between the refreshes, so the number in a record
    // tells whether it was kept or read again.
    f.world->values[target_key(svc)] = 1;
    f.world->values[target_key(game)] = 1;
    refresh_item_states(&f.ctx, first, f.switched_off, f.states, false);

    f.world->values[target_key(svc)] = 2;
    f.world->values[target_key(game)] = 2;
    const PlanItem second[] = {item("svc", "T-PLAIN", svc), item("proc", "T-PLAIN", game, PlanGroup::Process),
                               item("new", "T-PLAIN", ServiceTarget{"Novo"})};
    // Drops the calls logged by the first refresh, which did read the service; the check after the
    // second would otherwise find them.
    f.world->calls.clear();
    refresh_item_states(&f.ctx, second, f.switched_off, f.states, true);
    ASSERT_EQ(f.states.size(), 3u);
    EXPECT_EQ(*f.states[0].current, Json(1));  // kept
    EXPECT_EQ(*f.states[1].current, Json(2));  // read again
    EXPECT_EQ(*f.states[2].current, Json(0));  // no old record: built fresh
    // A record showing 1 proves only that the old value was shown; the log proves that the service
    // was not touched at all.
    for (const auto& call : f.world->calls) EXPECT_EQ(call.find("svc:oemsvc"), std::string::npos) << call;

    // With the flag off, the same service item is read again and moves from 1 to 2.
    refresh_item_states(&f.ctx, second, f.switched_off, f.states, false);
    EXPECT_EQ(*f.states[0].current, Json(2));
}

}  // namespace
}  // namespace zt::opt
