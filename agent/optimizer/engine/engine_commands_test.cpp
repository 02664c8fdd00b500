/*
 * Checks engine_dispatch directly on an EngineState, without the engine thread or its channel.
 * Each test builds a TempMachine first, then a started state, sends commands and reads the result
 * back from the state, the journal and, for one test, the view. Some set state members by hand,
 * such as active_profile, to reach a condition without running the command that normally leads
 * there. The last test records snapshots in a scripted world and follows a close through reverts,
 * journal and store.
 */
#include "agent/optimizer/engine/engine_commands.h"

#include <gtest/gtest.h>

#include "agent/optimizer/engine/engine_test_util.h"
#include "agent/profiles/builtin.h"
#include "platform/fs.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using testing::scripted_meta;
using testing::scripted_options;
using testing::ScriptWorld;
using testing::start_state;

constexpr std::string_view kCompetitivoLabel = "modelo embutido: Competitivo (profiles/competitivo.toml)";

// Returns the full path, which is also the label that a load from file leaves in profiles_source.
std::string write_doc(const std::string& name, const std::string& text) {
    const std::string path = "C:\\Users\\Gamer\\Documents\\" + name;
    EXPECT_TRUE(fs::create_dirs("C:\\Users\\Gamer\\Documents"));
    EXPECT_TRUE(fs::write_file(path, text));
    return path;
}

// Well formed, but its one rule has the category "foreground", which loading from a file refuses;
// this reaches the refusal after a successful read.
const std::string kForeground = R"(schema = "pravik.profiles/2"
[[profiles]]
id = "meu"
name = "Meu"
[[profiles.rules]]
id = "jogo"
category = "foreground"
match = { image = ["game.exe"] }
priority = "high"
)";

// The journal must not be empty: with size 0 the index would wrap round to the largest size_t.
const JournalEntry& newest(const EngineState& st) { return st.journal.at(st.journal.size() - 1); }

TEST(EngineCommands, LoadingIsRefusedWhileAProfileIsActive) {
    zt::testing::TempMachine machine;
    EngineState st = start_state();
    // Set directly, since the refusal depends on nothing but an active profile being present.
    st.active_profile = profiles::resolve_profile(*st.profiles, "competitivo").value();
    // A valid document, so that a refusal can come from the active profile alone.
    const std::string path = write_doc("p.toml", std::string(profiles::find_builtin_profile("dia-a-dia")->text));
    const size_t entries = st.journal.size();
    for (const auto& cmd : {EngineCommand::load_file(path), EngineCommand::load_builtin("dia-a-dia")}) {
        auto r = engine_dispatch(st, cmd);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "feche o perfil ativo antes de trocar o arquivo de perfis");
    }
    EXPECT_EQ(st.profiles_source, kCompetitivoLabel);
    EXPECT_FALSE(st.load_error);
    // The refusal happens before installation, so not even a failed load is journaled.
    EXPECT_EQ(st.journal.size(), entries);
}

TEST(EngineCommands, AFailedLoadKeepsTheOldDocumentUntilAGoodOne) {
    zt::testing::TempMachine machine;
    EngineState st = start_state();
    // This and the item state below serve as markers: a failed load must leave both, a good one
    // must clear both.
    st.viewed_profile = profiles::resolve_profile(*st.profiles, "competitivo").value();
    st.item_states.push_back(ItemState{.key = "power|A-PWR-PLAN"});

    // One failure for each stage: a document that is read but refused, one that does not parse,
    // and a path that does not exist. The errors are compared by their beginning, as the rest
    // depends on the parser or the system.
    struct Case {
        std::string path;
        std::string error;
    } failures[] = {
        {write_doc("fg.toml", kForeground), "arquivo recusado: "},
        {write_doc("bad.json", "{\"schema\": 1,"), "JSON inválido: "},
        {"C:\\Users\\Gamer\\Documents\\nada.toml", "ler C:\\Users\\Gamer\\Documents\\nada.toml: "},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.path);
        auto r = engine_dispatch(st, EngineCommand::load_file(c.path));
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        // The same sentence reaches the caller and stays in the state, where the view picks it up.
        EXPECT_EQ(st.load_error, r.error());
        // The source label must keep naming the document in use, not the file that failed; the
        // failed path appears in the journal message instead.
        EXPECT_EQ(st.profiles_source, kCompetitivoLabel);
        ASSERT_TRUE(st.profiles);
        EXPECT_EQ(st.profiles->profiles.at(0).id, "competitivo");
        EXPECT_TRUE(st.viewed_profile);
        EXPECT_EQ(st.item_states.size(), 1u);
        EXPECT_EQ(newest(st).event, "profiles-loaded");
        EXPECT_FALSE(newest(st).ok);
        EXPECT_EQ(newest(st).message, c.path + ": " + r.error());
        auto view = build_view(st);
        EXPECT_EQ(view.load_error, r.error());
        // The view shows the error next to the old document's single profile, so the user can go
        // on working with it.
        EXPECT_EQ(view.profiles.size(), 1u);
    }

    const std::string good = write_doc("dia.toml", std::string(profiles::find_builtin_profile("dia-a-dia")->text));
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::load_file(good)));
    // A good load clears the error left by the last of the three failures.
    EXPECT_FALSE(st.load_error);
    EXPECT_EQ(st.profiles_source, good);
    EXPECT_FALSE(st.viewed_profile);
    EXPECT_TRUE(st.item_states.empty());
    EXPECT_EQ(st.profiles->profiles.at(0).id, "dia-a-dia");
    EXPECT_TRUE(newest(st).ok);
    EXPECT_EQ(newest(st).message, good);
}

TEST(EngineCommands, BuiltinLoadsTwiceAndUnknownIdsFail) {
    zt::testing::TempMachine machine;
    EngineState st = start_state();
    const size_t before = st.journal.size();
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::load_builtin("competitivo")));
    ASSERT_TRUE(engine_dispatch(st, EngineCommand::load_builtin("competitivo")));
    // Loading the document already in use is not skipped: each load adds its own entry, with the
    // same message.
    ASSERT_EQ(st.journal.size(), before + 2);
    EXPECT_EQ(st.journal.at(before).message, st.journal.at(before + 1).message);

    // Ids are case-sensitive: "competitivo" loads while "Competitivo" does not exist. The label in
    // the journal repeats the id as it was asked for.
    auto r = engine_dispatch(st, EngineCommand::load_builtin("Competitivo"));
    EXPECT_EQ(r.error(), "modelo embutido inexistente: Competitivo");
    EXPECT_EQ(newest(st).message, "modelo embutido: Competitivo (profiles/Competitivo.toml): "
                                  "modelo embutido inexistente: Competitivo");
    EXPECT_EQ(st.profiles_source, kCompetitivoLabel);
}

TEST(EngineCommands, EveryTagDispatches) {
    zt::testing::TempMachine machine;
    EngineState st = start_state();
    // Every command but Deactivate without its handler.
    for (size_t i = 0; i < kEngineCommandCount; ++i)
        if (i != static_cast<size_t>(EngineCommandTag::Deactivate)) st.hooks.handlers[i] = nullptr;
    // Covers the tags apart from the two loads, which the tests above handle. The last case uses
    // 17, one past the highest valid tag, as there are 17 commands numbered from 0; it must get
    // the unknown-command sentence, not a lookup outside the table.
    struct Case {
        EngineCommand cmd;
        const char* error;  // null: success
    } cases[] = {
        {EngineCommand::state(), nullptr},
        {EngineCommand::shutdown(), nullptr},
        {EngineCommand::deactivate(), nullptr},
        {EngineCommand::simulate("competitivo"), "simular perfil ainda não está disponível nesta versão"},
        {EngineCommand::activate("competitivo"), "ativar perfil ainda não está disponível nesta versão"},
        {EngineCommand::toggle("k", true), "ligar ou desligar item ainda não está disponível nesta versão"},
        {EngineCommand::revert_all(), "Reverter tudo ainda não está disponível nesta versão"},
        {EngineCommand::purge_quarantine(), "esvaziar a quarentena ainda não está disponível nesta versão"},
        {EngineCommand::fix_tweakpack(), "corrigir Memory Management ainda não está disponível nesta versão"},
        {EngineCommand::undo_tweakpack(),
         "desfazer correção de Memory Management ainda não está disponível nesta versão"},
        {EngineCommand::fix_parking(true), "corrigir estacionamento de núcleos ainda não está disponível nesta versão"},
        {EngineCommand::undo_parking(),
         "desfazer correção de estacionamento de núcleos ainda não está disponível nesta versão"},
        {EngineCommand::descartar_registro(3), "descartar registro ainda não está disponível nesta versão"},
        {EngineCommand::perfil_ativo(), nullptr},
        {EngineCommand::desligar_itens({"k"}), "desligar itens ainda não está disponível nesta versão"},
        {EngineCommand{static_cast<EngineCommandTag>(17), 0, {}}, "comando desconhecido do otimizador: 17"},
    };
    const size_t entries = st.journal.size();
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.cmd.tag));
        auto r = engine_dispatch(st, c.cmd);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        } else {
            EXPECT_TRUE(r);
        }
    }
    EXPECT_EQ(st.journal.size(), entries);  // nothing active: Deactivate journals nothing
    // Deactivate does run its real handler here; with no profile active it succeeds and leaves the
    // watcher inactive.
    EXPECT_EQ(st.watcher_label, "inativo");

    // A handler plugged into the table answers in place of the stand-in.
    st.hooks.handlers[static_cast<size_t>(EngineCommandTag::RevertAll)] = [](EngineState& s, const EngineCommand&) {
        s.warnings.clear();
        return Status{};
    };
    EXPECT_TRUE(engine_dispatch(st, EngineCommand::revert_all()));
}

TEST(EngineCommands, ActionsUnavailableSentence) {
    zt::testing::TempMachine machine;
    EngineState st = start_state();
    ASSERT_TRUE(engine_actions(st));
    // The handlers themselves are untouched; losing the action context alone must give the
    // sentence.
    st.actions.reset();
    EXPECT_EQ(engine_actions(st).error(), "motor de ações indisponível (ver avisos)");
}

TEST(EngineCommands, ClosingRevertsTheProfilesRevertOnCloseChanges) {
    zt::testing::TempMachine machine;
    auto world = std::make_shared<ScriptWorld>();
    EngineState st = start_state(scripted_options(world, {scripted_meta("T-A"), scripted_meta("T-KEEP", std::nullopt, 0, 1, false)}));
    ASSERT_TRUE(st.actions);
    // Stores a snapshot whose original state is 1 and applied value 2, and puts 2 in the scripted
    // world, so the target still holds what was applied when the close looks at it. T-A alone is
    // marked to be reverted on close.
    auto record = [&](std::string action, std::string svc, std::optional<std::string> profile) {
        Snapshot s;
        s.action_id = std::move(action);
        s.target = ServiceTarget{std::move(svc)};
        s.state = 1;
        s.applied = 2;
        s.revert_on_close = s.action_id == "T-A";
        s.profile = std::move(profile);
        world->values[target_key(s.target)] = 2;
        return snapshot_store_insert(st.actions->store, std::move(s)).value();
    };
    record("T-A", "mine-old", "competitivo");  // an earlier run of the same profile
    // Of the five records two qualify, "mine-old" and "mine". "other" belongs to another profile,
    // "kept" is not marked for reverting on close, and "none" has no profile.
    record("T-A", "other", "dia-a-dia");
    record("T-KEEP", "kept", "competitivo");
    record("T-A", "mine", "competitivo");
    record("T-A", "none", std::nullopt);
    std::vector<std::vector<std::string>> images;
    // Collects each list handed over, so that both the number of calls and their contents can be
    // compared.
    st.profile_images = [&](std::vector<std::string> names) { images.push_back(std::move(names)); };
    st.active_profile = profiles::resolve_profile(*st.profiles, "competitivo").value();
    // This deadline and the switched-off item stand for leftovers of an active profile that the
    // close has to clear.
    st.poll_deadline = clk::mono();
    st.switched_off = {"k"};

    ASSERT_TRUE(engine_dispatch(st, EngineCommand::deactivate()));
    EXPECT_FALSE(st.active_profile);
    EXPECT_FALSE(st.poll_deadline);
    EXPECT_TRUE(st.switched_off.empty());
    // One call with an empty list: after the close no image belongs to a profile any more.
    EXPECT_EQ(images, (std::vector<std::vector<std::string>>{{}}));
    // Newest first: "mine" was recorded after "mine-old" and is undone before it, so that stacked
    // changes unwind in reverse.
    EXPECT_EQ(world->calls, (std::vector<std::string>{"revert T-A svc:mine", "revert T-A svc:mine-old"}));
    std::vector<std::string> lines;
    // The last three entries are the two reverts followed by the close itself, so the profile is
    // journaled as closed after its changes are undone.
    for (size_t i = st.journal.size() - 3; i < st.journal.size(); ++i)
        lines.push_back(st.journal.at(i).event + " " + st.journal.at(i).message);
    EXPECT_EQ(lines, (std::vector<std::string>{"revert revertido (perfil fechado: fechado pelo usuário)",
                                               "revert revertido (perfil fechado: fechado pelo usuário)",
                                               "profile-deactivate perfil Competitivo fechado (fechado pelo usuário)"}));
    // Five records less the two reverted; a reverted snapshot leaves the store, the others stay
    // for later.
    EXPECT_EQ(st.actions->store.items().size(), 3u);
}

}  // namespace
}  // namespace zt::opt
