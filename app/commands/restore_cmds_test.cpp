// Restore defaults end to end on the simulated machine: the page's commands on the program's core,
// the machine part written by a real elevated copy of the program ("zantor --zt-padrao ...")
// through the prompt, the user part by the core itself, and the undo putting every value back.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/testing/app_test_util.h"
#include "app/commands/core.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

using app::testing::call;
using app::testing::ProgramAsElevatedCopy;
using json::Json;
using reg::Hive;


constexpr const char* kPadrao = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\padrao";

// A machine a tweak pack went over: a service disabled, policies and values changed.
void tweak() {
    const auto set = [](Hive h, const char* key, const char* name, const reg::Value& v) {
        ASSERT_TRUE(reg::create_key(h, key));
        ASSERT_TRUE(reg::set_value(h, key, name, v));
    };
    set(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\PriorityControl", "Win32PrioritySeparation",
        reg::Value::dword(26));
    set(Hive::LocalMachine, "SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU", "NoAutoUpdate",
        reg::Value::dword(1));
    set(Hive::CurrentUser, "Software\\Microsoft\\GameBar", "AutoGameModeEnabled", reg::Value::dword(0));
    sim::with_state([](Json& s, bool& changed) {
        s["services"]["wuauserv"]["startType"] = 4;
        changed = true;
    });
}

// What restore defaults may change: the registry and the services.
Json settings() {
    Json s = sim::read_state();
    return Json{{"registry", s["registry"]}, {"services", s["services"]}};
}


std::vector<std::string> listed(host::App& app) {
    const host::Answer a = call(app, "alteracoes_listar");
    EXPECT_TRUE(a.ok) << a.body;
    std::vector<std::string> ids;
    for (const auto& e : Json::parse(a.body)) ids.push_back(e["id"].get<std::string>());
    return ids;
}

// On a standard account the prompt asks for an administrator's password, and the copy runs as
// that administrator, with its own profile folders.
void approved_by_another_account() {
    ASSERT_TRUE(fs::create_dirs("C:\\Users\\Admin\\AppData\\Local"));
    zt::testing::prompt_approved_by_another_account();
}

class PadraoContas : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Contas, PadraoContas, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OutraConta" : "MesmaConta"; });

TEST_P(PadraoContas, ApplyAndUndoLeaveTheMachineAsItWas) {
    zt::testing::TempMachine m;
    ProgramAsElevatedCopy program;
    if (GetParam()) approved_by_another_account();
    tweak();
    const Json before = settings();
    auto core = core_start();
    host::App& app = core->app();
    EXPECT_EQ(listed(app), (std::vector<std::string>{"servico-wuauserv", "update-politica", "prioridade", "modo-de-jogo"}));
    EXPECT_EQ(call(app, "padrao_estado").body, R"({"backupDe":null,"itens":[]})");

    const host::Answer on =
        call(app, "padrao_aplicar", {{"ids", {"servico-wuauserv", "prioridade", "modo-de-jogo", "update-politica"}}});
    ASSERT_TRUE(on.ok) << on.body;
    EXPECT_EQ(on.body, R"({"itens":[{"id":"servico-wuauserv","ok":true,"erro":null},{"id":"prioridade","ok":true,"erro":null},)"
                       R"({"id":"update-politica","ok":true,"erro":null},{"id":"modo-de-jogo","ok":true,"erro":null}],)"
                       R"("pontoRestauracao":true,"avisoPonto":null,"reiniciar":true})");
    EXPECT_EQ(zt::testing::elevation_prompts(), 1);
    EXPECT_TRUE(listed(app).empty());
    EXPECT_EQ(sim::read_state()["services"]["wuauserv"]["startType"], 3);
    EXPECT_EQ(sim::read_state()["systemRestore"]["points"][0]["ended"], true);
    const Json state = Json::parse(call(app, "padrao_estado").body);
    EXPECT_EQ(state["itens"], Json({"servico-wuauserv", "prioridade", "modo-de-jogo", "update-politica"}));
    // The page names the backup's items although none is in the change list any more.
    EXPECT_EQ(Json::parse(call(app, "padrao_titulos").body),
              (Json{{"servico-wuauserv", "Windows Update desligado"}, {"prioridade", "Prioridade do processador alterada"},
                    {"modo-de-jogo", "Modo de Jogo do Windows desligado"},
                    {"update-politica", "Atualizações automáticas bloqueadas por política"}}));

    const host::Answer off = call(app, "padrao_desfazer");
    ASSERT_TRUE(off.ok) << off.body;
    EXPECT_EQ(off.body, R"({"itens":[{"id":"servico-wuauserv","ok":true,"erro":null},{"id":"prioridade","ok":true,"erro":null},)"
                        R"({"id":"update-politica","ok":true,"erro":null},{"id":"modo-de-jogo","ok":true,"erro":null}],)"
                        R"("pontoRestauracao":null,"avisoPonto":null,"reiniciar":true})");
    EXPECT_EQ(zt::testing::elevation_prompts(), 2);
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(call(app, "padrao_estado").body, R"({"backupDe":null,"itens":[]})");
    EXPECT_EQ(call(app, "padrao_desfazer").body, "não há o que desfazer");
    core->shutdown();

    // Nothing of the two runs is left in the folder the user can write.
    EXPECT_TRUE(fs::list_dir("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev").value().empty());
}

// Another program of the user plants the backup in force: Defender off by policy, updates
// blocked, a service disabled. The undo the user approves writes none of it back.
TEST_P(PadraoContas, AForgedBackupChangesNothing) {
    zt::testing::TempMachine m;
    ProgramAsElevatedCopy program;
    if (GetParam()) approved_by_another_account();
    const Json before = settings();
    ASSERT_TRUE(fs::create_dirs(kPadrao));
    const std::string plantado = std::string(kPadrao) + "\\backup-99999999999999999999-000.json";
    const std::string forjado = R"({"quando":1,"itens":[
        {"id":"defender-politica","antes":[
          {"alvo":{"t":"reg","hkcu":false,"chave":"SOFTWARE\\Policies\\Microsoft\\Windows Defender","nome":"DisableAntiSpyware"},"valor":{"t":"dword","v":1}},
          {"alvo":{"t":"reg","hkcu":false,"chave":"SOFTWARE\\Policies\\Microsoft\\Windows Defender\\Real-Time Protection","nome":"DisableRealtimeMonitoring"},"valor":{"t":"dword","v":1}}]},
        {"id":"update-politica","antes":[
          {"alvo":{"t":"reg","hkcu":false,"chave":"SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU","nome":"NoAutoUpdate"},"valor":{"t":"dword","v":1}}]},
        {"id":"servico-wuauserv","antes":[{"alvo":{"t":"servico","nome":"wuauserv"},"valor":{"t":"inicio","v":4,"atrasado":false}}]}]})";
    ASSERT_TRUE(fs::write_file(plantado, forjado));
    auto core = core_start();
    host::App& app = core->app();
    EXPECT_EQ(Json::parse(call(app, "padrao_estado").body)["backupDe"], 1);
    // Without any seal: set aside at once, no prompt.
    host::Answer off = call(app, "padrao_desfazer");
    EXPECT_FALSE(off.ok);
    EXPECT_EQ(off.body, "a cópia de segurança em vigor nunca foi selada: a restauração que a fez parou antes de mudar "
                        "qualquer coisa (ou ela é de uma versão antiga) e foi posta de lado; nada foi alterado");
    EXPECT_EQ(zt::testing::elevation_prompts(), 0);
    EXPECT_EQ(call(app, "padrao_estado").body, R"({"backupDe":null,"itens":[]})");
    // With a seal made up: the elevated copy refuses it.
    ASSERT_TRUE(fs::write_file(plantado, forjado));
    ASSERT_TRUE(fs::write_file(std::string(kPadrao) + "\\backup-99999999999999999999-000.selo", std::string(64, '0')));
    off = call(app, "padrao_desfazer");
    EXPECT_FALSE(off.ok);
    EXPECT_EQ(off.body, "a cópia de segurança em vigor não tem o selo do Zantor (foi mexida, ou é de uma versão antiga) e "
                        "foi posta de lado; nada foi alterado");
    EXPECT_EQ(zt::testing::elevation_prompts(), 1);
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(call(app, "padrao_estado").body, R"({"backupDe":null,"itens":[]})");
    core->shutdown();
}

// The card says why the newest backup is not shown: one another program holds is in use (try
// again), one that does not read went aside while an older one is in force, and a readable one
// with no item is no card of its own. The undo then puts back what the backup in force holds.
TEST(PadraoEndToEnd, TheCardSaysWhyTheNewestBackupIsNotTheOneShown) {
    zt::testing::TempMachine m;
    ProgramAsElevatedCopy program;
    tweak();
    const Json before = settings();
    auto core = core_start();
    host::App& app = core->app();
    ASSERT_TRUE(call(app, "padrao_aplicar", {{"ids", {"modo-de-jogo"}}}).ok);
    const std::string feito = fs::list_dir(kPadrao).value().at(0).name;
    const Json em_vigor = Json::parse(call(app, "padrao_estado").body);
    EXPECT_EQ(em_vigor["itens"], Json({"modo-de-jogo"}));

    // Held by another program for a moment.
    sim::inject_failure("fs.read", 32, feito);
    Json estado = Json::parse(call(app, "padrao_estado").body);
    EXPECT_EQ(estado["backupDe"], nullptr);
    EXPECT_EQ(estado["aviso"], "a cópia de segurança mais nova (" + feito +
                                   ") está em uso por outro programa; tente de novo");
    EXPECT_EQ(call(app, "padrao_desfazer").body, estado["aviso"].get<std::string>());
    sim::clear_failures();
    EXPECT_EQ(call(app, "padrao_estado").body, em_vigor.dump());

    // A newer name that does not read, and a newer readable one with no item.
    const std::string estragado = std::string(kPadrao) + "\\backup-00000000009000000000-000.json";
    ASSERT_TRUE(fs::write_file(estragado, "{\"quando\": 9000000000, \"itens\": ["));
    ASSERT_TRUE(fs::write_file(std::string(kPadrao) + "\\backup-00000000009000000001-000.json",
                               R"({"quando": 9000000001, "itens": []})"));
    ASSERT_TRUE(call(app, "padrao_titulos").ok);  // the page asks for the titles first
    estado = Json::parse(call(app, "padrao_estado").body);
    EXPECT_EQ(estado["backupDe"], em_vigor["backupDe"]);
    EXPECT_EQ(estado["itens"], Json({"modo-de-jogo"}));
    EXPECT_EQ(estado["aviso"], "a cópia de segurança mais nova foi posta de lado: não pôde ser lida (ela ficou em " +
                                   std::string(kPadrao) +
                                   "\\backup-00000000009000000000-000.recusado); a que está aqui é a anterior");
    EXPECT_TRUE(fs::exists(std::string(kPadrao) + "\\backup-00000000009000000001-000.desfeito"));

    const host::Answer off = call(app, "padrao_desfazer");
    ASSERT_TRUE(off.ok) << off.body;
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(Json::parse(call(app, "padrao_estado").body)["aviso"],
              "a cópia de segurança mais nova foi posta de lado: não pôde ser lida; não há o que desfazer (ela ficou "
              "em " + std::string(kPadrao) + "\\backup-00000000009000000000-000.recusado)");
    core->shutdown();
}

TEST(PadraoEndToEnd, ADeclinedPromptChangesNothing) {
    zt::testing::TempMachine m;
    ProgramAsElevatedCopy program;
    tweak();
    sim::set_prompt_policy("decline");
    const Json before = settings();
    auto core = core_start();
    host::App& app = core->app();
    const host::Answer on = call(app, "padrao_aplicar", {{"ids", {"prioridade", "modo-de-jogo"}}});
    EXPECT_FALSE(on.ok);
    EXPECT_EQ(on.body, "O Windows não deu a permissão de administrador (você clicou em Não?). Nada foi alterado.");
    EXPECT_EQ(zt::testing::elevation_prompts(), 1);
    EXPECT_EQ(settings(), before);
    EXPECT_TRUE(fs::list_dir(kPadrao).value().empty());
    EXPECT_EQ(call(app, "padrao_estado").body, R"({"backupDe":null,"itens":[]})");
    // The host's own check of the argument.
    EXPECT_EQ(call(app, "padrao_aplicar", {{"ids", "mpo"}}).body,
              "invalid args `ids` for command `padrao_aplicar`: invalid type: string \"mpo\", expected a sequence");
    core->shutdown();
}

}  // namespace
}  // namespace zt::app
