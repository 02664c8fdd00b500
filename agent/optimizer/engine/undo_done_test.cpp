// Records whose undo has nothing left to do are done without asking for administrator rights;
// a restore that keeps failing is told once and can be given up. Real actions on a simulated PC,
// a fake elevated runner.
#include <gtest/gtest.h>

#include "agent/optimizer/apply/revert.h"
#include "agent/optimizer/engine/engine_commands.h"
#include "agent/optimizer/engine/engine_test_util.h"
#include "agent/optimizer/ops/service_test_util.h"
#include "agent/optimizer/elevated/fake_runner_test_util.h"
#include "agent/optimizer/registry/builtin_actions.h"
#include "platform/mouse.h"
#include "platform/power.h"
#include "platform/simulated/machine.h"
#include "platform/fs.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using testing::FakeElevatedRunner;

constexpr const char* kOem = "VortexControlSvc";
constexpr const char* kCustom = "0123abcd-0000-1111-2222-333344445555";

struct Engine {
    zt::testing::TempMachine machine;
    FakeElevatedRunner runner;
    std::optional<EngineState> st{start()};

    EngineState start() {
        EngineOptions o;
        o.make_actions = action_registry;
        EngineState s = testing::start_state(std::move(o));
        s.hooks.run_elevated = runner.runner();
        return s;
    }
    uint64_t record(std::string action, Target target, Json state, bool elevated) {
        Snapshot s;
        s.action_id = std::move(action);
        s.target = std::move(target);
        s.captured_at_unix = 1700000000;
        s.state = std::move(state);
        s.applied = Json::object();
        s.revert_on_close = true;
        s.elevated = elevated;
        if (elevated) s.admin_tag = testing::kWorkerTag;  // the worker's record
        s.profile = "meu";
        return snapshot_store_insert(st->actions->store, s).value();
    }
    std::string last_revert_message() const {
        const auto entries = st->journal.newest(20);  // oldest first
        for (auto e = entries.rbegin(); e != entries.rend(); ++e)
            if (e->event == "revert") return e->message;
        return "(nenhum)";
    }
    size_t undo_warnings() const {
        return std::count_if(st->warnings.begin(), st->warnings.end(),
                             [](const std::string& w) { return w.starts_with("não consegui desfazer"); });
    }
};

const Json kOemWas = {{"delayed", true}, {"running", true}, {"startType", 2}};

TEST(UndoDone, NothingLeftToUndoNeedsNoAdministrator) {
    struct Case {
        const char* name;
        Json service;                // the service's fields now; null: uninstalled
        size_t batches;              // elevated batches sent by "Reverter tudo"
        const char* message;         // its "revert" journal entry
    } cases[] = {
        {"uninstalled since", nullptr, 0, "revertido (Reverter tudo)"},
        {"already as recorded", {{"startType", 2}, {"state", 4}, {"delayed", true}}, 0,
         "nada a desfazer: já estava como antes (Reverter tudo)"},
        {"still changed", {{"startType", 4}, {"state", 1}}, 1, "[admin] revertido (Reverter tudo)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e;
        e.record("A-SVC-OEM-DISABLE", ServiceTarget{kOem}, kOemWas, true);
        if (c.service.is_null()) {
            sim::with_state([](Json& s, bool& changed) {
                s["services"].erase(kOem);
                changed = true;
            });
        } else {
            testing::set_service(kOem, c.service);
        }
        ASSERT_TRUE(engine_dispatch(*e.st, EngineCommand::revert_all()));
        EXPECT_EQ(e.runner.batches.size(), c.batches);
        EXPECT_TRUE(e.st->actions->store.items().empty());
        EXPECT_EQ(e.last_revert_message(), c.message);
    }
}

TEST(UndoDone, APowerSchemeDeletedSinceLeavesNothingToUndo) {
    const std::pair<const char*, Json> cases[] = {
        {"A-PWR-LATENCY", {{"aspm", nullptr}, {"guid", kCustom}, {"usb", 1}}},
        // The plan that was active before the profile's: a custom one deleted since.
        {"A-PWR-PLAN", {{"guid", kCustom}}},
    };
    for (const auto& [action, state] : cases) {
        SCOPED_TRACE(action);
        Engine e;
        e.record(action, PowerSchemeTarget{}, state, false);
        ASSERT_TRUE(engine_dispatch(*e.st, EngineCommand::revert_all()));
        EXPECT_TRUE(e.st->actions->store.items().empty());
        EXPECT_EQ(e.last_revert_message(), "revertido (Reverter tudo)");
        EXPECT_EQ(e.undo_warnings(), 0u);
        // Nor does it come back at the next start.
        EXPECT_TRUE(e.start().actions->store.items().empty());
    }
}

// After an abrupt end the start says which records it ended without putting anything back (what
// they changed is gone, or already reads as before), apart from the changes it undid.
TEST(UndoDone, TheStartSaysWhichRecordsPutNothingBack) {
    Engine e;
    // The run that ended: a latency change on a custom scheme deleted since, two maker's services
    // (one uninstalled since, one already back as it was) and the mouse, still changed.
    e.record("A-PWR-LATENCY", PowerSchemeTarget{}, {{"aspm", nullptr}, {"guid", kCustom}, {"usb", 1}}, false);
    e.record("A-SVC-OEM-DISABLE", ServiceTarget{kOem}, kOemWas, true);
    sim::with_state([](Json& s, bool& changed) {
        s["services"].erase(kOem);
        changed = true;
    });
    e.record("A-SVC-OEM-DISABLE", ServiceTarget{"GameHelperSvc"}, kOemWas, true);
    testing::set_service("GameHelperSvc", {{"startType", 2}, {"state", 4}, {"delayed", true}});
    e.record("A-MOUSE-ACCEL-OFF", RegistryTarget{"HKCU\\Control Panel\\Mouse"}, {{"mouse", {6, 10, 1}}}, false);
    ASSERT_TRUE(mouse::set_params({0, 0, 0}, true, true));

    e.st.emplace(e.start());
    EXPECT_TRUE(e.st->actions->store.items().empty());
    EXPECT_EQ(mouse::get_params().value(), (mouse::Params{6, 10, 1}));
    EXPECT_EQ(e.runner.batches.size(), 0u);
    ASSERT_FALSE(e.st->warnings.empty());
    EXPECT_EQ(e.st->warnings.front(),
              "o Zantor fechou de repente com o Turbo ligado: 1 ajuste(s) foram desfeitos automaticamente; 3 "
              "registro(s) foram encerrados sem pôr nada de volta: \"Parar e desativar serviço OEM (temporário)\" em "
              "serviço GameHelperSvc (já estava como antes), \"Parar e desativar serviço OEM (temporário)\" em serviço "
              "VortexControlSvc (não existe mais), \"USB e PCIe sem economia de energia\" em plano de energia (não "
              "existe mais)");
}

// A restore that fails while the setting already reads as recorded has nothing left to do; one
// that fails otherwise keeps its record, is told once, and is listed for the page.
TEST(UndoDone, ADirectRestoreThatFails) {
    Engine e;
    const std::string balanced(power::guids::kBalanced);
    sim::inject_failure("power.write_ac_index", 5);
    e.record("A-PWR-LATENCY", PowerSchemeTarget{}, {{"aspm", 1}, {"guid", balanced}, {"usb", 1}}, false);
    ASSERT_TRUE(engine_dispatch(*e.st, EngineCommand::revert_all()));
    EXPECT_TRUE(e.st->actions->store.items().empty()) << "the fixture's values are the recorded ones";

    const uint64_t id = e.record("A-PWR-LATENCY", PowerSchemeTarget{}, {{"aspm", 2}, {"guid", balanced}, {"usb", 1}}, false);
    for (int attempt = 0; attempt < 3; ++attempt) ASSERT_TRUE(engine_dispatch(*e.st, EngineCommand::revert_all()));
    ASSERT_EQ(e.st->actions->store.items().size(), 1u);
    EXPECT_EQ(e.undo_warnings(), 1u);
    EXPECT_TRUE(e.last_revert_message().starts_with("falha ao reverter: rollback: PowerWriteACValueIndex(USB=1)"))
        << e.last_revert_message();
    const OptimizerView v = build_view(*e.st);
    ASSERT_EQ(v.falhas_ao_desfazer.size(), 1u);
    EXPECT_EQ(v.falhas_ao_desfazer[0].id, id);
    EXPECT_EQ(v.falhas_ao_desfazer[0].acao, "USB e PCIe sem economia de energia");
    EXPECT_EQ(v.falhas_ao_desfazer[0].alvo, "plano de energia");

    // Once it works again the record goes, and so does what was told about it.
    sim::clear_failures();
    ASSERT_TRUE(engine_dispatch(*e.st, EngineCommand::revert_all()));
    EXPECT_TRUE(e.st->actions->store.items().empty());
    EXPECT_EQ(e.undo_warnings(), 0u);
    EXPECT_TRUE(build_view(*e.st).falhas_ao_desfazer.empty());
}

TEST(UndoDone, GivingUpARecordThatKeepsFailing) {
    Engine e;
    testing::set_service(kOem, {{"startType", 4}, {"state", 1}});
    const uint64_t failing = e.record("A-SVC-OEM-DISABLE", ServiceTarget{kOem}, kOemWas, true);
    const uint64_t other = e.record("A-SVC-OEM-DISABLE", ServiceTarget{"GameHelperSvc"}, kOemWas, true);
    testing::set_service("GameHelperSvc", {{"startType", 4}, {"state", 1}});
    ElevatedBatchResult answer;
    answer.results.push_back({0, true, "revertido", {}, {}, {}, {}});
    answer.results.push_back({1, false, "rollback: StartServiceW: erro 1058", {}, {}, {}, {}});
    e.runner.result = answer;  // newest first: GameHelperSvc, then the OEM service
    ASSERT_TRUE(engine_dispatch(*e.st, EngineCommand::revert_all()));
    ASSERT_EQ(e.st->actions->store.items().size(), 1u);
    EXPECT_TRUE(e.st->actions->store.items().contains(failing));
    EXPECT_FALSE(e.st->actions->store.items().contains(other));
    EXPECT_EQ(e.undo_warnings(), 1u);
    EXPECT_NE(e.st->warnings.back().find("serviço VortexControlSvc: rollback: StartServiceW: erro 1058"),
              std::string::npos)
        << e.st->warnings.back();

    // A declined prompt is no failed restore: nothing more is told.
    e.runner.error = ElevatedError::declined();
    ASSERT_TRUE(engine_dispatch(*e.st, EngineCommand::revert_all()));
    EXPECT_EQ(e.undo_warnings(), 1u);
    EXPECT_EQ(build_view(*e.st).falhas_ao_desfazer.size(), 1u);

    EXPECT_EQ(engine_dispatch(*e.st, EngineCommand::descartar_registro(other)).error(), kNotAFailedRecord);

    // The program is closed and opened again: the note stays with the record, so the record can
    // be given up at once, without one more attempt (and its prompt).
    e.st.emplace(e.start());
    e.st->hooks.run_elevated = e.runner.runner();
    const size_t batches = e.runner.batches.size();
    const OptimizerView again = build_view(*e.st);
    ASSERT_EQ(again.falhas_ao_desfazer.size(), 1u);
    EXPECT_EQ(again.falhas_ao_desfazer[0].id, failing);
    EXPECT_EQ(again.falhas_ao_desfazer[0].motivo, "rollback: StartServiceW: erro 1058");
    EXPECT_EQ(e.undo_warnings(), 1u);
    ASSERT_TRUE(engine_dispatch(*e.st, EngineCommand::descartar_registro(failing)));
    EXPECT_EQ(e.runner.batches.size(), batches);
    EXPECT_TRUE(e.st->actions->store.items().empty());
    EXPECT_EQ(e.undo_warnings(), 0u);
    const auto last = e.st->journal.newest(1).at(0);
    EXPECT_EQ(last.event, "snapshot-discard");
    EXPECT_EQ(last.message, kRecordDiscarded);
    EXPECT_EQ(last.target, "serviço VortexControlSvc");
    EXPECT_EQ(testing::service_record(kOem)["startType"], 4);  // given up, not undone

    // Nothing is noted any more, at this start or the next.
    EXPECT_TRUE(e.start().actions->undo_failures.empty());

    e.st->actions.reset();
    EXPECT_EQ(engine_dispatch(*e.st, EngineCommand::descartar_registro(failing)).error(), kActionsUnavailable);
}

TEST(UndoDone, NotesFromAnEarlierRunAreReadWithCareAndOnlyForStoredRecords) {
    Engine e;
    const uint64_t kept = e.record("A-SVC-OEM-DISABLE", ServiceTarget{kOem}, kOemWas, true);
    const std::string path = undo_failures_path(e.st->actions->store);
    const std::string long_why(5000, 'x');
    const struct {
        const char* name;
        std::string text;
        size_t notes;
    } cases[] = {
        {"a note for a stored record, one for a record gone, and junk",
         R"({"falhas":[{"id":)" + std::to_string(kept) + R"(,"motivo":"recusado"},{"id":999,"motivo":"x"},)"
             R"({"id":"1","motivo":"x"},7]})",
         1},
        {"not JSON", "{\"falhas\":[", 0},
        {"deeply nested", std::string(100000, '[') + std::string(100000, ']'), 0},
        {"a long reason is cut", R"({"falhas":[{"id":)" + std::to_string(kept) + R"(,"motivo":")" + long_why + "\"}]}", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fs::write_file(path, c.text));
        e.st->actions->undo_failures.clear();
        std::vector<std::string> warnings;
        zt::testing::run_on_small_stack([&] { load_undo_failures(*e.st->actions, warnings); }, 256 * 1024);
        EXPECT_EQ(e.st->actions->undo_failures.size(), c.notes);
        EXPECT_EQ(warnings.size(), c.notes);
        if (c.notes) {
            EXPECT_LE(e.st->actions->undo_failures.at(kept).why.size(), 2000u);
        }
    }
}

}  // namespace
}  // namespace zt::opt
