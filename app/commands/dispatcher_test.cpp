#include "app/commands/dispatcher.h"
#include "tests/support/temp_machine.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <thread>

#include "app/testing/app_test_util.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

using testing::Call;
using testing::call;
using testing::make_app;

// The command table as the page knows it: name, kind (I inline, S synchronous, A asynchronous).
const std::vector<std::pair<std::string, char>> kExpected = {
    {"auto_get", 'S'}, {"auto_set", 'S'}, {"auto_modo", 'S'}, {"inicio_windows", 'S'},
    {"inicio_windows_definir", 'I'}, {"set_live_visible", 'S'}, {"set_poll_interval", 'I'}, {"get_poll_interval", 'I'},
    {"notas_guardadas", 'I'}, {"notas_guardar", 'I'}, {"salvar_arquivo", 'I'}, {"instalacao_estado", 'A'}, {"atualizacao_estado", 'I'}, {"atualizacao_verificar", 'A'},
    {"atualizacao_instalar", 'A'},
    {"opt_state", 'A'}, {"opt_load_file", 'A'}, {"opt_load_builtin", 'A'}, {"opt_simulate", 'A'},
    {"opt_activate", 'A'}, {"opt_deactivate", 'A'}, {"opt_toggle", 'A'}, {"opt_revert_all", 'A'},
    {"opt_purge_quarantine", 'A'}, {"opt_fix_tweakpack", 'A'}, {"opt_undo_tweakpack", 'A'},
    {"opt_fix_parking", 'A'}, {"opt_undo_parking", 'A'}, {"opt_descartar_registro", 'A'}, {"opt_desligar_itens", 'A'},
    {"turbo_on", 'A'}, {"limpeza_rodar", 'A'},
    {"get_setup", 'I'}, {"rescan_setup", 'A'}, {"silence_finding", 'A'}, {"diagnostico_texto", 'S'},
    {"export_report", 'A'}, {"memoria_status", 'S'}, {"memoria_pesados", 'A'}, {"memoria_fechar", 'A'},
    {"watch_only_get", 'S'}, {"watch_only_add", 'S'}, {"watch_only_remove", 'S'}, {"obs_status", 'A'},
    {"obs_save", 'A'}, {"obs_forget", 'A'}, {"painel_definir", 'S'}, {"painel_estado", 'I'}, {"painel_acesso", 'A'},
    {"rede_status", 'I'}, {"rede_carga", 'A'}, {"dns_medir", 'A'}, {"dns_aplicar", 'A'}, {"dns_repor", 'A'}, {"dns_esquecer", 'A'}, {"dpc_medir", 'A'},
    {"mouse_teste", 'A'}, {"monitor_hz_max", 'A'}, {"monitor_hz_voltar", 'A'}, {"monitor_hz_pendente", 'I'},
    {"gpu_jogo_definir", 'S'}, {"gpu_jogo_status", 'A'}, {"inicializacao_listar", 'A'},
    {"inicializacao_definir", 'A'}, {"sentinela_varrer", 'A'}, {"sentinela_encerrar", 'A'},
    {"sentinela_defender", 'A'}, {"padrao_estado", 'I'}, {"padrao_titulos", 'I'}, {"padrao_aplicar", 'A'}, {"padrao_desfazer", 'A'},
    {"alteracoes_listar", 'A'}, {"prova_run", 'A'}, {"prova_status", 'S'}, {"prova_info", 'S'},
    {"prova_cancel", 'S'}, {"prova_clear", 'S'}, {"prova_candidates", 'A'}, {"prova_grupo", 'A'},
    {"prova_grupo_sair", 'A'}, {"fps_aovivo_get", 'S'},
    {"fps_aovivo_definir", 'I'},
};

char kind_letter(CommandKind k) {
    switch (k) {
        case CommandKind::Inline: return 'I';
        case CommandKind::Synchronous: return 'S';
        case CommandKind::Asynchronous: return 'A';
    }
    return '?';
}

TEST(Dispatcher, TheTableHoldsTheSeventyTwoCommandsWithTheirKinds) {
    ASSERT_EQ(kExpected.size(), 82u);
    ASSERT_EQ(command_table().size(), 82u);
    std::set<std::string> seen;
    int inline_n = 0, sync_n = 0, async_n = 0;
    for (const auto& e : command_table()) {
        EXPECT_TRUE(seen.insert(std::string(e.name)).second) << e.name;
        EXPECT_GE(e.name.size(), 8u);
        EXPECT_LE(e.name.size(), 22u);
        inline_n += e.kind == CommandKind::Inline;
        sync_n += e.kind == CommandKind::Synchronous;
        async_n += e.kind == CommandKind::Asynchronous;
    }
    EXPECT_EQ(inline_n, 14);
    EXPECT_EQ(sync_n, 17);
    EXPECT_EQ(async_n, 51);
    for (const auto& [name, kind] : kExpected) {
        const CommandEntry* e = find_command(name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(kind_letter(e->kind), kind) << name;
    }
}

// Every name is handled and answered once; inline and synchronous commands answer on the
// calling thread before the dispatcher returns, asynchronous ones on another thread.
TEST(Dispatcher, EveryCommandIsHandledOnTheThreadItsKindSays) {
    zt::testing::TempMachine machine;  // the shell commands read the registry and the settings
    testing::FakeEngine engine;
    auto app = make_app(&engine.sender());
    for (const auto& [name, kind] : kExpected) {
        Call c;
        host::Invocation inv{name, json::Json::object(), c.resolver()};
        inv.app = app.get();
        ASSERT_TRUE(invoke_handler(inv)) << name;
        if (kind != 'A') {
            EXPECT_EQ(c.future.wait_for(std::chrono::seconds(0)), std::future_status::ready) << name;
        }
        const auto [answer, thread] = c.get();
        EXPECT_NE(answer.body, "Command " + name + " not found");
        if (kind == 'A') {
            EXPECT_NE(thread, std::this_thread::get_id()) << name;
        } else {
            EXPECT_EQ(thread, std::this_thread::get_id()) << name;
        }
    }
}

TEST(Dispatcher, NamesOutsideTheTableAreNotHandled) {
    auto app = make_app(nullptr);
    for (const std::string name : {"auto_ge", "opt_stat", "abcdefghijklmnopqrstuvw", "opt_purge_quarantine_x",
                                   "Auto_get", "OPT_STATE", "opt_state ", "", "nao_existe_cmd"}) {
        Call c;
        host::Invocation inv{name, json::Json::object(), c.resolver()};
        inv.app = app.get();
        EXPECT_FALSE(invoke_handler(inv)) << name;
        EXPECT_FALSE(inv.resolver.answered()) << name;  // left for the host
    }
    EXPECT_EQ(call(*app, "nao_existe_cmd").body, "Command nao_existe_cmd not found");
    EXPECT_EQ(call(*app, "auto_ge").body, "Command auto_ge not found");
}

TEST(Dispatcher, ArgumentErrorsAreTheHostTexts) {
    auto app = make_app(nullptr);
    struct Case {
        const char* command;
        json::Json args;
        const char* text;
    };
    const Case cases[] = {
        {"set_poll_interval", json::Json::object(),
         "invalid args `ms` for command `set_poll_interval`: command set_poll_interval missing required key ms"},
        {"set_live_visible", {{"visible", "sim"}},
         "invalid args `visible` for command `set_live_visible`: invalid type: string \"sim\", expected a boolean"},
        {"set_poll_interval", {{"ms", -1}},
         "invalid args `ms` for command `set_poll_interval`: invalid value: integer `-1`, expected u32"},
        {"set_poll_interval", {{"ms", 4294967296ULL}},
         "invalid args `ms` for command `set_poll_interval`: invalid value: integer `4294967296`, expected u32"},
        {"opt_fix_parking", {{"confirmHybrid", "true"}},
         "invalid args `confirmHybrid` for command `opt_fix_parking`: invalid type: string \"true\", expected a boolean"},
        {"opt_fix_parking", json::Json::object(),
         "invalid args `confirmHybrid` for command `opt_fix_parking`: command opt_fix_parking missing required key "
         "confirmHybrid"},
        {"opt_toggle", {{"key", "k"}},
         "invalid args `on` for command `opt_toggle`: command opt_toggle missing required key on"},
        {"salvar_arquivo", {{"bytes", json::Json::array()}},  // "path" is read first
         "invalid args `path` for command `salvar_arquivo`: command salvar_arquivo missing required key path"},
        {"salvar_arquivo", {{"path", "C:\\a.png"}, {"bytes", {137, 256}}},
         "invalid args `bytes` for command `salvar_arquivo`: invalid value: integer `256`, expected u8"},
        {"padrao_aplicar", {{"ids", "a"}},
         "invalid args `ids` for command `padrao_aplicar`: invalid type: string \"a\", expected a sequence"},
        {"padrao_aplicar", {{"ids", {"a", 1}}},
         "invalid args `ids` for command `padrao_aplicar`: invalid type: integer `1`, expected a string"},
        {"rede_status", {{"pid", "1"}},
         "invalid args `pid` for command `rede_status`: invalid type: string \"1\", expected u32"},
        {"turbo_on", {{"mode", nullptr}},
         "invalid args `mode` for command `turbo_on`: invalid type: null, expected a string"},
        {"inicializacao_definir", {{"nome", "x"}, {"origem", 3}, {"ligar", true}},
         "invalid args `origem` for command `inicializacao_definir`: invalid type: integer `3`, expected a string or a "
         "map"},
        {"opt_state", json::Json::array(), nullptr},  // reads no key: an odd argument value does not matter
    };
    for (const auto& c : cases) {
        const host::Answer a = call(*app, c.command, c.args);
        if (c.text) {
            EXPECT_FALSE(a.ok) << c.command;
            EXPECT_EQ(a.body, c.text);
        } else {
            EXPECT_EQ(a.body.find("invalid args"), std::string::npos) << a.body;
        }
    }
}

TEST(Dispatcher, ExtraKeysAreIgnoredAndAnOptionalNullIsAccepted) {
    zt::testing::TempMachine machine;  // the network monitor's thread measures on it
    testing::FakeEngine engine;
    auto app = make_app(&engine.sender());
    const host::Answer a = call(*app, "opt_state", {{"x", 1}, {"profile", {1, 2}}});
    EXPECT_TRUE(a.ok) << a.body;
    // The arguments were read: what answers is the command's body (pid 7 is not running).
    for (const json::Json& args : {json::Json{{"pid", nullptr}}, json::Json::object(), json::Json{{"pid", 42}, {"extra", true}}}) {
        const host::Answer st = call(*app, "rede_status", args);
        EXPECT_TRUE(st.ok) << st.body;
        EXPECT_EQ(st.body.rfind("{\"wifi\":", 0), 0u) << st.body;
    }
    EXPECT_EQ(call(*app, "sentinela_encerrar", {{"pid", 7}, {"nome", "x.exe"}, {"extra", {{"Run", "HKCU"}}}}).body,
              "o processo já fechou");
}

TEST(Dispatcher, AMissingStateGetsTheHostText) {
    host::App app;  // no state registered
    app.set_invoke_handler(invoke_handler);
    const std::pair<const char*, const char*> cases[] = {
        {"auto_get", "auto"}, {"set_poll_interval", "state"}, {"painel_estado", "p"},
        {"fps_aovivo_get", "f"}, {"rede_status", "rede"}, {"atualizacao_verificar", "estado"}, {"opt_state", "state"},
    };
    for (const auto& [command, field] : cases) {
        json::Json args = json::Json::object();
        if (std::string(command) == "set_poll_interval") args["ms"] = 1000;
        EXPECT_EQ(call(app, command, args).body,
                  fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
                              "this command",
                              field, command));
    }
}

TEST(Dispatcher, AnAsynchronousCallDroppedByAStoppedRuntimeStillAnswers) {
    auto app = make_app(nullptr);
    app->runtime().shutdown();
    EXPECT_EQ(call(*app, "limpeza_rodar").body, "a tarefa foi cancelada");
}

}  // namespace
}  // namespace zt::app
