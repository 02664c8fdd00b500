/*
 * Checks the core parking fix and the Memory Management fix, with their undo commands, by
 * dispatching to an engine state that has no thread. FixWorld holds the scripted values, the
 * parameters the parking action was given and the fake elevated runner; fix_state connects them to
 * the engine. The parking fix runs in the process, while the Memory Management fix makes a dry run
 * first and then sends a batch to the runner. The tests note the journal size before a command and
 * check what was added after it, together with the snapshot store and the batches sent.
 */
#include "agent/optimizer/apply/fixes.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "agent/optimizer/engine/engine_commands.h"
#include "agent/optimizer/engine/engine_test_util.h"
#include "agent/optimizer/elevated/fake_runner_test_util.h"
#include "common/json.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using testing::FakeElevatedRunner;
using testing::scripted_meta;
using testing::ScriptedAction;
using testing::ScriptWorld;
using testing::start_state;

constexpr std::string_view kHybridRefusal = "processador híbrido: confirme antes de mexer no estacionamento";

// The core parking restore as the engine sees it: refuses a hybrid processor unless confirmed.
class ParkingAction : public ScriptedAction {
public:
    ParkingAction(ActionMeta meta, std::shared_ptr<ScriptWorld> world, std::shared_ptr<std::vector<Json>> params)
        : ScriptedAction(std::move(meta), std::move(world)), params_(std::move(params)) {}
    OptStatus validate(const Target& t, const Json& p) const override {
        // Recorded before the refusal below, so a refused run still shows which parameters the
        // engine passed.
        params_->push_back(p);
        // A missing key counts as false. With hybrid true and confirmHybrid false the action
        // refuses; with both true, or with hybrid false, the scripted validation decides.
        if (p.value("hybrid", false) && !p.value("confirmHybrid", false))
            return err(OptError::precondition(std::string(kHybridRefusal)));
        return ScriptedAction::validate(t, p);
    }

private:
    std::shared_ptr<std::vector<Json>> params_;
};

// The actions share world and params, so a test can change values or read parameters after the
// engine state has been built. The tests declare it before the EngineState, so it is destroyed
// after the state that uses it.
struct FixWorld {
    std::shared_ptr<ScriptWorld> world = std::make_shared<ScriptWorld>();
    std::shared_ptr<std::vector<Json>> params = std::make_shared<std::vector<Json>>();
    FakeElevatedRunner elevated;
};

// The cooldown goes to the parking action alone; the Memory Management action has none. The
// elevated flag just sets what is_elevated answers.
EngineState fix_state(FixWorld& w, std::optional<uint64_t> parking_cooldown = std::nullopt, bool elevated = false) {
    EngineOptions o;
    // w is captured by reference and must be alive whenever this factory runs.
    o.make_actions = [&w, parking_cooldown] {
        ActionList list;
        list.push_back(std::make_unique<ParkingAction>(
            scripted_meta(std::string(kParkingAction), parking_cooldown, 0, 1, false), w.world, w.params));
        list.push_back(std::make_unique<ScriptedAction>(
            scripted_meta(std::string(kTweakpackAction), std::nullopt, 2, 1, false), w.world));
        return list;
    };
    o.is_elevated = [elevated] { return elevated; };
    EngineState st = start_state(std::move(o));
    // Put in place before the first command, so batches land in w.elevated, where the test scripts
    // the answer and reads what was sent.
    st.hooks.run_elevated = w.elevated.runner();
    return st;
}

// The key of the Memory Management value in the scripted world, with the registry path in lower
// case. A test that leaves it unset gets 0 as the current value.
const std::string kMmTarget = "reg:hklm\\system\\currentcontrolset\\control\\session manager\\memory management";

TEST(CpuSets, HybridMeansTwoEfficiencyClasses) {
    using profiles::CpuSetRecord;
    // An empty list is not hybrid, and neither are two records whose last fields are both 1: what
    // counts is a difference between records, not a class above zero. Last fields of 0, 0, 1 or of
    // 1, 0 are hybrid, so the order does not matter.
    struct Case {
        std::vector<CpuSetRecord> sets;
        bool hybrid;
    } cases[] = {
        {{}, false},
        {{{256, 0, 0, 1}, {257, 1, 0, 1}}, false},
        {{{256, 0, 0, 0}, {257, 1, 0, 0}, {258, 2, 1, 1}}, true},
        {{{256, 0, 0, 1}, {257, 1, 1, 0}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(cpu_sets_hybrid(c.sets), c.hybrid) << c.sets.size();

    for (const auto& [fixture, hybrid] : {std::pair{"gaming-pc", false}, std::pair{"hybrid-intel", true}}) {
        zt::testing::TempMachine m(fixture);
        EngineState st = start_state();
        // An empty list also counts as not hybrid, so without this check the gaming-pc fixture
        // would pass even if the start-up had read no processors.
        EXPECT_FALSE(st.cpu_sets.empty()) << fixture;
        EXPECT_EQ(cpu_sets_hybrid(st.cpu_sets), hybrid) << fixture;
    }
}

TEST(FixParking, OutcomeTable) {
    struct Case {
        const char* name;
        const char* fixture;
        bool confirm;
        // 0 is the altered setting that the fix must put back, 1 is the plan's default.
        int current;                 // CPMINCORES state before the fix
        const char* fail_phase;      // scripted failure, or null
        bool cooling;                // a recent change of the same target
        // The entry and the reply can differ. At the default the entry is ok, because nothing
        // failed, yet the command returns an error, because there was nothing to fix.
        bool entry_ok;
        std::string entry_message;   // prefix
        std::optional<std::string> error;
        bool stored;
    } cases[] = {
        {"applied", "gaming-pc", false, 0, nullptr, false, true,
         "CPMINCORES voltou ao padrão do plano (estacionamento de núcleos reativado)", std::nullopt, true},
        {"at default", "gaming-pc", false, 1, nullptr, false, true, "CPMINCORES já está no padrão do plano",
         std::string(kParkingAtDefault), false},
        {"auto reverted", "gaming-pc", false, 0, "verify", false, false, "revertido: verificação: ", "revertido: ",
         false},
        {"cooldown", "gaming-pc", false, 0, nullptr, true, false, "", "aguarde", false},
        {"hybrid refused", "hybrid-intel", false, 0, nullptr, false, false,
         "pré-condição: " + std::string(kHybridRefusal), "pré-condição: " + std::string(kHybridRefusal), false},
        {"hybrid confirmed", "hybrid-intel", true, 0, nullptr, false, true, "CPMINCORES voltou ao padrão do plano",
         std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zt::testing::TempMachine m(c.fixture);
        FixWorld w;
        EngineState st = fix_state(w, c.cooling ? std::optional<uint64_t>(60) : std::nullopt);
        w.world->values["power:active"] = c.current;
        if (c.fail_phase) w.world->fail.insert(c.fail_phase);
        // Stamped with the present instant under the same target key as the scripted value, so
        // with a cooldown of 60 the command that follows comes too early and is refused.
        if (c.cooling) st.actions->cooldowns.record(kParkingAction, "power:active", clk::mono());
        const size_t from = st.journal.size();

        auto r = engine_dispatch(st, EngineCommand::fix_parking(c.confirm));
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().starts_with(*c.error)) << r.error();
        } else {
            EXPECT_TRUE(r) << r.error();
        }
        // One entry for each outcome, refusals and the unchanged default included.
        ASSERT_EQ(st.journal.size(), from + 1);
        const JournalEntry& e = st.journal.at(from);
        EXPECT_EQ(e.event, "apply");
        EXPECT_EQ(e.ok, c.entry_ok);
        EXPECT_FALSE(e.dry_run);
        EXPECT_FALSE(e.profile);
        EXPECT_EQ(e.item, "finding:R-PWR-THIRDPARTY");
        EXPECT_EQ(e.action, "A-PWR-PARK-RESTORE");
        EXPECT_EQ(e.target, "plano de energia");
        EXPECT_TRUE(e.message.starts_with(c.entry_message)) << e.message;
        // A failed entry repeats the reply's text, except in the cooldown row, where the message
        // must be empty; the prefix check above cannot show that, since any text starts with an
        // empty prefix. Testing e.ok leaves out the row at the default, whose entry is ok although
        // the reply is an error.
        if (c.error && !e.ok) {
            EXPECT_EQ(e.message, c.entry_message.empty() ? "" : r.error());
        }
        // The earlier value is journaled just when the change stays in force. After the failed
        // verification the change is rolled back, so neither the entry nor the store keeps it.
        EXPECT_EQ(e.before.has_value(), c.stored);
        EXPECT_EQ(st.actions->store.items().size(), c.stored ? 1u : 0u);
        if (c.stored) {
            EXPECT_EQ(*e.before, Json(0));
            EXPECT_EQ(*e.after, Json(1));
            const Snapshot& s = st.actions->store.items().begin()->second;
            EXPECT_FALSE(s.profile);
            EXPECT_FALSE(s.revert_on_close);
            EXPECT_EQ(s.item_key, "finding:R-PWR-THIRDPARTY");
        }
        // The cooldown row is left out because its refusal need not reach validate, which is what
        // fills params.
        if (!c.cooling) {
            ASSERT_FALSE(w.params->empty());
            // The hybrid flag comes from the processors of the fixture, not from the command. The
            // comparison is on text, so key order counts: hybrid-intel without confirmation gives
            // {"hybrid":true,"confirmHybrid":false}.
            EXPECT_EQ(json::dump(w.params->front()),
                      fmt::format(R"({{"hybrid":{},"confirmHybrid":{}}})", std::string(c.fixture) == "hybrid-intel",
                                  c.confirm));
        }
    }
}

TEST(FixTweakpack, OutcomeTable) {
    // The change as the worker reports it. Its values are objects, while the scripted preview
    // yields plain numbers, so the checks below can tell which of the two reached the journal.
    Snapshot worker_snapshot;
    worker_snapshot.action_id = std::string(kTweakpackAction);
    worker_snapshot.target = RegistryTarget{std::string(kMemoryManagementKey)};
    worker_snapshot.state = Json{{"LargeSystemCache", 1}};
    worker_snapshot.applied = Json{{"LargeSystemCache", 0}};
    worker_snapshot.elevated = true;
    worker_snapshot.item_key = std::string(kTweakpackItem);
    auto answer = [](std::vector<ElevatedOpResult> results) {
        return ElevatedBatchResult{kElevatedProtocol, std::move(results)};
    };

    // Either error is set, for a run that gave no batch result, or result is. A result starts with
    // the index of the operation it answers: the batch holds one operation, so 0 matches, and a
    // result numbered 3 is treated as no result even though it reports success and carries a
    // snapshot.
    struct Case {
        const char* name;
        std::optional<ElevatedError> error;
        std::optional<ElevatedBatchResult> result;
        bool already_stored;  // the store already holds a change of the same action and target
        bool entry_ok;
        std::string entry_message;  // prefix
        std::optional<std::string> failure;  // prefix
        // Whether the store holds one change at the end, which does not follow from success. It is
        // true in the "not stored" row because the change inserted beforehand is still there, and
        // in the "undo failed" row because the worker's snapshot is kept despite the failure.
        bool stored;
    } cases[] = {
        {"declined", ElevatedError::declined(), std::nullopt, false, false, "[admin] elevação recusada no UAC",
         "elevação recusada no UAC", false},
        {"failed", ElevatedError::failed("o helper elevado não respondeu a tempo"), std::nullopt, false, false,
         "[admin] o helper elevado não respondeu a tempo", "o helper elevado não respondeu a tempo", false},
        {"no result", std::nullopt, answer({}), false, false, "[admin] helper elevado sem resultado",
         "helper elevado sem resultado", false},
        {"only a result for an operation never sent", std::nullopt,
         answer({{3, true, "aplicado", worker_snapshot, {}, {}, {}}}), false, false,
         "[admin] helper elevado sem resultado", "helper elevado sem resultado", false},
        {"refused", std::nullopt, answer({{0, false, "requer administrador", {}, {}, {}, {}}}), false, false,
         "[admin] requer administrador", "requer administrador", false},
        {"no snapshot", std::nullopt, answer({{0, true, "já estava no estado-alvo", {}, {}, {}, {}}}), false, true,
         "[admin] já estava no estado-alvo", std::nullopt, false},
        {"stored", std::nullopt, answer({{0, true, "aplicado", worker_snapshot, {}, {}, {}}}), false, true,
         "[admin] aplicado — reinicie o Windows para valer", std::nullopt, true},
        {"not stored", std::nullopt, answer({{0, true, "aplicado", worker_snapshot, {}, {}, {}}}), true, false,
         "[admin] aplicado, mas o snapshot não foi gravado: ",
         "[admin] aplicado, mas o snapshot não foi gravado: ", true},
        // The worker's own undo failed: the change may be in force, so its record is kept.
        {"undo failed", std::nullopt,
         answer({{0, false, "rollback: rollback: RegSetValueEx(LargeSystemCache): erro 5", worker_snapshot, {}, {}, {}}}),
         false, false, "[admin] rollback: rollback: RegSetValueEx", "rollback: rollback: RegSetValueEx", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zt::testing::TempMachine m;
        FixWorld w;
        w.elevated.error = c.error;
        w.elevated.result = c.result;
        // The "stored" row alone runs as elevated. The string_view makes this a comparison of
        // text, not of pointers.
        EngineState st = fix_state(w, std::nullopt, std::string_view(c.name) == "stored");
        if (c.already_stored) {
            // Holding the same action and target already makes the store refuse the worker's
            // snapshot later, after the change itself has been applied.
            ASSERT_TRUE(snapshot_store_insert(st.actions->store, worker_snapshot));
        }
        const size_t from = st.journal.size();

        auto r = engine_dispatch(st, EngineCommand::fix_tweakpack());
        if (c.failure) {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().starts_with(*c.failure)) << r.error();
        } else {
            EXPECT_TRUE(r) << r.error();
        }
        // The batch: one apply, whether or not the engine is elevated.
        ASSERT_EQ(w.elevated.batches.size(), 1u);
        const ElevatedBatch& b = w.elevated.batches[0];
        // Written as a number, so a change of kElevatedProtocol fails here and has to be
        // deliberate.
        EXPECT_EQ(b.protocol, 2u);
        EXPECT_FALSE(b.dry_run);
        ASSERT_EQ(b.ops.size(), 1u);
        // The whole operation is compared. Its last field, 0, is the value the preview found, the
        // same as dry.before below.
        EXPECT_EQ(std::get<ElevatedApplyOp>(b.ops[0]),
                  (ElevatedApplyOp{std::string(kTweakpackAction), RegistryTarget{std::string(kMemoryManagementKey)},
                                   Json(nullptr), std::nullopt, std::string(kTweakpackItem), json::JsonBox(Json(0))}));

        // The entries come in a fixed order: the preview, the request, then the outcome. A
        // declined or failed run has the same three.
        ASSERT_EQ(st.journal.size(), from + 3);
        const JournalEntry& dry = st.journal.at(from);
        EXPECT_EQ(dry.event, "dry-run-item");
        EXPECT_TRUE(dry.dry_run);
        EXPECT_EQ(dry.message, "A-SEC-TWEAKPACK-REVERT simulada");
        EXPECT_EQ(dry.target, "registro " + std::string(kMemoryManagementKey));
        EXPECT_EQ(dry.before, Json(0));
        EXPECT_EQ(dry.after, Json(1));
        // What the batch asks, before it is sent.
        const JournalEntry& asked = st.journal.at(from + 1);
        EXPECT_EQ(asked.event, "elevated-request");
        EXPECT_EQ(asked.action, std::string(kTweakpackAction));
        EXPECT_EQ(asked.target, "registro " + std::string(kMemoryManagementKey));
        EXPECT_EQ(asked.before, Json(0));
        const JournalEntry& e = st.journal.at(from + 2);
        EXPECT_EQ(e.event, "apply");
        EXPECT_EQ(e.ok, c.entry_ok);
        EXPECT_EQ(e.item, "finding:R-SEC-TWEAKPACK");
        EXPECT_FALSE(e.profile);
        EXPECT_TRUE(e.message.starts_with(c.entry_message)) << e.message;
        // Holds for the "not stored" row alone, where the entry and the reply are the same text,
        // ending in the advice to note the values from the log. In the other failing rows the
        // entry has an "[admin] " prefix that the reply lacks.
        if (c.failure && !c.error && !e.ok && c.already_stored) {
            EXPECT_EQ(e.message, r.error());
            EXPECT_TRUE(e.message.ends_with(" — anote os valores do log"));
        }
        EXPECT_EQ(e.before.has_value(), c.stored);
        if (c.stored) {
            // The outcome entry takes its earlier value from the worker's snapshot, not the 0 seen
            // by the preview.
            EXPECT_EQ(**e.before, *worker_snapshot.state);
        }
        EXPECT_EQ(st.actions->store.items().size(), c.stored ? 1u : 0u);
    }
}

TEST(FixTweakpack, AtTheWindowsDefaultNoPromptIsShown) {
    zt::testing::TempMachine m;
    FixWorld w;
    EngineState st = fix_state(w);
    // 1 is the value the fix would write (dry.after in the table test), so the preview finds
    // nothing to change and the command ends before a batch is sent.
    w.world->values[kMmTarget] = 1;
    const size_t from = st.journal.size();
    auto r = engine_dispatch(st, EngineCommand::fix_tweakpack());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Memory Management já está no padrão do Windows");
    ASSERT_EQ(st.journal.size(), from + 1);
    EXPECT_EQ(st.journal.at(from).event, "dry-run-item");
    EXPECT_TRUE(w.elevated.batches.empty());

    // A failing preview fails with its text and journals nothing.
    w.world->fail.insert("capture");
    r = engine_dispatch(st, EngineCommand::fix_tweakpack());
    EXPECT_EQ(r.error(), "captura: leitura negada");
    // Still the single entry from the first command.
    EXPECT_EQ(st.journal.size(), from + 1);
}

TEST(Fixes, UndoRevertsOnlyTheFixAndThenHasNothingLeft) {
    zt::testing::TempMachine m;
    FixWorld w;
    EngineState st = fix_state(w);
    // Stored by hand as a fix already made, from 0 to 1. No batch is needed to apply it, so
    // batches stays empty until the undo sends one.
    Snapshot mm;
    mm.action_id = std::string(kTweakpackAction);
    mm.target = RegistryTarget{std::string(kMemoryManagementKey)};
    mm.state = 0;
    mm.applied = 1;
    mm.admin_tag = testing::kWorkerTag;
    w.world->values[target_key(mm.target)] = 1;  // the fix is in force
    ASSERT_TRUE(snapshot_store_insert(st.actions->store, mm));
    // Gives the store a second change, so the undo below has to pick the right one. The scripted
    // value goes from 0 to 1.
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::fix_parking(false)));
    ASSERT_EQ(w.world->values["power:active"], 1);
    const size_t from = st.journal.size();

    ASSERT_TRUE(engine_dispatch(st, EngineCommand::undo_parking()));
    EXPECT_EQ(w.world->values["power:active"], 0);
    ASSERT_EQ(st.journal.size(), from + 1);
    EXPECT_EQ(st.journal.at(from).message,
              "revertido (desfazer correção de estacionamento de núcleos (pedido explícito))");
    // An empty list shows that undoing the parking fix did not also send the Memory Management
    // undo to the worker.
    EXPECT_TRUE(w.elevated.batches.empty());

    // The engine is not elevated: the Memory Management undo goes to the worker.
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::undo_tweakpack()));
    ASSERT_EQ(w.elevated.batches.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ElevatedRevertOp>(w.elevated.batches[0].ops.at(0)));
    EXPECT_EQ(st.journal.at(st.journal.size() - 1).message,
              "[admin] revertido (desfazer correção de Memory Management (pedido explícito))");
    EXPECT_TRUE(st.actions->store.items().empty());

    // Both undos removed their snapshots from the store, so a repeat finds nothing, answers with
    // its own text and leaves the journal as it was.
    const size_t after = st.journal.size();
    EXPECT_EQ(engine_dispatch(st, EngineCommand::undo_parking()).error(),
              "nenhuma correção de estacionamento de núcleos para desfazer");
    EXPECT_EQ(engine_dispatch(st, EngineCommand::undo_tweakpack()).error(),
              "nenhuma correção de Memory Management para desfazer");
    EXPECT_EQ(st.journal.size(), after);
}

TEST(Fixes, WithoutActionsEveryCommandRefuses) {
    zt::testing::TempMachine m;
    FixWorld w;
    EngineState st = fix_state(w);
    // The snapshot store is part of actions and goes with it. The fixes then report that actions
    // are unavailable, while the undos answer as they do when there is no fix to undo.
    st.actions.reset();
    const size_t from = st.journal.size();
    struct Case {
        EngineCommand cmd;
        std::string_view error;
    } cases[] = {
        {EngineCommand::fix_tweakpack(), kActionsUnavailable},
        {EngineCommand::fix_parking(true), kActionsUnavailable},
        {EngineCommand::undo_tweakpack(), kNoTweakpackFix},
        {EngineCommand::undo_parking(), kNoParkingFix},
    };
    for (const auto& c : cases) EXPECT_EQ(engine_dispatch(st, c.cmd).error(), c.error);
    // Unlike a fix refused by its action, which journals an entry, these refusals leave no trace
    // in the journal.
    EXPECT_EQ(st.journal.size(), from);
    EXPECT_TRUE(w.elevated.batches.empty());
}

}  // namespace
}  // namespace zt::opt
