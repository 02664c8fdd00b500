/*
 * Checks how a profile is simulated, activated, watched and closed again. The dry-run, activation
 * and most closing tests call the engine functions directly on one state built from scripted
 * actions, a scripted plan, a fake administrator helper and a fake clock. They remember a journal
 * position, act, and compare the lines added since. Activation turns plan items into records in
 * the snapshot store, and closing walks those records back. The closing-reason and watching tests
 * run the engine on its own thread, so they poll it in real time while its deadlines follow the
 * fake clock.
 */
#include "agent/optimizer/apply/lifecycle.h"

#include <gtest/gtest.h>

#include <thread>

#include "agent/base/data_dir.h"
#include "agent/optimizer/engine/engine_commands.h"
#include "agent/optimizer/engine/engine_test_util.h"
#include "agent/optimizer/engine/lifecycle_test_util.h"
#include "agent/optimizer/state/close_mark.h"
#include "agent/optimizer/apply/item_switch.h"
#include "agent/optimizer/elevated/fake_runner_test_util.h"
#include "agent/optimizer/registry/builtin_actions.h"
#include "agent/profiles/builtin.h"
#include "agent/profiles/validate.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"
#include "platform/simulated/wmi_sim.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using namespace std::chrono_literals;
using testing::journal_lines;
using testing::proc_item;
using testing::scripted_builder;
using testing::scripted_meta;
using testing::scripted_options;
using testing::ScriptedPlan;
using testing::ScriptWorld;
using testing::start_state;
using testing::svc_item;

// The built-in competitivo document with a second profile "outro" that has no rules.
std::string two_profiles_text(std::string_view watcher = "poll") {
    std::string text(profiles::find_builtin_profile("competitivo")->text);
    // 24 is the exact length of process_watcher = "poll", both quotes included, so the replacement
    // swaps the whole setting and nothing after it. If the built-in text no longer spelled it this
    // way, find would give npos and replace would throw std::out_of_range.
    if (watcher != "poll") text.replace(text.find("process_watcher = \"poll\""), 24, fmt::format("process_watcher = \"{}\"", watcher));
    // The leading newline keeps the table header on a line of its own whatever the built-in text
    // ends with. The profile has no rules, so activating it gives the watcher nothing to look for.
    text += "\n[[profiles]]\nid = \"outro\"\nname = \"Outro\"\ndescription = \"Sem regras.\"\n";
    return text;
}

// Writes a profiles document into the machine's Documents folder; its path.
std::string write_profiles_doc(const std::string& name, const std::string& text) {
    const std::string dir = "C:\\Users\\Gamer\\Documents";
    // These checks do not stop the helper: after a failed write the path is still returned, and
    // the caller's load request fails next.
    EXPECT_TRUE(fs::create_dirs(dir));
    EXPECT_TRUE(fs::write_file(winpath::join(dir, name), text));
    return winpath::join(dir, name);
}

profiles::ProfilesFile two_profiles(std::string_view watcher = "poll") {
    return profiles::parse_profiles(two_profiles_text(watcher), false).value();
}

// An engine state on a fake clock with scripted actions and a scripted plan.
class Life {
public:
    // The options are built from world inside the initializer list, so world has to be declared
    // before st. The body then replaces the hooks, which puts the scripted builder and the fake
    // helper in place before a test calls the engine.
    explicit Life(std::vector<ActionMeta> metas = {scripted_meta("T-A")})
        : st(start_state(scripted_options(world, std::move(metas)))) {
        st.hooks.build_plan = scripted_builder(plan);
        st.hooks.run_elevated = elevated.runner();
        st.profiles = two_profiles();
    }
    // Used in pairs with since: a test takes the position, acts, and reads just the entries added
    // after it. Entries written by its own setup therefore never enter the comparison.
    size_t mark() const { return st.journal.size(); }
    std::vector<std::string> since(size_t from) const { return journal_lines(st.journal, from); }
    // Needs at least one journal entry, since the index would wrap around at size zero.
    const JournalEntry& newest() const { return st.journal.at(st.journal.size() - 1); }
    // Returns a reference into the scripted world, so a test can read what an action left there or
    // set the current value beforehand. Setting it to the item's target is how a test makes an
    // item that is already at its target.
    Json& value(const PlanItem& item) { return world->values[target_key(item.target)]; }

    // Members are built in this order and destroyed in reverse. The simulated machine and the fake
    // clock are in place before st is started, and both outlive it. Moving st up would start the
    // engine state on the real clock.
    zt::testing::TempMachine machine;
    clk::FakeClock clock;
    clk::ScopedClock scoped{clock};
    std::shared_ptr<ScriptWorld> world = std::make_shared<ScriptWorld>();
    // Shared with the builder hook, so a test may change the items or warnings at any time and the
    // next plan build picks them up. Its builds counter tells whether an operation built a plan at
    // all.
    std::shared_ptr<ScriptedPlan> plan = std::make_shared<ScriptedPlan>();
    testing::FakeElevatedRunner elevated;
    EngineState st;
};

// Waits (real time, at most 5 s) for the watcher threads to end.
bool watcher_threads_end() {
    for (int i = 0; i < 500 && watcher_threads_running() > 0; ++i) std::this_thread::sleep_for(10ms);
    // The count is read once more after the loop, so a thread that ended during the last sleep
    // still counts as ended.
    return watcher_threads_running() == 0;
}

// Gives a pointer into item_states, or null when no item has the key. A plan rebuild replaces
// those states, so look the item up again after each engine call instead of keeping the pointer.
const ItemState* lifecycle_state_of(const EngineState& st, const std::string& key) {
    for (const auto& s : st.item_states)
        if (s.key == key) return &s;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Dry run

TEST(DryRun, CountsTheItemsThatWouldChangeAndJournalsEach) {
    Life l;
    const PlanItem change = proc_item("T-A", 5980, "slack.exe", 2);
    const PlanItem at_target = proc_item("T-A", 5236, "OneDrive.exe", 3);
    const PlanItem skipped = proc_item("T-A", 6344, "Discord.exe", 1, "sem regra");
    l.plan->items = {change, at_target, skipped};
    // Current value and target are now both 3, so this item would not change. With the skipped
    // item also out, one of the three is left for the summary's count.
    l.value(at_target) = 3;

    size_t from = l.mark();
    ASSERT_TRUE(dry_run(l.st, "competitivo", true));
    EXPECT_EQ(l.since(from), (std::vector<std::string>{"dry-run ok perfil competitivo: 1 item(ns) seriam alterados",
                                                         "dry-run-item ok slack.exe (5980) · T-A"}));
    // The summary is written before the items, so the newest entry is the one for the changing
    // item and the entry at from is the summary.
    const JournalEntry& item = l.newest();
    EXPECT_TRUE(item.dry_run);
    EXPECT_EQ(item.profile, "competitivo");
    EXPECT_EQ(item.item, change.key);
    EXPECT_EQ(item.action, "T-A");
    EXPECT_EQ(item.target, "slack.exe (5980)");
    EXPECT_EQ(item.before, Json(0));
    EXPECT_EQ(item.after, Json(2));
    EXPECT_TRUE(l.st.journal.at(from).dry_run);
    EXPECT_EQ(l.st.viewed_profile->id, "competitivo");
    EXPECT_TRUE(l.st.viewed_is_dry_run);
    // The states cover the whole plan, including the item at its target and the skipped one,
    // although just one item was journaled.
    ASSERT_EQ(l.st.item_states.size(), 3u);
    EXPECT_EQ(lifecycle_state_of(l.st, skipped.key)->status, ItemStatus::Skipped);
    // The world records calls as the phase followed by action and target, so this prefix check
    // catches an apply on whichever item it happened.
    for (const auto& call : l.world->calls) EXPECT_FALSE(call.starts_with("apply")) << call;

    // The active profile's own id is not a dry run; nothing left to change journals no item.
    l.st.active_profile = profiles::resolve_profile(*l.st.profiles, "competitivo").value();
    // The last item that differed now sits at its target, so the count drops to 0 and the summary
    // stands alone in the journal.
    l.value(change) = 2;
    from = l.mark();
    ASSERT_TRUE(dry_run(l.st, "competitivo", true));
    EXPECT_FALSE(l.st.viewed_is_dry_run);
    EXPECT_EQ(l.since(from), std::vector<std::string>{"dry-run ok perfil competitivo: 0 item(ns) seriam alterados"});

    // Silent: no journal, never a dry run.
    from = l.mark();
    ASSERT_TRUE(dry_run(l.st, "outro", false));
    EXPECT_EQ(l.mark(), from);
    EXPECT_FALSE(l.st.viewed_is_dry_run);
    EXPECT_EQ(l.st.viewed_profile->id, "outro");
}

TEST(DryRun, FailuresLeaveTheViewAndTheJournalAlone) {
    Life l;
    l.plan->items = {proc_item("T-A", 5980, "slack.exe", 2)};
    // Sets the baseline that the failures must leave untouched: "outro" as the viewed profile, the
    // dry-run flag set, and one item state.
    ASSERT_TRUE(dry_run(l.st, "outro", true));
    // The expected text comes from the resolver itself, so the test checks that its error is
    // passed on unchanged without repeating the wording.
    const std::string unknown = profiles::resolve_profile(*l.st.profiles, "nada").error();

    // The cases share one state and run in order. Dropping the document is not undone, so that
    // case has to stay last; a case after it would meet the missing document instead of its own
    // failure.
    struct Case {
        std::string id;
        std::function<void(EngineState&)> arrange;
        std::string error;
    } cases[] = {
        {"nada", nullptr, unknown},
        {"competitivo",
         [](EngineState&) { sim::inject_failure("proc.query_information", 0xC0000022u, {}, 1); },
         "NtQuerySystemInformation: 0xC0000022"},
        {"competitivo", [](EngineState& st) { st.profiles.reset(); }, "nenhum arquivo de perfis carregado"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        if (c.arrange) c.arrange(l.st);
        const size_t from = l.mark();
        const int builds = l.plan->builds;
        auto r = dry_run(l.st, c.id, true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(l.mark(), from);
        // An unchanged build count shows that each failure is found before the plan is built,
        // which is why neither the states nor the view can have been replaced.
        EXPECT_EQ(l.plan->builds, builds);
        EXPECT_EQ(l.st.viewed_profile->id, "outro");
        EXPECT_TRUE(l.st.viewed_is_dry_run);
        EXPECT_EQ(l.st.item_states.size(), 1u);
    }
}

TEST(DryRun, EachWarningIsKeptOnceAcrossRebuilds) {
    Life l;
    l.st.warnings = {"aviso de início"};
    l.plan->warnings = {"pasta temporária recusada", "CPU Set vazio", "pasta temporária recusada"};
    // Journals on the first and third pass and stays silent on the second, because warnings are
    // collected either way. Three builds deliver nine warnings, of which two texts are new; they
    // join the one from the start in order of first appearance.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(dry_run(l.st, "competitivo", i % 2 == 0));
    EXPECT_EQ(l.st.warnings,
              (std::vector<std::string>{"aviso de início", "pasta temporária recusada", "CPU Set vazio"}));
    EXPECT_EQ(l.plan->builds, 3);
}

TEST(RebuildPlan, KeepsThePlanProcessesAndPrunesTheFactsOfEndedOnes) {
    Life l;
    // Four items, but one is a service without a process and PID 5980 occurs twice. The plan's
    // process list is therefore 5980, 5236: first appearance order, no repeats, while all four
    // items stay in the plan.
    l.plan->items = {proc_item("T-A", 5980, "slack.exe", 2), svc_item("T-A", "oemsvc", 4),
                     proc_item("T-B", 5236, "OneDrive.exe", 2), proc_item("T-B", 5980, "slack.exe", 3)};
    l.plan->anti_cheat = {"vgc.exe"};
    l.st.facts.entry(99999, 1);  // a process that is not running
    // Changes a fact on the entry of a running process, so the rebuild has something worth
    // keeping. Pruning must drop the entry for 99999 and leave this one.
    l.st.facts.entry(5980, 133765632600000000).command_line_known = true;
    ASSERT_TRUE(rebuild_plan(l.st, profiles::resolve_profile(*l.st.profiles, "competitivo").value()));
    EXPECT_EQ(l.st.plan_pids, (std::vector<uint32_t>{5980, 5236}));
    EXPECT_EQ(l.st.anti_cheat, std::vector<std::string>{"vgc.exe"});
    EXPECT_EQ(l.st.plan_items.size(), 4u);
    EXPECT_FALSE(l.st.facts.find(99999, 1));
    EXPECT_TRUE(l.st.facts.find(5980, 133765632600000000));
}

TEST(RuleImages, SortedIgnoringCaseFirstSpellingKept) {
    // Fills in just the two fields the image lists depend on, category and image names; the rest
    // of the rule keeps its defaults.
    auto rule = [](profiles::RuleCategory c, std::vector<std::string> images) {
        profiles::Rule r;
        r.category = c;
        r.match.image = std::move(images);
        return r;
    };
    using profiles::RuleCategory;
    const std::vector<profiles::Rule> rules = {
        rule(RuleCategory::Background, {"slack.exe", "Zoom.exe"}),
        rule(RuleCategory::Foreground, {"Game.exe", "game.exe"}),
        rule(RuleCategory::Companion, {"SLACK.EXE", "discord.exe"}),
        rule(RuleCategory::Foreground, {"a_b.exe", "AB.exe"}),
    };
    // '_' (0x5F) sorts after 'B' (0x42) but before 'b' (0x62): the folded order puts a_b.exe first.
    EXPECT_EQ(foreground_rule_images(rules), (std::vector<std::string>{"a_b.exe", "AB.exe", "Game.exe"}));
    // Eight names go in and six come out: "game.exe" folds into "Game.exe" and "SLACK.EXE" into
    // "slack.exe", each time keeping the spelling met first. The rule's category plays no part in
    // this list.
    EXPECT_EQ(all_rule_images(rules),
              (std::vector<std::string>{"a_b.exe", "AB.exe", "discord.exe", "Game.exe", "slack.exe", "Zoom.exe"}));
    // A background rule without image names: the foreground list is empty for lack of a foreground
    // rule, the full list because there is no name to take.
    const std::vector<profiles::Rule> none = {rule(RuleCategory::Background, {})};
    EXPECT_TRUE(foreground_rule_images(none).empty());
    EXPECT_TRUE(all_rule_images(none).empty());
}

// ---------------------------------------------------------------------------------------------
// Activation

TEST(Activation, AppliesEveryItemInOrderAndStartsWatching) {
    Life l;
    const PlanItem change = proc_item("T-A", 5980, "slack.exe", 2);
    const PlanItem at_target = proc_item("T-A", 5236, "OneDrive.exe", 3);
    const PlanItem skipped = proc_item("T-A", 6344, "Discord.exe", 1, "sem regra");
    const PlanItem service = svc_item("T-A", "oemsvc", 4);
    l.plan->items = {change, at_target, skipped, service};
    l.value(at_target) = 3;
    std::vector<std::vector<std::string>> told;
    // Records each list the engine hands out, so the test can check both how often it is told and
    // what.
    l.st.profile_images = [&](std::vector<std::string> names) { told.push_back(std::move(names)); };

    const size_t from = l.mark();
    ASSERT_TRUE(activate_profile(l.st, "competitivo"));
    // One entry for the profile, then one per plan item in plan order. The item at its target and
    // the skipped one make no snapshot, so the service gets number 2 although it is fourth in the
    // plan.
    EXPECT_EQ(l.since(from), (std::vector<std::string>{
                                 "profile-activate ok perfil Competitivo (competitivo)",
                                 "apply ok aplicado (snapshot 1)",
                                 "apply ok já estava no estado-alvo",
                                 "skip ok sem regra",
                                 "apply ok aplicado (snapshot 2)",
                             }));
    // Position from holds the activation entry, so the first item's entry is one further on.
    // Before and after are 0 and 2, the value found and the item's target.
    const JournalEntry& applied = l.st.journal.at(from + 1);
    EXPECT_EQ(applied.profile, "competitivo");
    EXPECT_EQ(applied.item, change.key);
    EXPECT_EQ(applied.before, Json(0));
    EXPECT_EQ(applied.after, Json(2));
    EXPECT_EQ(l.value(change), 2);
    EXPECT_EQ(l.value(service), 4);

    EXPECT_EQ(l.st.active_profile->id, "competitivo");
    EXPECT_EQ(l.st.viewed_profile->id, "competitivo");
    EXPECT_FALSE(l.st.viewed_is_dry_run);
    EXPECT_EQ(l.st.activation_time_ms, 1'700'000'000'000);
    EXPECT_EQ(told, std::vector<std::vector<std::string>>{{}});  // competitivo has no foreground rule
    // The watched names come from the full list, not the foreground one, so background programs
    // are noticed when they start too. The list is sorted, which makes its front predictable.
    EXPECT_EQ(l.st.watched_images, all_rule_images(l.st.active_profile->rules));
    EXPECT_EQ(l.st.watched_images.front(), "brave.exe");
    EXPECT_EQ(l.st.watcher_label, "varredura NtQuerySystemInformation (diferença de PIDs)");
    // Polling needs no watcher object: the engine works from the deadlines below. One second to
    // the next process scan and 30 seconds to the next reconciliation are both counted from the
    // fake clock's current time.
    EXPECT_FALSE(l.st.watcher);
    EXPECT_EQ(l.st.poll_interval, 1000ms);
    EXPECT_EQ(l.st.poll_deadline, l.clock.mono() + 1000ms);
    EXPECT_EQ(l.st.reconcile_deadline, l.clock.mono() + 30s);

    std::vector<ItemStatus> statuses;
    for (const auto& s : l.st.item_states) statuses.push_back(s.status);
    // The item that already had its target value reads Disabled, not Enabled, even though its
    // journal entry is a successful apply: nothing was changed for it and no snapshot was made.
    EXPECT_EQ(statuses, (std::vector<ItemStatus>{ItemStatus::Enabled, ItemStatus::Disabled, ItemStatus::Skipped,
                                                 ItemStatus::Enabled}));
}

TEST(Activation, TheSameIdAgainAppliesAgainWithoutClosing) {
    Life l;
    const PlanItem change = proc_item("T-A", 5980, "slack.exe", 2);
    l.plan->items = {change};
    ASSERT_TRUE(activate_profile(l.st, "competitivo"));
    // A key of another profile, placed here to show that activating the same profile again leaves
    // the switched-off set alone.
    l.st.switched_off = {"outro|item"};
    l.clock.advance(5s);
    const size_t from = l.mark();
    ASSERT_TRUE(activate_profile(l.st, "competitivo"));
    EXPECT_EQ(l.since(from), (std::vector<std::string>{"profile-activate ok perfil Competitivo (competitivo)",
                                                         "apply ok já estava no estado-alvo"}));
    EXPECT_EQ(l.st.switched_off, std::set<std::string>{"outro|item"});
    // The activation time moves with the clock, 5000 ms on from the first activation, even though
    // the profile was already active.
    EXPECT_EQ(l.st.activation_time_ms, 1'700'000'005'000);
    // Still one record. The second pass finds the value at 2 and takes no new snapshot, so the
    // record keeps the original 0 to go back to.
    EXPECT_EQ(l.st.actions->store.items().size(), 1u);
}

TEST(Activation, AnotherProfileIsClosedFirstEvenWhenTheNewOneFails) {
    // An error of "*" means the text is taken from the resolver at run time. The other two entries
    // are literal: empty for success, or the exact message.
    struct Case {
        std::string id;
        bool drop_document;
        std::string error;  // empty: activates
    } cases[] = {
        {"outro", false, ""},
        {"nada", false, "*"},
        {"outro", true, "nenhum arquivo de perfis carregado"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Life l;
        const PlanItem change = proc_item("T-A", 5980, "slack.exe", 2);
        l.plan->items = {change};
        std::vector<std::vector<std::string>> told;
        l.st.profile_images = [&](std::vector<std::string> names) { told.push_back(std::move(names)); };
        ASSERT_TRUE(activate_profile(l.st, "competitivo"));
        // The records of the first activation are already in the store, so the closing still has
        // its item to revert. An empty plan keeps the next activation from adding item entries of
        // its own.
        l.plan->items.clear();
        const std::string expected_error =
            c.error == "*" ? profiles::resolve_profile(*l.st.profiles, c.id).error() : c.error;
        if (c.drop_document) l.st.profiles.reset();

        const size_t from = l.mark();
        auto r = activate_profile(l.st, c.id);
        const std::vector<std::string> closing = {"revert ok revertido (perfil fechado: troca de perfil)",
                                                  "profile-deactivate ok perfil Competitivo fechado (troca de perfil)"};
        std::vector<std::string> lines = l.since(from);
        // Has to stop the test when it fails: the comparison below builds a range from the first
        // two lines and would run past the end of a shorter list.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), closing);
        EXPECT_EQ(l.value(change), 0);
        // The first activation tells the images once and the closing tells an empty list, which
        // makes two. A successful second activation adds the third.
        EXPECT_EQ(told.size(), expected_error.empty() ? 3u : 2u);
        EXPECT_TRUE(told.at(1).empty());
        if (expected_error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(l.st.active_profile->id, "outro");
            EXPECT_EQ(lines.at(2), "profile-activate ok perfil Outro (outro)");
            EXPECT_EQ(l.st.watcher_label, "sem regras de processo");
            // Without process rules there is nothing to poll for, so no scan is scheduled. The
            // 30-second reconciliation still is.
            EXPECT_FALSE(l.st.poll_deadline);
            EXPECT_EQ(l.st.reconcile_deadline, l.clock.mono() + 30s);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), expected_error);
            EXPECT_EQ(lines.size(), 2u);
            // The old profile is closed before the new one is resolved, so a failed switch ends
            // with no active profile rather than falling back to the old one.
            EXPECT_FALSE(l.st.active_profile);
            EXPECT_EQ(l.st.watcher_label, "inativo");
        }
    }
}

TEST(Activation, WithoutActionsFailsBeforeAnythingElse) {
    Life l;
    ASSERT_TRUE(activate_profile(l.st, "competitivo"));
    // Without the action registry nothing could be reverted either. The check therefore comes
    // before the closing: the old profile stays active and the journal gains no line, unlike the
    // failures in the test above.
    l.st.actions.reset();
    const size_t from = l.mark();
    auto r = activate_profile(l.st, "outro");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "motor de ações indisponível (ver avisos)");
    EXPECT_EQ(l.st.active_profile->id, "competitivo");
    EXPECT_EQ(l.mark(), from);
}

TEST(Activation, ChainOfAnInheritingProfile) {
    Life l;
    std::string text = two_profiles_text();
    text += "\n[[profiles]]\nid = \"filho\"\nname = \"Filho\"\ndescription = \"Herda.\"\nextends = [\"competitivo\"]\n";
    l.st.profiles = profiles::parse_profiles(text, false).value();
    ASSERT_TRUE(activate_profile(l.st, "filho"));
    // The scripted plan is empty, so the activation entry is the last one. Its message lists the
    // chain from the inherited profile to the activated one; a profile that inherits nothing shows
    // just its id there.
    EXPECT_EQ(l.st.journal.at(l.mark() - 1).message, "perfil Filho (competitivo → filho)");
}

TEST(Activation, WmiWatcherOrItsFallback) {
    Life l;
    l.st.profiles = two_profiles("wmi");
    ASSERT_TRUE(activate_profile(l.st, "competitivo"));
    EXPECT_EQ(l.st.watcher_label, "evento WMI (__InstanceCreationEvent)");
    ASSERT_TRUE(l.st.watcher);
    // Event watching and polling exclude each other: with a watcher object there is no scan
    // deadline, and in the fallback further down it is the other way round.
    EXPECT_FALSE(l.st.poll_deadline);
    deactivate_profile(l.st, "fechado pelo usuário");
    EXPECT_FALSE(l.st.watcher);
    // Dropping the watcher object does not prove that its thread is gone, so the test waits for it
    // before it goes on.
    EXPECT_TRUE(watcher_threads_end());

    // No name the query can take: polling, with the fallback entry.
    for (auto& p : l.st.profiles->profiles)
        if (p.id == "competitivo")
            for (auto& r : p.rules) r.match.image = {"O'Brien.exe"};
    const size_t from = l.mark();
    ASSERT_TRUE(activate_profile(l.st, "competitivo"));
    EXPECT_FALSE(l.st.watcher);
    EXPECT_EQ(l.st.watcher_label, "varredura NtQuerySystemInformation (diferença de PIDs)");
    EXPECT_EQ(l.st.poll_deadline, l.clock.mono() + 1000ms);
    const JournalEntry& fallback = l.newest();
    EXPECT_EQ(l.since(from).back(),
              "FALLBACK_USED falha watcher WMI indisponível — usando varredura NtQuerySystemInformation");
    EXPECT_EQ(fallback.profile, "competitivo");
}

// ---------------------------------------------------------------------------------------------
// Deactivation

TEST(Deactivation, DirectRevertsThenElevatedOnesThenTheClosing) {
    Life l({scripted_meta("T-A"), scripted_meta("T-ADM", std::nullopt, 2)});
    const PlanItem direct = proc_item("T-A", 5980, "slack.exe", 2);
    const PlanItem admin = svc_item("T-ADM", "oemsvc", 4);
    // The administrator item is first in the plan on purpose. Its revert still comes after the
    // direct one, so the order at closing is not simply the plan's order.
    l.plan->items = {admin, direct};
    // What the helper reports back after applying: the value was 1, is now 4, and is to be undone
    // on close. The engine puts this record in its own store, which is how the closing later knows
    // about a change made by another process.
    Snapshot made;
    made.action_id = "T-ADM";
    made.target = admin.target;
    made.state = 1;
    made.applied = 4;
    made.revert_on_close = true;
    made.elevated = true;
    made.profile = "competitivo";
    made.item_key = admin.key;
    made.admin_tag = testing::kWorkerTag;
    l.elevated.result = ElevatedBatchResult{kElevatedProtocol, {{0, true, "aplicado", made, {}, {}, {}}}};
    ASSERT_TRUE(activate_profile(l.st, "competitivo"));
    ASSERT_EQ(l.elevated.batches.size(), 1u);
    EXPECT_EQ(l.st.actions->store.items().size(), 2u);
    EXPECT_EQ(lifecycle_state_of(l.st, admin.key)->status, ItemStatus::Enabled);

    // Removes the scripted apply answer, which would not fit the revert request that follows. The
    // fake runner answers the revert without one, as the [admin] entry below shows.
    l.elevated.result.reset();
    const size_t from = l.mark();
    deactivate_profile(l.st, "fechado pelo usuário");
    EXPECT_EQ(l.since(from), (std::vector<std::string>{
                                 "revert ok revertido (perfil fechado: fechado pelo usuário)",
                                 "elevated-request ok pedido ao ajudante de administrador: desfazer esta mudança",
                                 "revert ok [admin] revertido (perfil fechado: fechado pelo usuário)",
                                 "profile-deactivate ok perfil Competitivo fechado (fechado pelo usuário)",
                             }));
    // One batch applied the item and a second one undoes it. The operation in the second must be a
    // revert, and the store must end up empty, the helper's record included.
    ASSERT_EQ(l.elevated.batches.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ElevatedRevertOp>(l.elevated.batches[1].ops.at(0)));
    EXPECT_TRUE(l.st.actions->store.items().empty());
}

TEST(Deactivation, TheViewedClosedProfileIsSimulatedAgainAnotherIsLeftAlone) {
    Life l;
    const PlanItem change = proc_item("T-A", 5980, "slack.exe", 2);
    l.plan->items = {change};
    ASSERT_TRUE(activate_profile(l.st, "competitivo"));
    ASSERT_EQ(lifecycle_state_of(l.st, change.key)->status, ItemStatus::Enabled);
    int builds = l.plan->builds;
    deactivate_profile(l.st, "fechado pelo usuário");
    // Closing the profile on view builds its plan once more, so the item is shown with the value
    // it went back to: Disabled, and again one that would change.
    EXPECT_EQ(l.plan->builds, builds + 1);
    // Looked up anew because the closing has rebuilt the states.
    const ItemState* s = lifecycle_state_of(l.st, change.key);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status, ItemStatus::Disabled);
    EXPECT_EQ(s->would_change, true);
    EXPECT_EQ(l.st.viewed_profile->id, "competitivo");
    EXPECT_FALSE(l.st.viewed_is_dry_run);

    ASSERT_TRUE(activate_profile(l.st, "competitivo"));
    // Moves the view to another profile while "competitivo" stays active. The closing must then
    // leave the view, its dry-run flag, the states and the build count as they are.
    ASSERT_TRUE(dry_run(l.st, "outro", true));
    builds = l.plan->builds;
    const auto states = l.st.item_states.size();
    deactivate_profile(l.st, "fechado pelo usuário");
    EXPECT_EQ(l.plan->builds, builds);
    EXPECT_EQ(l.st.viewed_profile->id, "outro");
    EXPECT_TRUE(l.st.viewed_is_dry_run);
    EXPECT_EQ(l.st.item_states.size(), states);
}

// The user's switch-off when the program's end comes (the engine marked closing) half-way: it
// stops between two records and the profile stays active; the end's close puts back the rest, the
// system's settings before the programs' records, makes no item pictures, and leaves the close
// mark saying the end was handled. Meanwhile the mark says the Turbo is being switched off.
TEST(Deactivation, TheUsersSwitchOffGivesWayToTheEndsCloseWhichPutsTheRestBackSettingsFirst) {
    Life l({scripted_meta("T-A"), scripted_meta("T-S")});
    const PlanItem setting = svc_item("T-S", "energia", 3);
    std::vector<PlanItem> programs;
    // Four processes after one setting make five records, with the setting's the oldest. This lets
    // the test tell plain newest-first undoing from the order that puts settings first.
    for (uint32_t pid : {5980u, 5984u, 5988u, 5992u}) programs.push_back(proc_item("T-A", pid, "slack.exe", 2));
    l.plan->items = {setting};
    l.plan->items.insert(l.plan->items.end(), programs.begin(), programs.end());
    ASSERT_TRUE(activate_profile(l.st, "competitivo"));
    ASSERT_EQ(l.st.actions->store.items().size(), 5u);
    const SnapshotStore& store = l.st.actions->store;

    int reverts = 0;
    l.world->hook = [&](const std::string& phase) {
        // Sets the closing mark while the second undo is running. That undo still finishes,
        // because the mark is looked at between records: two of five are done and three are left.
        if (phase == "revert" && ++reverts == 2) engine_mark_closing(l.st.own_sender);
    };
    l.world->calls.clear();
    size_t from = l.mark();
    deactivate_profile(l.st, kReasonUser);
    EXPECT_EQ(l.since(from), (std::vector<std::string>{
                                 "revert ok revertido (perfil fechado: fechado pelo usuário)",
                                 "revert ok revertido (perfil fechado: fechado pelo usuário)",
                                 "revert-stopped ok o Zantor está fechando: 3 de 5 registro(s) ficam para o "
                                 "fechamento desfazer",
                             }));
    ASSERT_TRUE(l.st.active_profile);
    EXPECT_EQ(store.items().size(), 3u);
    // Undone so far are the records for 5992 and 5988. The one for 5984 still holds 2, and so the
    // setting and the first two programs remain.
    EXPECT_EQ(l.value(programs[3]), 0);  // the newest first
    EXPECT_EQ(l.value(programs[2]), 0);
    EXPECT_EQ(l.value(programs[1]), 2);
    EXPECT_EQ(read_close_mark(store), CloseMark::SwitchingOff);

    l.world->hook = nullptr;
    l.world->calls.clear();
    const int builds = l.plan->builds;
    from = l.mark();
    deactivate_profile(l.st, kReasonExit);
    // The setting comes first although its record is the oldest of the three; the programs follow
    // newest first, 5984 before 5980.
    EXPECT_EQ(l.world->calls, (std::vector<std::string>{
                                  "revert T-S " + target_key(setting.target),
                                  "revert T-A " + target_key(programs[1].target),
                                  "revert T-A " + target_key(programs[0].target),
                              }));
    EXPECT_TRUE(store.items().empty());
    EXPECT_FALSE(l.st.active_profile);
    EXPECT_EQ(l.since(from).back(), "profile-deactivate ok perfil Competitivo fechado (encerramento do app)");
    // The profile is the one on view, yet nothing is rebuilt. Closed for the user, the same
    // profile would have had its plan built again.
    EXPECT_EQ(l.plan->builds, builds);
    EXPECT_EQ(read_close_mark(store), CloseMark::EndHandled);

    // A switch-off nothing interrupts leaves no mark.
    l.st.own_sender = engine_channel().sender.internal();
    ASSERT_TRUE(activate_profile(l.st, "competitivo"));
    deactivate_profile(l.st, kReasonUser);
    EXPECT_TRUE(store.items().empty());
    EXPECT_EQ(read_close_mark(store), CloseMark::None);
}

// Every engine command that walks records, when the program's end comes half-way (the engine
// marked closing at the second undo): it stops between two records and says so to the end
// (engine_giving_way), the close mark names it, and the end's close puts back the rest, the
// system's settings before the programs', whether a profile is still active or not; then the mark
// says the end was handled and nothing of the Turbo is left.
TEST(Deactivation, EveryLongCommandGivesWayToTheEndsCloseWhichPutsTheRestBack) {
    enum class Command { SwitchOff, RevertAll, ItemsOff, ProfileSwitch };
    const struct {
        Command command;
        const char* name;
        CloseWork work;
        // False for the revert of everything alone: there the profile is no longer active when the
        // stop comes, though three records remain. The end's close must find them without an
        // active profile to lead it there.
        bool stays_active;  // the closed profile stays active for the end's close
    } cases[] = {
        {Command::SwitchOff, "desligar", CloseWork::SwitchOff, true},
        {Command::RevertAll, "reverter tudo", CloseWork::RevertAll, false},
        {Command::ItemsOff, "desligar itens", CloseWork::ItemsOff, true},
        {Command::ProfileSwitch, "trocar de perfil", CloseWork::ProfileSwitch, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Life l({scripted_meta("T-A"), scripted_meta("T-S")});
        const PlanItem setting = svc_item("T-S", "energia", 3);
        std::vector<PlanItem> programs;
        for (uint32_t pid : {5980u, 5984u, 5988u, 5992u}) programs.push_back(proc_item("T-A", pid, "slack.exe", 2));
        l.plan->items = {setting};
        l.plan->items.insert(l.plan->items.end(), programs.begin(), programs.end());
        ASSERT_TRUE(activate_profile(l.st, "competitivo"));
        const SnapshotStore& store = l.st.actions->store;
        ASSERT_EQ(store.items().size(), 5u);

        int reverts = 0;
        l.world->hook = [&](const std::string& phase) {
            if (phase == "revert" && ++reverts == 2) engine_mark_closing(l.st.own_sender);
        };
        l.world->calls.clear();
        switch (c.command) {
            case Command::SwitchOff: deactivate_profile(l.st, kReasonUser); break;
            case Command::RevertAll: revert_all(l.st); break;
            case Command::ItemsOff: {
                std::vector<std::string> keys;
                // Asks for all five items by key, so this command has the same records to walk as
                // the others and stops at the same count.
                for (const PlanItem& i : l.plan->items) keys.push_back(i.key);
                EXPECT_TRUE(switch_items_off(l.st, keys));
                break;
            }
            case Command::ProfileSwitch: {
                // A switch closes the old profile first, and that is the part interrupted here.
                // The new profile is never activated: the call fails as cancelled and
                // "competitivo" stays active.
                auto r = activate_profile(l.st, "outro");
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error(), "cancelado: o Zantor está sendo fechado");
                break;
            }
        }
        // Two undo calls and nothing else. The interrupted command does not go on to apply
        // anything.
        EXPECT_EQ(l.world->calls.size(), 2u);
        EXPECT_EQ(store.items().size(), 3u);
        EXPECT_TRUE(engine_giving_way(l.st.own_sender));
        EXPECT_EQ(l.since(l.mark() - 1).back(), "revert-stopped ok o Zantor está fechando: 3 de 5 registro(s) ficam "
                                                 "para o fechamento desfazer");
        ASSERT_EQ(static_cast<bool>(l.st.active_profile), c.stays_active);
        if (c.stays_active) EXPECT_EQ(l.st.active_profile->id, "competitivo");
        // Reads the full state and not just the mark, because the mark is the same for the four
        // commands; the work stored beside it tells which of them was under way.
        const CloseState mark = read_close_state(store);
        EXPECT_EQ(mark.mark, CloseMark::SwitchingOff);
        EXPECT_EQ(mark.work, c.work);

        l.world->hook = nullptr;
        l.world->calls.clear();
        deactivate_profile(l.st, kReasonExit);
        // The same order for the four commands, so the end's close depends on the records left
        // over and not on the command that left them.
        EXPECT_EQ(l.world->calls, (std::vector<std::string>{
                                      "revert T-S " + target_key(setting.target),
                                      "revert T-A " + target_key(programs[1].target),
                                      "revert T-A " + target_key(programs[0].target),
                                  }));
        EXPECT_TRUE(store.items().empty());
        EXPECT_FALSE(l.st.active_profile);
        EXPECT_TRUE(l.st.left_for_close.empty());
        EXPECT_EQ(read_close_mark(store), CloseMark::EndHandled);
    }
}

// The end's own close, cut by the end: by the session's deadline it stops between two records and
// leaves the mark saying the switch-off was under way (the next start names it); by "Sair sem
// esperar" the mark says the end told what it left. What is left stays recorded either way.
TEST(Deactivation, TheEndsCloseStopsWhenTheEndCutsIt) {
    for (const bool deadline : {true, false}) {
        SCOPED_TRACE(deadline ? "prazo da sessão" : "sair sem esperar");
        Life l({scripted_meta("T-A"), scripted_meta("T-S")});
        l.plan->items = {svc_item("T-S", "energia", 3), proc_item("T-A", 5980, "slack.exe", 2),
                         proc_item("T-A", 5984, "slack.exe", 2)};
        ASSERT_TRUE(activate_profile(l.st, "competitivo"));
        // Set before the closing starts, so this is the end's own close. The closing mark does not
        // stop it; it takes one of the two cuts below to do that.
        engine_mark_closing(l.st.own_sender);
        int reverts = 0;
        l.world->hook = [&](const std::string& phase) {
            // Acts on the first revert alone. The phase test comes first, so other phases do not
            // advance the count.
            if (phase != "revert" || ++reverts != 1) return;
            // The deadline is on the steady clock, not the fake one. Set to the present moment, it
            // has passed by the time the next record is due.
            if (deadline) engine_cut_close_at(l.st.own_sender, std::chrono::steady_clock::now());
            else engine_cut_close_now(l.st.own_sender);
        };
        l.world->calls.clear();
        deactivate_profile(l.st, kReasonExit);
        EXPECT_EQ(l.world->calls.size(), 1u);  // the setting first, then the cut
        // Three records were made and one was undone before the cut, so two stay in the store for
        // later.
        EXPECT_EQ(l.st.actions->store.items().size(), 2u);
        EXPECT_EQ(engine_close_cut(l.st.own_sender), deadline ? CloseCut::Deadline : CloseCut::User);
        EXPECT_EQ(read_close_mark(l.st.actions->store), deadline ? CloseMark::SwitchingOff : CloseMark::EndHandled);
    }
}

// Every closing, through the engine thread: its reason in the revert and the closing entries.
TEST(Deactivation, EveryClosingReason) {
    enum class Path { Command, OtherProfile, Shutdown, ChannelClosed };
    struct Case {
        Path path;
        std::string reason;
    } cases[] = {
        {Path::Command, "fechado pelo usuário"},
        {Path::OtherProfile, "troca de perfil"},
        {Path::Shutdown, "encerramento do app"},
        {Path::ChannelClosed, "canal da UI fechado"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // A new machine for each case, so the log folder read below holds the entries of that
        // case's run and no earlier one.
        zt::testing::TempMachine machine;
        auto world = std::make_shared<ScriptWorld>();
        auto plan = std::make_shared<ScriptedPlan>();
        const PlanItem change = proc_item("T-A", 5980, "slack.exe", 2);
        plan->items = {change};
        EngineOptions o = scripted_options(world, {scripted_meta("T-A")});
        o.hooks.build_plan = testing::scripted_builder(plan);
        const std::string doc = write_profiles_doc("perfis.toml", two_profiles_text());
        {
            testing::EngineHarness h(std::move(o));
            // The harness runs the engine as the program does, so the profiles document has to be
            // loaded through a command before one of its profiles can be activated.
            ASSERT_TRUE(h.request(EngineCommand::load_file(doc)));
            ASSERT_TRUE(h.request(EngineCommand::activate("competitivo")));
            ASSERT_EQ(world->value(change.target), 2);
            switch (c.path) {
                case Path::Command: ASSERT_TRUE(h.request(EngineCommand::deactivate())); break;
                case Path::OtherProfile:
                    // Leaves "outro" with nothing to apply. The record already made for
                    // "competitivo" is not affected and is what the switch has to revert.
                    plan->items.clear();
                    ASSERT_TRUE(h.request(EngineCommand::activate("outro")));
                    break;
                case Path::Shutdown: ASSERT_TRUE(h.request(EngineCommand::shutdown())); break;
                // No shutdown command is sent: the engine notices that its last sender is gone and
                // closes the profile by itself, with a reason of its own.
                case Path::ChannelClosed: h.drop_sender_and_join(); break;
            }
            // Ends the engine before the logs are read, so the closing entries have been written
            // by then.
            h.stop();
        }
        EXPECT_EQ(world->value(change.target), 0);
        // The journal files hold the run's entries in order.
        const std::string logs = winpath::join(data_dir(), "logs");
        std::vector<std::string> lines;
        const auto files = fs::list_dir(logs).value();
        for (const auto& e : files) {
            auto text = fs::read_file(winpath::join(logs, e.name)).value();
            // Walks the file line by line: at is the start of a line and nl its end. In "a\nb\n"
            // it takes 0 to 1, then 2 to 3, and stops at 4, where no newline follows. Text after
            // the last newline is not parsed.
            for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
                auto entry = json::parse_strict(text.substr(at, nl - at)).value();
                // An entry without a profile counts as having an empty one instead of throwing.
                // The filter keeps the reverts and closings of "competitivo", so the entries for
                // "outro" do not disturb the comparison.
                if (entry.value("profile", "") == "competitivo" &&
                    (entry["event"] == "revert" || entry["event"] == "profile-deactivate"))
                    lines.push_back(entry["event"].get<std::string>() + " " + entry["message"].get<std::string>());
            }
        }
        EXPECT_EQ(lines, (std::vector<std::string>{
                             fmt::format("revert revertido (perfil fechado: {})", c.reason),
                             fmt::format("profile-deactivate perfil Competitivo fechado ({})", c.reason),
                         }));
    }
}

// ---------------------------------------------------------------------------------------------
// Process watching through the engine thread

// Asks for the view (real time) until pred holds; the last view.
OptimizerView view_when(testing::EngineHarness& h, const std::function<bool(const OptimizerView&)>& pred) {
    // Measured on the steady clock, because the fake clock stands still unless a test advances it
    // and the loop would then have no end.
    const auto until = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        auto v = h.request(EngineCommand::state());
        if (!v) {
            ADD_FAILURE() << v.error();
            // An empty view together with a recorded failure: the test is marked as failed here,
            // and the caller's own checks run on a view without log or items.
            return {};
        }
        // When the time is up, the last view is returned as it is. The caller cannot tell this
        // from success, so it has to check what it was waiting for.
        if (pred(*v) || std::chrono::steady_clock::now() > until) return std::move(v).value();
        std::this_thread::sleep_for(10ms);
    }
}

bool has_event(const OptimizerView& v, std::string_view event) {
    return std::any_of(v.log.begin(), v.log.end(), [&](const JournalEntry& e) { return e.event == event; });
}

TEST(Watching, PollingFindsANewProcessOfTheProfileAndReconcilesIt) {
    zt::testing::TempMachine machine;
    EngineOptions o;
    // The built-in actions run here against the simulated machine, so the checks read the
    // simulated processes themselves instead of a scripted world.
    o.make_actions = action_registry;
    testing::EngineHarness h(std::move(o));
    const auto t0 = h.clock.mono();
    auto active = h.request(EngineCommand::activate("competitivo"));
    ASSERT_TRUE(active) << active.error();
    EXPECT_EQ(active->watcher, "varredura NtQuerySystemInformation (diferença de PIDs)");
    EXPECT_EQ(sim::find_process(5980).value()["priorityClass"], 64);

    // Started after activation, so the activation pass cannot have treated this process. What
    // happens to it must come from the watcher.
    const auto pid = sim::start_process({{"name", "Telegram.exe"}}).value()["pid"].get<uint32_t>();
    // Brings the fake clock exactly to the first scan deadline, one second after activation.
    h.advance(1000ms);
    auto v = view_when(h, [](const OptimizerView& v) { return has_event(v, "process-started"); });
    EXPECT_EQ(sim::find_process(pid).value()["priorityClass"], 64);
    std::vector<std::string> newest;
    // The log is ordered newest first. Collecting until the start entry therefore gives what was
    // journaled after it, the latest first, which is why the snapshot numbers below run from 17
    // down to 14.
    for (const auto& e : v.log) {
        if (e.event == "process-started") break;
        newest.push_back(e.event + " " + e.target.value_or("") + " " + e.message);
    }
    // The loop stopped at the start entry, so the number of collected lines is also that entry's
    // index.
    EXPECT_EQ(v.log.at(newest.size()).message, fmt::format("watcher: PID {} iniciou", pid));
    const std::string target = fmt::format("Telegram.exe ({})", pid);
    EXPECT_EQ(newest, (std::vector<std::string>{
                          // 1-4 power plan, latency, mouse, Game Bar; 5-13 the processes found at activation
                          "reapply " + target + " aplicado (snapshot 17)",
                          "reapply " + target + " aplicado (snapshot 16)",
                          "reapply " + target + " aplicado (snapshot 15)",
                          "reapply " + target + " aplicado (snapshot 14)",
                      }));
    EXPECT_EQ(h.wait_number(h.waits()), t0 + 2000ms);  // the next poll comes before the reconciliation 3 s on
    EXPECT_TRUE(std::any_of(v.items.begin(), v.items.end(), [&](const ItemState& s) {
        return s.target_label == target && s.status == ItemStatus::Enabled;
    }));
}

TEST(Watching, AWmiReportReconcilesAndLooksAgainThreeSecondsLater) {
    zt::testing::TempMachine machine;
    const std::string doc = write_profiles_doc("wmi.toml", two_profiles_text("wmi"));
    EngineOptions o;
    o.make_actions = action_registry;
    {
        testing::EngineHarness h(std::move(o));
        const auto t0 = h.clock.mono();
        ASSERT_TRUE(h.request(EngineCommand::load_file(doc)));
        auto active = h.request(EngineCommand::activate("competitivo"));
        ASSERT_TRUE(active) << active.error();
        EXPECT_EQ(active->watcher, "evento WMI (__InstanceCreationEvent)");
        // The watcher thread opens its subscription some time after the activation has been
        // answered. A process started before that would raise no event, so the test waits up to 10
        // seconds of real time (2000 times 5 ms).
        for (int i = 0; i < 2000 && sim::open_wmi_subscriptions() == 0; ++i) std::this_thread::sleep_for(5ms);
        ASSERT_EQ(sim::open_wmi_subscriptions(), 1u);

        (void)sim::start_process({{"name", "notepad.exe"}});
        const auto pid = sim::start_process({{"name", "slack.exe"}}).value()["pid"].get<uint32_t>();
        auto v = view_when(h, [](const OptimizerView& v) { return has_event(v, "process-started"); });
        auto started = std::find_if(v.log.begin(), v.log.end(), [](const JournalEntry& e) { return e.event == "process-started"; });
        ASSERT_NE(started, v.log.end());
        EXPECT_EQ(started->message, fmt::format("watcher WMI: PID {} iniciou", pid));
        // Two processes were started but just one is in the profile's rules. The other one must
        // not be journaled.
        EXPECT_EQ(std::count_if(v.log.begin(), v.log.end(), [](const JournalEntry& e) { return e.event == "process-started"; }), 1);
        EXPECT_EQ(sim::find_process(pid).value()["priorityClass"], 64);
        // The clock has not moved since the activation. The report brings the next reconciliation
        // forward from 30 seconds to 3, and with event watching there is no scan deadline before
        // it.
        EXPECT_EQ(h.wait_number(h.waits()), t0 + 3s);

        // 3 s later the reconciliation looks again, then waits its interval.
        ASSERT_TRUE(clk::await_timed_waits(1));
        const size_t waits = h.waits();
        h.advance(3s);
        // The second look happens at 3 seconds and the regular 30-second interval starts from
        // there, which gives 33 seconds after the start.
        EXPECT_EQ(h.wait_number(waits + 1), t0 + 3s + 30s);
    }
    EXPECT_TRUE(watcher_threads_end());
}

TEST(Watching, AFailingWmiWatcherFallsBackToPolling) {
    zt::testing::TempMachine machine;
    const std::string doc = write_profiles_doc("wmi.toml", two_profiles_text("wmi"));
    // Injected before the engine starts, so the watcher thread cannot get its first event before
    // the failure is in place. Activation itself succeeds; the error arrives later, from the
    // thread.
    sim::inject_failure("wmi.next", 0x80041015u);
    EngineOptions o;
    o.make_actions = action_registry;
    {
        testing::EngineHarness h(std::move(o));
        const auto t0 = h.clock.mono();
        ASSERT_TRUE(h.request(EngineCommand::load_file(doc)));
        ASSERT_TRUE(h.request(EngineCommand::activate("competitivo")));
        auto v = view_when(h, [](const OptimizerView& v) { return has_event(v, "FALLBACK_USED"); });
        EXPECT_EQ(v.watcher, "varredura NtQuerySystemInformation (diferença de PIDs)");
        // Index 0 is the newest entry: the fallback was journaled after everything the activation
        // wrote.
        const JournalEntry& e = v.log.at(0);
        EXPECT_EQ(e.event, "FALLBACK_USED");
        EXPECT_FALSE(e.ok);
        EXPECT_EQ(e.profile, "competitivo");
        // Start and end are checked separately, which leaves the description between them free.
        // The error code must appear at the end.
        EXPECT_TRUE(e.message.starts_with("watcher WMI: ")) << e.message;
        EXPECT_TRUE(e.message.ends_with("(0x80041015) — usando varredura NtQuerySystemInformation")) << e.message;
        // The fallback schedules its first scan one second ahead. The clock has not moved, so that
        // is one second after the start and before the 30-second reconciliation.
        EXPECT_EQ(h.wait_number(h.waits()), t0 + 1000ms);

        // The polling now finds new processes of the profile.
        const auto pid = sim::start_process({{"name", "slack.exe"}}).value()["pid"].get<uint32_t>();
        h.advance(1000ms);
        v = view_when(h, [](const OptimizerView& v) { return has_event(v, "process-started"); });
        EXPECT_EQ(sim::find_process(pid).value()["priorityClass"], 64);
    }
    EXPECT_TRUE(watcher_threads_end());
}

TEST(Watching, ActivatingAgainAfterAFallbackWatchesWithWmiAlone) {
    zt::testing::TempMachine machine;
    const std::string doc = write_profiles_doc("wmi.toml", two_profiles_text("wmi"));
    // The count of 1 limits the failure to a single call. The first activation falls back to
    // polling, and the second finds the event watcher working.
    sim::inject_failure("wmi.next", 0x80041015u, {}, 1);
    EngineOptions o;
    o.make_actions = action_registry;
    {
        testing::EngineHarness h(std::move(o));
        const auto t0 = h.clock.mono();
        ASSERT_TRUE(h.request(EngineCommand::load_file(doc)));
        ASSERT_TRUE(h.request(EngineCommand::activate("competitivo")));
        auto v = view_when(h, [](const OptimizerView& v) { return has_event(v, "FALLBACK_USED"); });
        ASSERT_EQ(v.watcher, "varredura NtQuerySystemInformation (diferença de PIDs)");

        // The same profile again: the WMI watcher starts, and the polling of the fallback ends.
        ASSERT_TRUE(clk::await_timed_waits(1));
        // Read while the engine is waiting and before the new request, so waits + 1 is the wait
        // that follows the second activation.
        const size_t waits = h.waits();
        auto again = h.request(EngineCommand::activate("competitivo"));
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->watcher, "evento WMI (__InstanceCreationEvent)");
        // The next wake-up is the reconciliation at 30 seconds. Had the fallback's scan deadline
        // survived, the engine would wait for one second after the start instead.
        EXPECT_EQ(h.wait_number(waits + 1), t0 + 30s);
    }
    EXPECT_TRUE(watcher_threads_end());
}

}  // namespace
}  // namespace zt::opt
