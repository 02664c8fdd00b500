/*
 * Drives the toggle, group switch-off and revert-all commands through engine_dispatch on a
 * scripted machine. The fixture starts an engine whose plan is hand-built, and the tests put
 * changes in force with apply_item or with record(), which writes a snapshot directly. Each test
 * then checks the traces a command leaves: values and calls in the scripted world, snapshots in
 * the store, lines in the journal, and the switched-off keys and item states. The call log and the
 * journal already hold entries from the setup, so tests clear the one or remember the size of the
 * other just before the command they measure.
 */
#include "agent/optimizer/apply/item_switch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/optimizer/apply/apply.h"
#include "agent/optimizer/engine/engine_commands.h"
#include "agent/optimizer/engine/engine_test_util.h"
#include "agent/optimizer/apply/fixes.h"
#include "agent/optimizer/elevated/fake_runner_test_util.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using testing::scripted_meta;
using testing::scripted_options;
using testing::ScriptWorld;
using testing::start_state;

// The plan key and the service name are independent: "svc|a" is what commands and switched_off
// use, while the scripted world files the same item under "svc:alpha". The value is what an apply
// writes there. An item with a note is refused when switched on, with the note as the error.
PlanItem service_item(std::string key, std::string svc, int value, std::optional<std::string> note = std::nullopt) {
    PlanItem i;
    i.key = std::move(key);
    i.label = "item " + i.key;
    i.target = ServiceTarget{std::move(svc)};
    i.params = Json{{"value", value}};
    i.action_id = "T-A";
    i.group = PlanGroup::Service;
    i.note = std::move(note);
    return i;
}

// Flattens each entry to "event message", so an entry with event "revert" reads "revert revertido
// (...)". Pass the journal size taken before the command; if nothing was added since, the result
// is empty.
std::vector<std::string> events_since(const EngineState& st, size_t from) {
    std::vector<std::string> out;
    for (size_t i = from; i < st.journal.size(); ++i)
        out.push_back(st.journal.at(i).event + " " + st.journal.at(i).message);
    return out;
}

// The reference points into st.item_states, so look it up again after each command instead of
// keeping it. A missing key throws, which fails the test with the key's name.
const ItemState& state_of(const EngineState& st, std::string_view key) {
    for (const auto& s : st.item_states)
        if (s.key == key) return s;
    throw std::runtime_error("no item state " + std::string(key));
}

class ItemSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        st.emplace(start_state(scripted_options(
            world, {scripted_meta("T-A"), scripted_meta("T-ADM", std::nullopt, 2),
                    scripted_meta(std::string(kParkingAction), std::nullopt, 0, 1, false),
                    scripted_meta(std::string(kTweakpackAction), std::nullopt, 2, 1, false)})));
        // The tests dereference st->actions freely; a fatal failure here makes gtest skip the test
        // body.
        ASSERT_TRUE(st->actions);
        st->viewed_profile = profiles::resolve_profile(*st->profiles, "competitivo").value();
        // Assigned directly, not simulated from the profile, so the keys and values are known
        // exactly. The third item carries a note for the refusal test.
        st->plan_items = {service_item("svc|a", "alpha", 5), service_item("svc|b", "beta", 7),
                          service_item("svc|c", "gamma", 9, "serviço protegido")};
    }

    // A recorded change as an earlier apply leaves it.
    uint64_t record(std::string action, Target target, std::optional<std::string> profile,
                    bool revert_on_close = true) {
        // State 0 is the value from before the change and applied 1 the value in force, which is
        // mirrored into the world below so that snapshot and machine agree. The mirroring reads
        // s.target, so it has to come before the snapshot is moved into the store.
        Snapshot s;
        s.action_id = std::move(action);
        s.target = std::move(target);
        s.state = 0;
        s.applied = 1;
        s.revert_on_close = revert_on_close;
        s.profile = std::move(profile);
        s.admin_tag = testing::kWorkerTag;
        world->values[target_key(s.target)] = 1;
        return snapshot_store_insert(st->actions->store, std::move(s)).value();
    }

    // Declared first, so it is built before the world and the engine and destroyed after them.
    zt::testing::TempMachine machine;
    std::shared_ptr<ScriptWorld> world = std::make_shared<ScriptWorld>();
    std::optional<EngineState> st;
};

TEST_F(ItemSwitch, OffRevertsOnlyThatItemAndOnAppliesItAgain) {
    ASSERT_TRUE(apply_item(*st->actions, "T-A", ServiceTarget{"alpha"}, Json{{"value", 5}}, "competitivo", "svc|a"));
    ASSERT_TRUE(apply_item(*st->actions, "T-A", ServiceTarget{"beta"}, Json{{"value", 7}}, "competitivo", "svc|b"));
    // Drops the calls of the two applies, so that front() is the first call the toggle makes.
    world->calls.clear();
    size_t from = st->journal.size();

    ASSERT_TRUE(engine_dispatch(*st, EngineCommand::toggle("svc|a", false)));
    EXPECT_EQ(world->calls.front(), "revert T-A svc:alpha");
    EXPECT_EQ(world->values["svc:alpha"], 0);
    EXPECT_EQ(world->values["svc:beta"], 7);
    EXPECT_EQ(st->switched_off, (std::set<std::string>{"svc|a"}));
    EXPECT_EQ(events_since(*st, from),
              (std::vector<std::string>{"revert revertido (desligado na tela de comparação)"}));
    EXPECT_EQ(state_of(*st, "svc|a").status, ItemStatus::Disabled);
    EXPECT_EQ(state_of(*st, "svc|a").note, std::string(kSwitchedOffNote));
    EXPECT_EQ(state_of(*st, "svc|b").status, ItemStatus::Enabled);

    // Twice off: still one key, nothing left to revert.
    from = st->journal.size();
    ASSERT_TRUE(engine_dispatch(*st, EngineCommand::toggle("svc|a", false)));
    EXPECT_EQ(st->switched_off.size(), 1u);
    EXPECT_EQ(st->journal.size(), from);

    // Switching on takes the value from the plan item, not from the reverted snapshot: "svc|a"
    // carries 5, so svc:alpha goes from 0 back to 5 under the viewed profile.
    ASSERT_TRUE(engine_dispatch(*st, EngineCommand::toggle("svc|a", true)));
    EXPECT_TRUE(st->switched_off.empty());
    EXPECT_EQ(world->values["svc:alpha"], 5);
    // Fatal, because the next line indexes the journal at this position.
    ASSERT_EQ(st->journal.size(), from + 1);
    const JournalEntry& e = st->journal.at(from);
    EXPECT_EQ(e.event, "apply");
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.profile, "competitivo");
    EXPECT_EQ(e.item, "svc|a");
    // Only the prefix is compared, since what follows it belongs to the particular snapshot.
    EXPECT_TRUE(e.message.starts_with("aplicado (snapshot ")) << e.message;
    EXPECT_EQ(state_of(*st, "svc|a").status, ItemStatus::Enabled);
    EXPECT_FALSE(state_of(*st, "svc|a").note);
}

TEST_F(ItemSwitch, OffOfAnItemNeverAppliedOnlyKeepsItOff) {
    ASSERT_TRUE(engine_dispatch(*st, EngineCommand::toggle("svc|b", false)));
    EXPECT_EQ(st->switched_off, (std::set<std::string>{"svc|b"}));
    // The log is not cleared in this test, so the search covers the setup's calls too and looks
    // only for reverts.
    EXPECT_TRUE(world->calls.end() == std::find_if(world->calls.begin(), world->calls.end(),
                                                   [](const std::string& c) { return c.starts_with("revert"); }));
    const ItemState& s = state_of(*st, "svc|b");
    EXPECT_EQ(s.status, ItemStatus::Disabled);
    EXPECT_EQ(s.note, std::string(kSwitchedOffNote));
    EXPECT_EQ(s.would_change, true);
}

TEST_F(ItemSwitch, RefusalsChangeNothing) {
    // Preset so that the refused switch-on of "svc|c" would show if it removed the key before
    // failing.
    st->switched_off = {"svc|c"};
    // Each case brings its own plan, copied before the loop starts replacing st->plan_items. They
    // cover an empty plan, a key differing only in case ("svc|A"), an item whose note forbids it,
    // and a key from a replaced plan.
    struct Case {
        std::vector<PlanItem> items;
        EngineCommand cmd;
        std::string error;
    } cases[] = {
        {{}, EngineCommand::toggle("svc|a", false), std::string(kItemNotFound)},
        {st->plan_items, EngineCommand::toggle("svc|A", true), std::string(kItemNotFound)},
        {st->plan_items, EngineCommand::toggle("svc|c", true), "serviço protegido"},
        // A key of the plan that a newer one replaced.
        {{service_item("svc|z", "zeta", 1)}, EngineCommand::toggle("svc|a", true), std::string(kItemNotFound)},
    };
    const size_t entries = st->journal.size();
    for (auto& c : cases) {
        SCOPED_TRACE(c.error);
        st->plan_items = c.items;
        auto r = engine_dispatch(*st, c.cmd);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(st->switched_off, (std::set<std::string>{"svc|c"}));
    }
    EXPECT_EQ(st->journal.size(), entries);
    EXPECT_TRUE(st->actions->store.items().empty());
}

TEST_F(ItemSwitch, AGroupIsSwitchedOffInOneStep) {
    // Same shape as the other items but under T-ADM, whose reverts are expected to go through the
    // elevated runner instead of directly.
    PlanItem admin_a = service_item("adm|a", "delta", 3), admin_b = service_item("adm|b", "epsilon", 4);
    admin_a.action_id = admin_b.action_id = "T-ADM";
    st->plan_items.push_back(admin_a);
    st->plan_items.push_back(admin_b);
    testing::FakeElevatedRunner elevated;
    st->hooks.run_elevated = elevated.runner();
    ASSERT_TRUE(apply_item(*st->actions, "T-A", ServiceTarget{"alpha"}, Json{{"value", 5}}, "competitivo", "svc|a"));
    ASSERT_TRUE(apply_item(*st->actions, "T-A", ServiceTarget{"beta"}, Json{{"value", 7}}, "competitivo", "svc|b"));
    record("T-ADM", ServiceTarget{"delta"}, "competitivo");
    record("T-ADM", ServiceTarget{"epsilon"}, "competitivo");
    // Same action and profile as the items being switched off, so it survives only if records are
    // matched by target as well.
    record("T-A", ServiceTarget{"other"}, "competitivo");  // no item of the group
    world->calls.clear();
    const size_t from = st->journal.size();

    // Five keys with "svc|a" twice: the set ends with four, and the four matching records give two
    // direct reverts and two elevated ones.
    ASSERT_TRUE(engine_dispatch(*st, EngineCommand::desligar_itens({"svc|a", "adm|b", "svc|b", "adm|a", "svc|a"})));
    EXPECT_EQ(st->switched_off, (std::set<std::string>{"adm|a", "adm|b", "svc|a", "svc|b"}));
    // Newest first; the administrator's two in one batch, after the others.
    EXPECT_EQ(world->values["svc:alpha"], 0);
    EXPECT_EQ(world->values["svc:beta"], 0);
    EXPECT_EQ(world->values["svc:other"], 1);
    ASSERT_EQ(elevated.batches.size(), 1u);
    ASSERT_EQ(elevated.batches[0].ops.size(), 2u);
    // Epsilon was recorded after delta, so it is undone first.
    EXPECT_EQ(std::get<ElevatedRevertOp>(elevated.batches[0].ops[0]).snapshot.target, Target(ServiceTarget{"epsilon"}));
    EXPECT_EQ(std::get<ElevatedRevertOp>(elevated.batches[0].ops[1]).snapshot.target, Target(ServiceTarget{"delta"}));
    const auto lines = events_since(*st, from);
    // The "[admin]" lines are different strings, so the two counts cannot overlap.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "revert revertido (desligado na tela de comparação)"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "revert [admin] revertido (desligado na tela de comparação)"), 2);
    ASSERT_EQ(st->actions->store.items().size(), 1u);
    EXPECT_EQ(st->actions->store.items().begin()->second.target, Target(ServiceTarget{"other"}));
    for (const char* key : {"svc|a", "svc|b", "adm|a", "adm|b"}) {
        EXPECT_EQ(state_of(*st, key).status, ItemStatus::Disabled) << key;
        EXPECT_EQ(state_of(*st, key).note, std::string(kSwitchedOffNote)) << key;
    }

    // A key the plan does not hold refuses the whole group before anything changes.
    st->switched_off.clear();
    const size_t entries = st->journal.size();
    // "svc|a" is valid and comes first, so an engine that handled keys one by one would already
    // have added it to switched_off before meeting the unknown one.
    auto r = engine_dispatch(*st, EngineCommand::desligar_itens({"svc|a", "svc|velho"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string(kItemNotFound));
    EXPECT_TRUE(st->switched_off.empty());
    EXPECT_EQ(st->journal.size(), entries);
}

TEST_F(ItemSwitch, RevertAllClosesTheProfileAndKeepsBothFixes) {
    // Another profile and no revert-on-close, yet it is expected to be undone: only the two fixes
    // are exempt from revert-all, not records with that flag off.
    record("T-A", ServiceTarget{"earlier"}, "dia-a-dia", false);  // left by an earlier run
    const uint64_t parking = record(std::string(kParkingAction), PowerSchemeTarget{}, std::nullopt, false);
    record("T-A", ServiceTarget{"alpha"}, "competitivo");
    const uint64_t tweakpack = record(std::string(kTweakpackAction),
                                      RegistryTarget{std::string(kMemoryManagementKey)}, std::nullopt, false);
    record("T-A", ServiceTarget{"unowned"}, std::nullopt);
    std::vector<std::vector<std::string>> images;
    st->profile_images = [&](std::vector<std::string> names) { images.push_back(std::move(names)); };
    st->active_profile = st->viewed_profile;
    st->viewed_is_dry_run = true;
    st->poll_deadline = clk::mono();
    st->reconcile_deadline = clk::mono();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> watcher_ended{false};
    // The thread owns a share of the stop flag but holds watcher_ended by reference, so it must be
    // joined before this test returns.
    st->watcher.emplace(stop, std::thread([stop, &watcher_ended] {
        while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        watcher_ended = true;
    }));
    st->watcher_label = std::string(kWmiWatcherLabel);
    st->switched_off = {"svc|a"};
    // Only the middle warning, about the previous session, should go; the other two must keep
    // their order.
    st->warnings = {"primeiro", "2 alteração(ões) da sessão anterior continuam aplicadas", "último"};
    world->calls.clear();
    const size_t from = st->journal.size();

    ASSERT_TRUE(engine_dispatch(*st, EngineCommand::revert_all()));
    EXPECT_FALSE(st->active_profile);
    EXPECT_FALSE(st->watcher);
    // Read right after the command: it is certain to be true only if the engine waited for the
    // thread, not merely raised the flag.
    EXPECT_TRUE(watcher_ended);  // stopped and joined
    EXPECT_FALSE(st->poll_deadline);
    EXPECT_FALSE(st->reconcile_deadline);
    EXPECT_EQ(st->watcher_label, "inativo");
    EXPECT_TRUE(st->switched_off.empty());
    // One call with an empty list, not zero calls.
    EXPECT_EQ(images, (std::vector<std::vector<std::string>>{{}}));
    // Exact and newest first; neither fix appears.
    EXPECT_EQ(world->calls, (std::vector<std::string>{"revert T-A svc:unowned", "revert T-A svc:alpha",
                                                      "revert T-A svc:earlier"}));
    const auto lines = events_since(*st, from);
    // More lines may follow, so only the first four are pinned: the profile closes before any
    // revert.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"profile-deactivate perfil Competitivo fechado (Reverter tudo)",
                                        "revert revertido (Reverter tudo)", "revert revertido (Reverter tudo)",
                                        "revert revertido (Reverter tudo)"}));
    EXPECT_EQ(st->journal.at(from).profile, "competitivo");
    std::vector<uint64_t> kept;
    for (const auto& [id, s] : st->actions->store.items()) kept.push_back(id);
    EXPECT_EQ(kept, (std::vector<uint64_t>{parking, tweakpack}));
    EXPECT_EQ(st->warnings.at(0), "primeiro");
    EXPECT_EQ(st->warnings.at(1), "último");
    EXPECT_EQ(std::count_if(st->warnings.begin(), st->warnings.end(),
                            [](const std::string& w) { return w.find("sessão anterior") != std::string::npos; }),
              0);
    // The viewed profile was simulated again, silently.
    EXPECT_FALSE(st->viewed_is_dry_run);
    EXPECT_EQ(st->viewed_profile->id, "competitivo");
    EXPECT_FALSE(st->plan_items.empty());
    // The hand-built T-A items are gone, which shows that the plan was rebuilt from the profile.
    EXPECT_TRUE(std::none_of(st->plan_items.begin(), st->plan_items.end(),
                             [](const PlanItem& i) { return i.action_id == "T-A"; }));
}

TEST_F(ItemSwitch, RevertAllWithNothingToDoJournalsNothing) {
    // Without a viewed profile there is no plan to simulate again afterwards.
    st->viewed_profile.reset();
    const size_t from = st->journal.size();
    ASSERT_TRUE(engine_dispatch(*st, EngineCommand::revert_all()));
    EXPECT_EQ(st->journal.size(), from);
    EXPECT_EQ(st->watcher_label, "inativo");
}

}  // namespace
}  // namespace zt::opt
