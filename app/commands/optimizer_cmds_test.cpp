// The page's optimizer commands and the Turbo, against a scripted engine.
#include <gtest/gtest.h>

#include <thread>

#include "app/testing/app_test_util.h"
#include "app/commands/engine_client.h"

namespace zt::app {
namespace {

using testing::call;
using testing::FakeEngine;
using testing::make_app;
using Log = std::vector<std::string>;

// The one sentence every refused path gets, whatever the reason.
const std::string kBadPath = "selecione um arquivo .toml ou .json com caminho absoluto";

// A scripted engine and an app wired to its sender. The engine is declared first because make_app
// takes its sender, and so it also outlives the app. run clears the log before the call, so log()
// then holds what that one command sent, in order, as text such as "Activate competitivo". The
// engine's active profile and its script are not cleared: a test sets them before run.
struct Fixture {
    FakeEngine engine;
    std::unique_ptr<host::App> app = make_app(&engine.sender());
    host::Answer run(const std::string& name, json::Json args = json::Json::object()) {
        engine.clear_log();
        return call(*app, name, std::move(args));
    }
};

// Whitespace around the path is cut before the check, the Unicode spaces U+00A0, U+3000 and U+2003
// included. Beyond that an accepted path is sent as given, with its slashes and letter case kept,
// as "C:/perfis/a.Json" shows.
TEST(OptCommands, ProfilesFilePathTable) {
    Fixture f;
    // path as given -> path sent (none: refused with the sentence, nothing sent)
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"C:\\Perfis\\meu.toml", "C:\\Perfis\\meu.toml"},
        {"  C:\\Perfis\\Meu.TOML \t\n", "C:\\Perfis\\Meu.TOML"},
        {"\u00a0\u3000C:\\x\\a.json\u2003", "C:\\x\\a.json"},
        {"C:/perfis/a.Json", "C:/perfis/a.Json"},
        {"\\\\servidor\\perfis\\p.toml", "\\\\servidor\\perfis\\p.toml"},
        {"\\\\?\\C:\\perfis\\p.toml", "\\\\?\\C:\\perfis\\p.toml"},
        {"\\\\.\\D:\\p.json", "\\\\.\\D:\\p.json"},
        {"C:\\não\\existe.json", "C:\\não\\existe.json"},  // existence is the engine's business
        {"perfis\\a.toml", std::nullopt},                 // relative
        {"C:a.toml", std::nullopt},                       // drive without a separator
        {"\\a.toml", std::nullopt},                       // root without a drive
        {"C:\\perfis\\.toml", std::nullopt},              // the name is only the extension
        {"C:\\a.yaml", std::nullopt},
        {"C:\\a.tomll", std::nullopt},
        {"C:\\a.tom", std::nullopt},
        {"C:\\a.", std::nullopt},
        {"C:\\a", std::nullopt},
        {"C:\\perfis\\", std::nullopt},                   // ends in a separator
        {"C:\\perfis\\a.toml\\", std::nullopt},
        {"C:\\perfis\\a.toml\\..", std::nullopt},
        {"\\\\servidor\\p.toml", std::nullopt},           // a server and a share, no file
        {"\\\\.\\pipe\\perfis.toml", std::nullopt},       // device forms
        {"//./pipe/perfis.json", std::nullopt},
        {"\\\\.\\COM1.json", std::nullopt},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\p.toml", std::nullopt},
        {"\\\\?\\Volume{0b1e2f3a-0000-0000-0000-100000000000}\\p.toml", std::nullopt},
        {"\\\\?\\UNC\\servidor\\perfis\\p.toml", std::nullopt},
        {"\\\\?\\C:p.toml", std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
    };
    for (const auto& [given, sent] : cases) {
        const host::Answer a = f.run("opt_load_file", {{"path", given}});
        if (sent) {
            EXPECT_TRUE(a.ok) << given << ": " << a.body;
            EXPECT_EQ(f.engine.log(), Log{"LoadFile " + *sent}) << given;
        } else {
            EXPECT_EQ(a.body, kBadPath) << given;
            // The empty log shows the refusal came before anything reached the engine.
            EXPECT_TRUE(f.engine.log().empty()) << given;
        }
    }
}

TEST(OptCommands, ProfileIdsAreCheckedBeforeSending) {
    Fixture f;
    // The length limit sits between the two long ids: 64 letters pass and 65 do not. Capitals,
    // spaces, underscores, accented letters and path characters are refused.
    const std::pair<std::string, bool> ids[] = {
        {"competitivo", true}, {"jogo-live", true}, {"a", true}, {"x9-", true}, {std::string(64, 'a'), true},
        {"Competitivo", false}, {"", false}, {"jogo live", false}, {"jogo_live", false}, {std::string(65, 'a'), false},
        {"perfil\u00e9", false}, {"../x", false},
    };
    const std::pair<const char*, const char*> commands[] = {
        {"opt_activate", "profile"}, {"opt_simulate", "profile"}, {"opt_load_builtin", "id"}};
    // Each of the 12 ids goes through all three commands, 36 calls in total, so no command can
    // skip the check unnoticed.
    for (const auto& [cmd, key] : commands) {
        for (const auto& [id, ok] : ids) {
            const host::Answer a = f.run(cmd, {{key, id}});
            if (ok) {
                // The word the fake engine logs for the command. Whatever is neither activate nor
                // simulate is taken as LoadBuiltin, so a fourth command in the list needs a branch
                // of its own.
                const std::string tag = std::string(cmd) == "opt_activate"   ? "Activate"
                                        : std::string(cmd) == "opt_simulate" ? "Simulate"
                                                                             : "LoadBuiltin";
                EXPECT_EQ(f.engine.log(), Log{tag + " " + id}) << cmd << " " << id;
            } else {
                EXPECT_EQ(a.body, "id de perfil inválido") << cmd << " " << id;
                EXPECT_TRUE(f.engine.log().empty());
            }
        }
    }
}

TEST(OptCommands, EachCommandSendsItsEngineCommand) {
    Fixture f;
    // The second opt_descartar_registro row uses the largest 64-bit unsigned value, which would
    // not survive a pass through a signed integer or a double. The opt_toggle rows cover an empty
    // key, which is accepted, and one of exactly 512 bytes.
    const std::tuple<const char*, json::Json, Log> cases[] = {
        {"opt_state", json::Json::object(), {"State"}},
        {"opt_revert_all", json::Json::object(), {"RevertAll"}},
        {"opt_purge_quarantine", json::Json::object(), {"PurgeQuarantine"}},
        {"opt_fix_tweakpack", json::Json::object(), {"FixTweakpack"}},
        {"opt_undo_tweakpack", json::Json::object(), {"UndoTweakpack"}},
        {"opt_fix_parking", {{"confirmHybrid", true}}, {"FixParking on"}},
        {"opt_fix_parking", {{"confirmHybrid", false}}, {"FixParking off"}},
        {"opt_undo_parking", json::Json::object(), {"UndoParking"}},
        {"opt_descartar_registro", {{"id", 12}}, {"DescartarRegistro 12"}},
        {"opt_descartar_registro", {{"id", 18446744073709551615ull}}, {"DescartarRegistro 18446744073709551615"}},
        {"opt_toggle", {{"key", "proc|A|1"}, {"on", false}}, {"Toggle proc|A|1 off"}},
        {"opt_toggle", {{"key", "proc|A|1"}, {"on", true}}, {"Toggle proc|A|1 on"}},
        {"opt_toggle", {{"key", ""}, {"on", true}}, {"Toggle on"}},
        {"opt_toggle", {{"key", std::string(512, 'k')}, {"on", true}}, {"Toggle " + std::string(512, 'k') + " on"}},
    };
    for (const auto& [cmd, args, log] : cases) {
        const host::Answer a = f.run(cmd, args);
        EXPECT_TRUE(a.ok) << cmd << ": " << a.body;
        EXPECT_EQ(f.engine.log(), log) << cmd;
        // rfind from position 0 can match only at the very start of the body.
        EXPECT_EQ(a.body.rfind("{\"builtins\":", 0), 0u) << a.body;  // the view JSON
    }
    // One byte over the 512 accepted in the table.
    EXPECT_EQ(f.run("opt_toggle", {{"key", std::string(513, 'k')}, {"on", true}}).body, "chave inválida");
    // A group of items switched off in one request, one engine command.
    EXPECT_TRUE(f.run("opt_desligar_itens", {{"keys", {"proc|A|1", "proc|A|2"}}}).ok);
    EXPECT_EQ(f.engine.log(), Log{"DesligarItens proc|A|1 proc|A|2"});
    // The second group pairs a good key with one of 513 bytes: the bad one refuses both. The third
    // holds one key more than the 4096 allowed.
    const std::pair<json::Json, std::string> refused[] = {
        {json::Json::array(), "nenhum item escolhido"},
        {{"a", std::string(513, 'k')}, "chave inválida"},
        {std::vector<std::string>(4097, "k"), "itens demais de uma vez (no máximo 4096)"},
    };
    for (const auto& [keys, text] : refused) EXPECT_EQ(f.run("opt_desligar_itens", {{"keys", keys}}).body, text);
    EXPECT_TRUE(f.engine.log().empty());
    // Exactly 4096 keys still pass; the keys may repeat.
    EXPECT_TRUE(f.run("opt_desligar_itens", {{"keys", std::vector<std::string>(4096, "k")}}).ok);
    // A bare string where a list is expected fails when the arguments are read, before the
    // command's own checks, hence the "invalid args" wording.
    EXPECT_TRUE(f.run("opt_desligar_itens", {{"keys", "k"}}).body.starts_with("invalid args `keys`"));
    // Text, a negative number, a fraction and null: none is read as an unsigned id.
    for (const json::Json& id : {json::Json("7"), json::Json(-1), json::Json(1.5), json::Json(nullptr)})
        EXPECT_TRUE(f.run("opt_descartar_registro", {{"id", id}})
                        .body.starts_with("invalid args `id` for command `opt_descartar_registro`"))
            << id;
    EXPECT_TRUE(f.engine.log().empty());
}

// The command asks for the state first. With no profile active it stops there and still answers
// ok; with one active, Deactivate follows.
TEST(OptCommands, DeactivateSendsDeactivateOnlyWhenAProfileIsActive) {
    Fixture f;
    EXPECT_TRUE(f.run("opt_deactivate").ok);
    EXPECT_EQ(f.engine.log(), Log{"State"});
    f.engine.set_active("jogo-live");
    const host::Answer a = f.run("opt_deactivate");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(f.engine.log(), (Log{"State", "Deactivate"}));
    EXPECT_NE(a.body.find("\"activeProfile\":null"), std::string::npos);
}

TEST(OptCommands, TheEngineErrorIsTheAnswerUnchanged) {
    Fixture f;
    // Returning nullopt leaves the command to the fake engine's usual handling; returning a reply
    // puts that reply in its place.
    f.engine.script = [](const opt::EngineCommand& c) -> std::optional<opt::EngineReply> {
        if (c.tag == opt::EngineCommandTag::RevertAll) return opt::EngineReply(err("reverter tudo falhou: x"));
        return std::nullopt;
    };
    EXPECT_EQ(f.run("opt_revert_all").body, "reverter tudo falhou: x");
}

TEST(OptCommands, WithoutTheEngineTheStoredStartErrorAnswersAfterTheChecks) {
    auto app = make_app(nullptr);
    app->try_state<AppState>()->engine_error = "thread do otimizador: sem recursos";
    // Arguments that pass their command's own checks, so the answer can only come from the engine
    // being absent.
    const std::pair<const char*, json::Json> passing[] = {
        {"opt_state", json::Json::object()},
        {"opt_load_file", {{"path", "C:\\p.toml"}}},
        {"opt_activate", {{"profile", "competitivo"}}},
        {"opt_deactivate", json::Json::object()},
        {"opt_toggle", {{"key", "k"}, {"on", true}}},
        {"opt_fix_parking", {{"confirmHybrid", false}}},
        {"turbo_on", {{"mode", "jogo-live"}}},
    };
    for (const auto& [cmd, args] : passing) EXPECT_EQ(call(*app, cmd, args).body, "thread do otimizador: sem recursos") << cmd;
    // A command whose own check fails answers its own sentence first.
    EXPECT_EQ(call(*app, "opt_activate", {{"profile", "X"}}).body, "id de perfil inválido");
    EXPECT_EQ(call(*app, "opt_load_file", {{"path", "a.toml"}}).body, kBadPath);
    EXPECT_EQ(call(*app, "turbo_on", {{"mode", "pc-padrao"}}).body, "modo inválido");

    // With no stored start error the answer falls back to a general sentence.
    app->try_state<AppState>()->engine_error.reset();
    EXPECT_EQ(call(*app, "opt_state").body, "motor indisponível");
    EXPECT_EQ(call(*app, "turbo_on", {{"mode", "jogo-live"}}).body, "motor indisponível");
}

TEST(OptCommands, AnEngineThatIsGoneAnswersOtimizadorEncerrado) {
    opt::EngineSender orphan;
    {
        // The channel dies at the end of this block and its receiving end with it, while the copy
        // of the sender lives on. The app therefore has a sender, unlike in the test above, but a
        // request through it has nobody to answer it.
        auto ch = opt::engine_channel();
        orphan = ch.sender;
    }  // the receiving end is gone
    auto app = make_app(&orphan);
    EXPECT_EQ(call(*app, "opt_state").body, "otimizador encerrado");
    EXPECT_EQ(call(*app, "opt_deactivate").body, "otimizador encerrado");
}

TEST(OptCommands, BlockingWorkThatFailsOrNeverRunsIsReportedWithThePrefix) {
    Fixture f;
    testing::Call c1;
    // Calls optimizer_work directly, past the dispatcher, so the work can be made to throw. The
    // exception's text must follow the prefix in the answer.
    optimizer_work(AsyncCall(*f.app, "opt_state", c1.resolver()),
                   [](const opt::EngineSender&) -> opt::EngineReply { throw std::runtime_error("falha interna"); });
    EXPECT_EQ(c1.get().first.body, "otimizador: a tarefa falhou: falha interna");

    // Work handed over after the shutdown is not run, yet its call still gets an answer, so the
    // page is not left waiting.
    f.app->runtime().shutdown();
    testing::Call c2;
    optimizer_work(AsyncCall(*f.app, "opt_state", c2.resolver()),
                   [](const opt::EngineSender& s) { return opt::optimizer_request(s, opt::EngineCommand::state()); });
    EXPECT_EQ(c2.get().first.body, "otimizador: a tarefa foi cancelada");
}

TEST(OptCommands, CommandsSentTogetherEachGetTheirOwnAnswer) {
    Fixture f;
    // Each Call lives on the heap, so the growing vector does not move one whose answer is still
    // pending.
    std::vector<std::unique_ptr<testing::Call>> calls;
    for (int i = 0; i < 20; ++i) {
        calls.push_back(std::make_unique<testing::Call>());
        host::invoke(*f.app, host::Invocation{"opt_toggle", json::Json{{"key", "k" + std::to_string(i)}, {"on", true}},
                                               calls.back()->resolver()});
    }
    // Waits for all 20 answers first; only then is the engine's log complete enough to count.
    for (auto& c : calls) EXPECT_TRUE(c->get().first.ok);
    EXPECT_EQ(f.engine.log().size(), 20u);
}

// --- Turbo ---

TEST(Turbo, SwitchSequences) {
    // The profile active before the call, the mode asked for, and the engine commands expected in
    // order.
    struct Case {
        std::optional<std::string> active;
        const char* mode;
        Log sent;
    };
    // State comes first in every row. Asking for the mode already active sends nothing more. Any
    // other active profile, the user's own "minha-config" included, is deactivated before the new
    // one is loaded and activated.
    const Case cases[] = {
        {std::nullopt, "jogo-live", {"State", "LoadBuiltin jogo-live", "Activate jogo-live"}},
        {"jogo-live", "competitivo", {"State", "Deactivate", "LoadBuiltin competitivo", "Activate competitivo"}},
        {"dia-a-dia", "dia-a-dia", {"State"}},
        {"minha-config", "dia-a-dia", {"State", "Deactivate", "LoadBuiltin dia-a-dia", "Activate dia-a-dia"}},
    };
    for (const auto& c : cases) {
        // A new engine for each row, so the profile one row activates is not the starting point of
        // the next.
        Fixture f;
        f.engine.set_active(c.active);
        const host::Answer a = f.run("turbo_on", {{"mode", c.mode}});
        EXPECT_TRUE(a.ok) << a.body;
        EXPECT_EQ(f.engine.log(), c.sent) << c.mode;
        EXPECT_NE(a.body.find(std::string("\"activeProfile\":\"") + c.mode + "\""), std::string::npos) << a.body;
    }
}

TEST(Turbo, OnlyTheThreeModesAreAccepted) {
    Fixture f;
    // Near misses of the real modes: a capital, an underscore for the hyphen, a space before or
    // after. Unlike a file path, the mode is not trimmed.
    for (const char* mode : {"Competitivo", "jogo_live", "pc-padrao", "", " competitivo", "competitivo "}) {
        EXPECT_EQ(f.run("turbo_on", {{"mode", mode}}).body, "modo inválido") << mode;
        EXPECT_TRUE(f.engine.log().empty());
    }
    // A missing mode is refused when the arguments are read; the empty one above gets as far as
    // the command's own check.
    EXPECT_EQ(f.run("turbo_on").body, "invalid args `mode` for command `turbo_on`: command turbo_on missing required key mode");
    EXPECT_TRUE(f.engine.log().empty());
}

// From "jogo-live", State and Deactivate succeed and LoadBuiltin fails. Activate is then not sent,
// and the old profile is not put back: the engine ends with none active.
TEST(Turbo, AFailedStepLeavesEarlierStepsDoneAndAnswersItsError) {
    Fixture f;
    f.engine.set_active("jogo-live");
    f.engine.script = [](const opt::EngineCommand& c) -> std::optional<opt::EngineReply> {
        if (c.tag == opt::EngineCommandTag::LoadBuiltin) return opt::EngineReply(err("falhou ao carregar"));
        return std::nullopt;
    };
    EXPECT_EQ(f.run("turbo_on", {{"mode", "competitivo"}}).body, "falhou ao carregar");
    EXPECT_EQ(f.engine.log(), (Log{"State", "Deactivate", "LoadBuiltin competitivo"}));
    EXPECT_FALSE(f.engine.active().has_value());
}

TEST(Turbo, AnActivateThatLeavesTheModeOffStillAnswersTheView) {
    Fixture f;
    f.engine.script = [](const opt::EngineCommand& c) -> std::optional<opt::EngineReply> {
        // Only Activate is replaced, so State and LoadBuiltin go through as usual. Its reply is a
        // view with a load error and no active profile, not an engine error, and so the command
        // answers ok.
        if (c.tag != opt::EngineCommandTag::Activate) return std::nullopt;
        opt::OptimizerView v;
        v.load_error = "perfil sem regras";
        return opt::EngineReply(std::move(v));
    };
    const host::Answer a = f.run("turbo_on", {{"mode", "competitivo"}});
    EXPECT_TRUE(a.ok);
    EXPECT_NE(a.body.find("\"loadError\":\"perfil sem regras\""), std::string::npos) << a.body;
}

TEST(Turbo, TwoCallsAtOnceSwitchOneAfterTheOther) {
    // Which call goes first is up to the scheduler, so several rounds give both orders a chance to
    // appear.
    for (int round = 0; round < 5; ++round) {
        Fixture f;
        testing::Call a, b;
        host::invoke(*f.app, host::Invocation{"turbo_on", json::Json{{"mode", "competitivo"}}, a.resolver()});
        host::invoke(*f.app, host::Invocation{"turbo_on", json::Json{{"mode", "jogo-live"}}, b.resolver()});
        EXPECT_TRUE(a.get().first.ok);
        EXPECT_TRUE(b.get().first.ok);
        const Log log = f.engine.log();
        // Either order is right, but the two sequences must not mix: the second State comes after
        // the first Activate. That is why the second switch finds a profile active and sends
        // Deactivate.
        const Log first_c = {"State", "LoadBuiltin competitivo", "Activate competitivo",
                             "State", "Deactivate", "LoadBuiltin jogo-live", "Activate jogo-live"};
        const Log first_j = {"State", "LoadBuiltin jogo-live", "Activate jogo-live",
                             "State", "Deactivate", "LoadBuiltin competitivo", "Activate competitivo"};
        EXPECT_TRUE(log == first_c || log == first_j) << ::testing::PrintToString(log);
        // The mode that switched last is the one left active.
        EXPECT_EQ(f.engine.active(), log == first_c ? "jogo-live" : "competitivo");
    }
}

}  // namespace
}  // namespace zt::app
