/*
 * Drives reconciliation, batches for the administrator worker and memory pressure on an engine
 * with a fake clock and scripted actions. A test fills the scripted plan, activates a profile
 * where the pass needs one, changes values or failures in the scripted world, and runs one step.
 * The journal lines written since a mark taken just before that step are then compared with the
 * expected ones, along with the store and the calls the actions received. The plan, the world and
 * the runner stay reachable from the test, so they can be changed between steps.
 */
#include "agent/optimizer/apply/reconcile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "agent/optimizer/engine/engine_test_util.h"
#include "agent/optimizer/apply/lifecycle.h"
#include "agent/optimizer/engine/lifecycle_test_util.h"
#include "agent/optimizer/engine/engine_commands.h"
#include "agent/optimizer/elevated/fake_runner_test_util.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

// What a batch asks the worker, journaled before it is sent.
const std::string kAskedToApply = "elevated-request ok pedido ao ajudante de administrador: fazer esta mudança";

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

// An engine state on a fake clock with scripted actions, a scripted plan and the competitivo
// document (reapply every 30 s; pressure below 10 % for 60 s).
class Rec {
public:
    // The two hooks are replaced once the state has started. The builder shares the plan object,
    // so a test changes the next rebuild by assigning plan->items, without touching the hook
    // again.
    explicit Rec(std::vector<ActionMeta> metas = {scripted_meta("T-A")})
        : st(start_state(scripted_options(world, std::move(metas)))) {
        st.hooks.build_plan = scripted_builder(plan);
        st.hooks.run_elevated = elevated.runner();
    }
    // Taken before a step and passed to since, so that entries from start-up or activation do not
    // mix with those of the step.
    size_t mark() const { return st.journal.size(); }
    std::vector<std::string> since(size_t from) const { return journal_lines(st.journal, from); }
    // Gives a reference into the scripted world: assigning to it plays a change made from outside
    // the engine.
    Json& value(const PlanItem& item) { return world->values[target_key(item.target)]; }

    // The order of the members matters. The machine, the fake clock and the world must exist
    // before st, whose initialiser starts the engine with them, and st is destroyed before any of
    // them.
    zt::testing::TempMachine machine;
    clk::FakeClock clock;
    clk::ScopedClock scoped{clock};
    std::shared_ptr<ScriptWorld> world = std::make_shared<ScriptWorld>();
    std::shared_ptr<ScriptedPlan> plan = std::make_shared<ScriptedPlan>();
    testing::FakeElevatedRunner elevated;
    EngineState st;
};

// ---------------------------------------------------------------------------------------------
// Reconciliation

TEST(Reconcile, NothingWithoutAnActiveProfile) {
    Rec r;
    r.plan->items = {proc_item("T-A", 5980, "slack.exe", 2)};
    const size_t from = r.mark();
    // Without an active profile the pass ends before it asks for a plan: no deadline is set, the
    // builder is not called and no action runs.
    reconcile(r.st);
    EXPECT_FALSE(r.st.reconcile_deadline);
    EXPECT_EQ(r.mark(), from);
    EXPECT_EQ(r.plan->builds, 0);
    EXPECT_TRUE(r.world->calls.empty());
}

TEST(Reconcile, AFailedRebuildIsJournaledAndTheNextPassStillArmed) {
    Rec r;
    const PlanItem item = proc_item("T-A", 5980, "slack.exe", 2);
    r.plan->items = {item};
    ASSERT_TRUE(activate_profile(r.st, "competitivo"));
    // The interval is read from the document at each pass, so a change takes effect with the next
    // deadline and needs no new activation.
    r.st.profiles->defaults.reapply_interval_s = 45;
    reconcile(r.st);
    EXPECT_EQ(r.st.reconcile_deadline, r.clock.mono() + 45s);
    // Adding this many seconds to the current time would overflow, so the deadline is held at the
    // largest time the clock can express.
    r.st.profiles->defaults.reapply_interval_s = UINT64_MAX;  // beyond the clock: never
    reconcile(r.st);
    EXPECT_EQ(r.st.reconcile_deadline, clk::MonoTime::max());

    r.st.profiles.reset();  // 30 s without a document
    // Emptying the script makes the two outcomes differ: a rebuilt plan would have no items, while
    // the kept one still has its single item.
    r.plan->items.clear();
    const size_t from = r.mark();
    reconcile(r.st);
    EXPECT_EQ(r.since(from), std::vector<std::string>{"reconcile falha nenhum arquivo de perfis carregado"});
    EXPECT_FALSE(r.st.journal.at(from).profile);
    EXPECT_EQ(r.st.reconcile_deadline, r.clock.mono() + 30s);
    ASSERT_EQ(r.st.plan_items.size(), 1u);  // the old plan stays
    EXPECT_EQ(r.st.plan_items[0].key, item.key);
}

// Each item stands for one reason to act or not: drifted, already at its value, carrying a note,
// switched off, a service, and an action with a 60 s cooldown. One pass must reapply the first and
// journal nothing for the other five.
TEST(Reconcile, ReappliesOnlyDriftedProcessItemsAndQuietly) {
    Rec r({scripted_meta("T-A"), scripted_meta("T-CD", 60)});
    const PlanItem drifts = proc_item("T-A", 5980, "slack.exe", 2);
    const PlanItem steady = proc_item("T-A", 5236, "OneDrive.exe", 3);
    const PlanItem noted = proc_item("T-A", 6344, "Discord.exe", 1, "sem regra");
    const PlanItem off = proc_item("T-A", 7020, "chrome.exe", 1);
    const PlanItem service = svc_item("T-A", "oemsvc", 4);
    const PlanItem cooled = proc_item("T-CD", 7164, "chrome.exe", 1);
    r.plan->items = {drifts, steady, noted, off, service, cooled};
    r.st.switched_off = {off.key};
    ASSERT_TRUE(activate_profile(r.st, "competitivo"));
    // An item switched off before activation is skipped there too, so its value is still the
    // initial 0.
    EXPECT_EQ(r.world->value(off.target), 0);

    // The process resets its setting; the service is changed from outside too.
    r.value(drifts) = 0;
    // The service stays at 9 after the pass, and the call list shows that it was not even read.
    r.value(service) = 9;
    r.world->calls.clear();
    size_t from = r.mark();
    reconcile(r.st);
    // The number is still 1 because reapplying reuses the record made at activation. The state
    // from before the first change is therefore what an undo restores, not the drifted value.
    EXPECT_EQ(r.since(from), std::vector<std::string>{"reapply ok aplicado (snapshot 1)"});
    const JournalEntry& e = r.st.journal.at(from);
    EXPECT_EQ(e.profile, "competitivo");
    EXPECT_EQ(e.item, drifts.key);
    EXPECT_EQ(e.before, Json(0));
    EXPECT_EQ(e.after, Json(2));
    EXPECT_EQ(r.value(drifts), 2);
    EXPECT_EQ(r.value(service), 9);
    for (const auto& call : r.world->calls) {
        EXPECT_EQ(call.find("svc:oemsvc"), std::string::npos) << call;
        EXPECT_FALSE(call.starts_with("apply T-CD")) << call;  // in its cooldown
    }
    EXPECT_EQ(r.st.reconcile_deadline, r.clock.mono() + 30s);

    // With the value back at 2 there is no drift, and a pass that changes nothing leaves no entry.
    from = r.mark();
    reconcile(r.st);
    EXPECT_EQ(r.mark(), from);
}

// The last error text of each item is remembered and a failure is journaled when its text differs.
// Activation already reported the capture error, so the first two passes are silent; the refused
// parameters are new text and appear once. The success in the fifth pass forgets the error, which
// is why the same refusal is reported again in the sixth.
TEST(Reconcile, ARepeatedFailureIsJournaledOncePerText) {
    Rec r;
    const PlanItem item = proc_item("T-A", 5980, "slack.exe", 2);
    r.plan->items = {item};
    r.world->fail = {"capture"};
    size_t from = r.mark();
    ASSERT_TRUE(activate_profile(r.st, "competitivo"));
    EXPECT_EQ(r.since(from).back(), "apply falha captura: leitura negada");

    struct Pass {
        std::set<std::string> fail;
        std::vector<std::string> journaled;
    } passes[] = {
        {{"capture"}, {}},
        {{"capture"}, {}},
        {{"validate"}, {"apply falha pré-condição: parâmetros recusados"}},
        {{"validate"}, {}},
        {{}, {"reapply ok aplicado (snapshot 1)"}},
        {{"validate"}, {"apply falha pré-condição: parâmetros recusados"}},
    };
    for (size_t i = 0; i < std::size(passes); ++i) {
        SCOPED_TRACE(i);
        r.world->fail = passes[i].fail;
        from = r.mark();
        reconcile(r.st);
        EXPECT_EQ(r.since(from), passes[i].journaled);
    }
    EXPECT_EQ(r.st.last_apply_errors.at(item.key), "pré-condição: parâmetros recusados");
}

TEST(Reconcile, EndedProcessesLoseTheirSnapshots) {
    Rec r;
    const PlanItem item = proc_item("T-A", 5980, "slack.exe", 2);
    const PlanItem service = svc_item("T-A", "oemsvc", 4);
    r.plan->items = {item, service};
    ASSERT_TRUE(activate_profile(r.st, "competitivo"));
    ASSERT_EQ(r.st.actions->store.items().size(), 2u);
    ASSERT_TRUE(r.st.journal.item_result(item.key));
    // Both halves of an ended process are scripted: its target is gone from the world, and the
    // rebuilt plan no longer lists it. Its snapshot is dropped because there is nothing left to
    // restore, while the service keeps its own.
    r.world->gone.insert(target_key(item.target));
    r.plan->items = {service};
    const size_t from = r.mark();
    reconcile(r.st);
    EXPECT_EQ(r.since(from), std::vector<std::string>{"volatile-pruned ok processo encerrado; snapshot volátil descartado"});
    EXPECT_EQ(r.st.journal.at(from).item, item.key);
    EXPECT_EQ(r.st.journal.at(from).profile, "competitivo");
    EXPECT_EQ(r.st.actions->store.items().size(), 1u);
    // The journal keeps the last result of the planned items only.
    EXPECT_FALSE(r.st.journal.item_result(item.key));
    ASSERT_TRUE(r.st.journal.item_result(service.key));
    EXPECT_EQ(r.st.journal.item_result(service.key)->event, "apply");
    EXPECT_EQ(r.st.journal.item_results(), 1u);
}

// The states shown to the user are refreshed in part, and only for the profile on screen. The
// process is read again and shows 7, while the service still shows 4 although it now holds 8.
TEST(Reconcile, ItemStatesFollowOnlyWhenTheActiveProfileIsViewed) {
    Rec r;
    const PlanItem process = proc_item("T-A", 5980, "slack.exe", 2);
    const PlanItem service = svc_item("T-A", "oemsvc", 4);
    r.plan->items = {process, service};
    ASSERT_TRUE(activate_profile(r.st, "competitivo"));

    // Viewing the active profile: process items are read again, the others keep their picture.
    r.st.switched_off = {process.key};  // not reapplied, so its drift stays visible
    r.value(process) = 7;
    r.value(service) = 8;
    reconcile(r.st);
    ASSERT_EQ(r.st.item_states.size(), 2u);
    EXPECT_EQ(r.st.item_states[0].current, Json(7));
    EXPECT_EQ(r.st.item_states[1].current, Json(4));

    // Viewing another profile: the states stay those of the simulation.
    r.st.switched_off.clear();
    // The item is switched on again and does get reapplied, to 2, but its state still shows 7: the
    // states on screen belong to the other profile and must not be overwritten.
    r.st.viewed_profile->id = "outro";
    reconcile(r.st);
    EXPECT_EQ(r.value(process), 2);
    EXPECT_EQ(r.st.item_states[0].current, Json(7));
}

// A pass after a process start leaves alone the items whose keys are already verified, so frequent
// starts stay cheap. The drifted old item therefore keeps 0 until the full pass, which falls due
// 30 s after activation.
TEST(Reconcile, AfterAProcessStartOnlyNewItemsUntilTheFullPassIsDue) {
    Rec r;
    const PlanItem old_item = proc_item("T-A", 5980, "slack.exe", 2);
    const PlanItem new_item = proc_item("T-A", 7020, "chrome.exe", 3);
    const PlanItem failing = proc_item("T-A", 7164, "chrome.exe", 4);
    r.plan->items = {old_item};
    ASSERT_TRUE(activate_profile(r.st, "competitivo"));
    const auto due = r.clock.mono() + 30s;
    // Counts the calls of one phase on one target by their exact text, such as "capture T-A"
    // followed by the target key.
    auto calls_of = [&](const std::string& phase, const PlanItem& item) {
        return std::count(r.world->calls.begin(), r.world->calls.end(), phase + " T-A " + target_key(item.target));
    };

    // The old process drifts and two start; the one whose parameters are refused is tried at
    // every pass.
    r.value(old_item) = 0;
    r.plan->items = {old_item, new_item, failing};
    const std::string refused = " " + target_key(failing.target);
    // The scripted failure applies to the whole world, so the hook switches it on for the
    // validation of the one failing item and off for every other call. It relies on the call being
    // in the list before the hook runs.
    r.world->hook = [&](const std::string& phase) {
        if (phase == "validate" && r.world->calls.back().ends_with(refused)) r.world->fail = {"validate"};
        else r.world->fail.clear();
    };
    // The passes run at 0, 3, 30 and 60 s, since each wait adds to the one before. The third asks
    // for started items only, but the full pass is due at exactly 30 s and takes over. There the
    // drifted item is read twice, for its apply and its picture, and the one at its target once.
    struct Pass {
        std::chrono::seconds after;
        ReconcileScope scope;
        long old_reads, new_reads;
        Json old_value;
    } passes[] = {
        {0s, ReconcileScope::Started, 0, 2, 0},   // applied: its capture and its picture
        {3s, ReconcileScope::Started, 0, 0, 0},   // the follow-up: verified items are left alone
        {27s, ReconcileScope::Started, 2, 1, 2},  // the full pass is due: one read per item at its target
        {30s, ReconcileScope::All, 1, 1, 2},
    };
    for (const auto& p : passes) {
        SCOPED_TRACE(p.after.count());
        r.clock.advance(p.after);
        r.world->calls.clear();
        reconcile(r.st, p.scope);
        EXPECT_EQ(calls_of("capture", old_item), p.old_reads);
        EXPECT_EQ(calls_of("capture", new_item), p.new_reads);
        EXPECT_EQ(calls_of("validate", failing), 2);  // its apply and its picture
        EXPECT_EQ(r.value(old_item), p.old_value);
        EXPECT_EQ(r.value(new_item), Json(3));
        EXPECT_EQ(r.st.reconcile_deadline, r.clock.mono() + 30s);
        // The reconcile deadline moves at every pass, but the full pass keeps its time until it is
        // reached. Without that difference, a steady flow of new processes could put it off again
        // and again.
        EXPECT_EQ(r.st.full_pass_due, r.clock.mono() < due ? due : r.clock.mono() + 30s);
    }
    r.world->hook = nullptr;
    r.world->fail.clear();
    ASSERT_EQ(r.st.item_states.size(), 3u);
    EXPECT_EQ(r.st.item_states[1].current, Json(3));
    EXPECT_EQ(r.st.item_states[1].status, ItemStatus::Enabled);
    EXPECT_EQ(r.st.item_states[0].current, Json(2));

    // An ended process's keys go; closing the profile forgets them all.
    r.plan->items = {old_item};
    // The default scope is a full pass. Keys that left the plan are dropped, so an item that
    // appears again later is treated as new.
    reconcile(r.st);
    EXPECT_EQ(r.st.verified_keys, (std::unordered_set<std::string>{old_item.key}));
    close_active_profile(r.st, "fechado pelo usuário");
    EXPECT_TRUE(r.st.verified_keys.empty());
    EXPECT_FALSE(r.st.full_pass_due);
}

// ---------------------------------------------------------------------------------------------
// Administrator items

TEST(ApplyItems, AdministratorItemsGoInOneBatchOnce) {
    Rec r({scripted_meta("T-A"), scripted_meta("T-ADM", std::nullopt, 2)});
    const PlanItem first = svc_item("T-ADM", "oemsvc", 4);
    const PlanItem second = svc_item("T-ADM", "oemupd", 0);
    const PlanItem direct = proc_item("T-A", 5980, "slack.exe", 2);
    // Builds the record the worker would send back. The item key and the profile tie it to the
    // plan item it came from.
    auto snapshot_of = [](const PlanItem& item, Json state, Json applied) {
        Snapshot s;
        s.action_id = item.action_id;
        s.target = item.target;
        s.state = std::move(state);
        s.applied = std::move(applied);
        s.revert_on_close = true;
        s.elevated = true;
        s.profile = "competitivo";
        s.item_key = item.key;
        return s;
    };
    // Results name their item by its position in the batch, not in the list given to apply_items:
    // second is at 2 in the list but at 1 in the batch, since direct is not sent. The answer comes
    // in reverse order on purpose, and position 7 matches no operation, so it is ignored.
    r.elevated.result = ElevatedBatchResult{
        kElevatedProtocol,
        {{1, true, "aplicado", snapshot_of(second, 3, 0), {}, {}, {}},
         {0, true, "aplicado", snapshot_of(first, 1, 4), {}, {}, {}},
         {7, true, "fora do lote", std::nullopt, {}, {}, {}}}};
    const std::vector<PlanItem> items = {first, direct, second};
    size_t from = r.mark();
    // The item that needs no administrator is applied first, although it stands between the other
    // two. The batch then goes out once, with both remaining items.
    apply_items(r.st, "competitivo", items, ApplyMode::Apply);
    // What the batch asks is journaled before it is sent, each item with its value from before.
    EXPECT_EQ(r.since(from), (std::vector<std::string>{"apply ok aplicado (snapshot 1)", kAskedToApply, kAskedToApply,
                                                         "apply ok [admin] aplicado", "apply ok [admin] aplicado"}));
    EXPECT_EQ(r.st.journal.at(from + 1).item, first.key);
    EXPECT_EQ(r.st.journal.at(from + 1).target, target_label(first.target));
    EXPECT_EQ(r.st.journal.at(from + 1).before, Json(0));
    EXPECT_EQ(r.st.journal.at(from + 2).item, second.key);
    EXPECT_EQ(r.st.journal.at(from + 3).item, second.key);
    // The value from before comes from the worker's snapshot, 3, and not from the 0 the engine
    // read before sending.
    EXPECT_EQ(r.st.journal.at(from + 3).before, Json(3));
    EXPECT_EQ(r.st.journal.at(from + 4).item, first.key);
    ASSERT_EQ(r.elevated.batches.size(), 1u);
    const ElevatedBatch& batch = r.elevated.batches[0];
    // Written as a number where the scripted answer uses kElevatedProtocol, so a change in the
    // protocol the engine sends shows up here.
    EXPECT_EQ(batch.protocol, 2u);
    EXPECT_FALSE(batch.dry_run);
    ASSERT_EQ(batch.ops.size(), 2u);
    const auto& op = std::get<ElevatedApplyOp>(batch.ops[0]);
    // With the state read before sending (the scripted service reads 0).
    EXPECT_EQ(op, (ElevatedApplyOp{"T-ADM", first.target, first.params, "competitivo", first.key, json::JsonBox(Json(0))}));
    // One record from the direct item and two taken over from the worker's answer.
    EXPECT_EQ(r.st.actions->store.items().size(), 3u);

    // Pending already: not sent again, nothing journaled.
    from = r.mark();
    apply_items(r.st, "competitivo", std::vector<PlanItem>{first, second}, ApplyMode::Apply);
    EXPECT_EQ(r.elevated.batches.size(), 1u);
    EXPECT_EQ(r.mark(), from);
}

// When the whole batch fails, each item gets its own entry with the same reason and no record is
// kept. Having no record, both items are sent again in the second case.
TEST(ApplyItems, AFailedBatchOrAnUnkeptSnapshotIsReported) {
    Rec r({scripted_meta("T-ADM", std::nullopt, 2)});
    const PlanItem first = svc_item("T-ADM", "oemsvc", 4);
    const PlanItem second = svc_item("T-ADM", "oemupd", 0);
    const std::vector<PlanItem> items = {first, second};

    struct Case {
        std::optional<ElevatedError> error;
        std::string message;
    } cases[] = {
        {ElevatedError::declined(), "apply falha [admin] elevação recusada no UAC"},
        {ElevatedError::failed("o ajudante não respondeu"), "apply falha [admin] o ajudante não respondeu"},
    };
    for (const auto& c : cases) {
        r.elevated.error = c.error;
        const size_t from = r.mark();
        apply_items(r.st, "competitivo", items, ApplyMode::Apply);
        EXPECT_EQ(r.since(from), (std::vector<std::string>{kAskedToApply, kAskedToApply, c.message, c.message}));
        EXPECT_TRUE(r.st.actions->store.items().empty());
    }

    // The worker answers with a record the store already holds.
    r.elevated.error.reset();
    Snapshot kept;
    kept.action_id = "T-ADM";
    kept.target = second.target;
    kept.state = 1;
    kept.applied = 0;
    ASSERT_TRUE(snapshot_store_insert(r.st.actions->store, kept));
    // The answer is for the first item but carries the record of the second, which the store holds
    // already. The insert is refused, so the change is in force without an undo record, and the
    // entry must report a failure and tell the user to revert by hand.
    r.elevated.result = ElevatedBatchResult{kElevatedProtocol, {{0, true, "aplicado", kept, {}, {}, {}}}};
    const size_t from = r.mark();
    apply_items(r.st, "competitivo", std::vector<PlanItem>{first}, ApplyMode::Apply);
    // Two entries: the request, then the failure at from + 1.
    ASSERT_EQ(r.mark(), from + 2);
    const JournalEntry& e = r.st.journal.at(from + 1);
    EXPECT_FALSE(e.ok);
    EXPECT_TRUE(e.message.starts_with("[admin] aplicado como admin, mas o snapshot não foi gravado: ")) << e.message;
    EXPECT_TRUE(e.message.ends_with(" — reverta manualmente")) << e.message;
}

// An item without a result must not pass for applied. For the repeated position the first result
// counts, so the later success is dropped and the failure stands.
TEST(ApplyItems, AnItemTheAnswerLeavesOutIsJournaledAndTold) {
    Rec r({scripted_meta("T-ADM", std::nullopt, 2)});
    const PlanItem first = svc_item("T-ADM", "oemsvc", 4);
    const PlanItem second = svc_item("T-ADM", "oemupd", 0);
    // Only the first item has a result (twice: the second one does not count).
    r.elevated.result = ElevatedBatchResult{kElevatedProtocol,
                                            {{0, false, "pré-condição: serviço protegido", {}, {}, {}, {}},
                                             {0, true, "aplicado", {}, {}, {}, {}}}};
    // The second round journals the same four lines again, unlike the passes of reconcile, which
    // hold back a repeated error. The warning is added once.
    for (int pass = 0; pass < 2; ++pass) {
        const size_t from = r.mark();
        apply_items(r.st, "competitivo", std::vector<PlanItem>{first, second}, ApplyMode::Apply);
        EXPECT_EQ(r.since(from), (std::vector<std::string>{kAskedToApply, kAskedToApply,
                                                             "apply falha [admin] pré-condição: serviço protegido",
                                                             "apply falha [admin] sem resultado"}));
        EXPECT_EQ(r.st.journal.at(from + 3).item, second.key);
    }
    // One warning, however often it happens.
    EXPECT_EQ(std::count(r.st.warnings.begin(), r.st.warnings.end(),
                         "o ajudante de administrador não deu resultado para 1 ajuste(s); eles não constam como "
                         "aplicados"),
              1);
    EXPECT_TRUE(r.st.actions->store.items().empty());
}

// The worker changed the service, failed, and could not put it back. Its result is not ok but
// still carries a snapshot, and the engine must store it: the 1 in it is the value from before,
// needed for any later undo.
TEST(ApplyItems, AFailedUndoInTheWorkerKeepsItsRecord) {
    Rec r({scripted_meta("T-ADM", std::nullopt, 2)});
    const PlanItem item = svc_item("T-ADM", "oemsvc", 4);
    Snapshot s;
    s.action_id = "T-ADM";
    s.target = item.target;
    s.state = 1;
    s.applied = 4;
    s.elevated = true;
    s.item_key = item.key;
    r.elevated.result =
        ElevatedBatchResult{kElevatedProtocol, {{0, false, "rollback: rollback: restauração recusada", s, {}, {}, {}}}};
    const size_t from = r.mark();
    apply_items(r.st, "competitivo", std::vector<PlanItem>{item}, ApplyMode::Apply);
    EXPECT_EQ(r.since(from),
              (std::vector<std::string>{kAskedToApply, "apply falha [admin] rollback: rollback: restauração recusada"}));
    ASSERT_EQ(r.st.actions->store.items().size(), 1u);
    EXPECT_EQ(r.st.actions->store.items().begin()->second.state, Json(1));
}

TEST(ApplyItems, ElevatedEngineAppliesAdministratorItemsItself) {
    Rec r({scripted_meta("T-ADM", std::nullopt, 2)});
    // With administrator rights in the engine itself there is nothing to delegate, so the item
    // takes the direct path and gets its record from the local store.
    r.st.actions->elevated = true;
    const PlanItem item = svc_item("T-ADM", "oemsvc", 4);
    apply_items(r.st, "competitivo", std::vector<PlanItem>{item}, ApplyMode::Apply);
    EXPECT_TRUE(r.elevated.batches.empty());
    EXPECT_EQ(r.value(item), 4);
    EXPECT_EQ(r.st.journal.at(r.mark() - 1).message, "aplicado (snapshot 1)");
}

// ---------------------------------------------------------------------------------------------
// Memory pressure

// Bytes of free memory that make pct percent of a 100-page machine.
Json pages(int pct) { return Json(static_cast<uint64_t>(pct) * 4096); }

// The machine has 100 pages of 4096 bytes, so a reading of 5 is 20480 of 409600 bytes, exactly 5
// %. The checks take the readings in order, one each.
void script_memory(std::vector<int> readings) {
    Json list = Json::array();
    for (int pct : readings) list.push_back(pages(pct));
    sim::with_state([&](Json& s, bool& changed) {
        s["memory"] = {{"pageSize", 4096}, {"physicalTotal", 100 * 4096}, {"availableReadings", list}};
        changed = true;
    });
}

// The first low reading starts the stretch at 0 s, and the third, at 60 s, completes it. The 12 %
// at 90 s ends the pressure at once and clears the start, so the next stretch counts from 120 s
// and is complete at 180 s.
TEST(MemoryPressure, OnAtTheThirdLowCheckOffAtTheFirstHighOne) {
    Rec r;
    script_memory({5, 5, 5, 12, 5, 5, 5});
    struct Step {
        bool pressure;
        float pct;
        const char* journaled;  // null: nothing
    } steps[] = {
        {false, 5.0f, nullptr},
        {false, 5.0f, nullptr},
        {true, 5.0f, "memory-pressure ok RAM física disponível 5.0% < 10% há 60 s — trim condicional liberado"},
        {false, 12.0f, "memory-pressure ok pressão encerrada (12.0% disponível)"},
        {false, 5.0f, nullptr},  // a new stretch begins
        {false, 5.0f, nullptr},
        {true, 5.0f, "memory-pressure ok RAM física disponível 5.0% < 10% há 60 s — trim condicional liberado"},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        // No wait before the first check, so check i runs at i times 30 s.
        if (i > 0) r.clock.advance(30s);
        const size_t from = r.mark();
        memory_pressure_check(r.st);
        EXPECT_EQ(r.st.memory_pressure, steps[i].pressure);
        EXPECT_EQ(r.st.phys_avail_pct, steps[i].pct);
        EXPECT_EQ(r.since(from), steps[i].journaled ? std::vector<std::string>{steps[i].journaled}
                                                    : std::vector<std::string>{});
    }
}

TEST(MemoryPressure, ThresholdEdgesNanAndFailedReadings) {
    Rec r;
    // With no waiting time, a single low reading is enough, which leaves the threshold as the one
    // thing tested.
    r.st.profiles->defaults.memory_pressure_sustain_s = 0;
    // The comparison is strict: exactly 10 is not low and does not start a stretch.
    memory_pressure_update(r.st, 10.0);
    EXPECT_FALSE(r.st.memory_pressure);
    EXPECT_FALSE(r.st.low_memory_since);
    memory_pressure_update(r.st, 9.99);
    EXPECT_TRUE(r.st.memory_pressure);
    // One decimal in the message rounds 9.99 to 10.0, so the text reads oddly although the
    // comparison used the exact value.
    EXPECT_EQ(r.st.journal.at(r.mark() - 1).message, "RAM física disponível 10.0% < 10% há 0 s — trim condicional liberado");

    // A failed query changes nothing.
    sim::inject_failure("mem.performance_info", 5, {}, 1);
    // A reading of 50 would end the pressure if it were used. The failed query must leave the
    // flag, the last percentage and the start of the stretch as they were.
    script_memory({50});
    size_t from = r.mark();
    memory_pressure_check(r.st);
    EXPECT_TRUE(r.st.memory_pressure);
    EXPECT_FLOAT_EQ(r.st.phys_avail_pct, 9.99f);
    EXPECT_TRUE(r.st.low_memory_since);
    EXPECT_EQ(r.mark(), from);

    // A NaN is not below the threshold.
    from = r.mark();
    // Comparisons with NaN are false, so the reading counts as not low and ends the pressure. It
    // is still stored as the last percentage and printed as nan.
    memory_pressure_update(r.st, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(r.st.memory_pressure);
    EXPECT_FALSE(r.st.low_memory_since);
    EXPECT_TRUE(std::isnan(r.st.phys_avail_pct));
    EXPECT_EQ(r.since(from), std::vector<std::string>{"memory-pressure ok pressão encerrada (nan% disponível)"});
}

// Without a document the built-in values apply. At 59 s the stretch is still too short and at
// exactly 60 s it is long enough, so the limit itself counts.
TEST(MemoryPressure, WithoutADocumentTenPercentForSixtySeconds) {
    Rec r;
    r.st.profiles.reset();
    script_memory({9, 9, 9});
    memory_pressure_check(r.st);
    r.clock.advance(59s);
    memory_pressure_check(r.st);
    EXPECT_FALSE(r.st.memory_pressure);
    r.clock.advance(1s);
    const size_t from = r.mark();
    memory_pressure_check(r.st);
    EXPECT_TRUE(r.st.memory_pressure);
    EXPECT_EQ(r.since(from),
              std::vector<std::string>{"memory-pressure ok RAM física disponível 9.0% < 10% há 60 s — trim condicional liberado"});
}

}  // namespace
}  // namespace zt::opt
