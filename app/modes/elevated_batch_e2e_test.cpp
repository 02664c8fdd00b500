// End to end on the simulated machine: the program's core, not elevated, activates a user's
// profile whose stop_services names an OEM service; the prompt is accepted and a real child
// process of the program ("zantor --elevated-batch REQ RESP") disables the service; closing the
// profile, and "Reverter tudo" after a second activation, each prompt again and put it back; also
// when the prompt is approved by another administrator, whose copy has profile folders of its own,
// and with the profile's AppData moved to another disk through a junction.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "app/testing/app_test_util.h"
#include "app/commands/core.h"
#include "agent/optimizer/elevated/elevated_client.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/simulated/machine.h"
#include "tests/support/child_mode.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

using app::testing::call;
using app::testing::ProgramAsElevatedCopy;
using json::Json;

constexpr const char* kOem = "VortexControlSvc";


Json service() { return sim::read_state()["services"][kOem]; }

// Loads a user's profiles file whose profile "meu" stops the OEM service.
bool carregou_meu(host::App& app) {
    const std::string file = "C:\\Users\\Gamer\\perfis.toml";
    return fs::write_file(file, "schema = \"pravik.profiles/2\"\n"
                                "[[profiles]]\nid = \"meu\"\nname = \"Meu\"\n"
                                "stop_services = [\"VortexControlSvc\"]\n") &&
           call(app, "opt_load_file", {{"path", file}}).ok;
}
void carregar_meu(host::App& app) { ASSERT_TRUE(carregou_meu(app)); }

constexpr const char* kElevReal = "D:\\Perfis\\Gamer\\AppData\\Local\\Zantor\\elev";

// The profile's AppData moved to a second disk and left as a junction (a common tweak), the new
// folder the account's own.
void appdata_em_outro_disco(const zt::testing::TempMachine& m) {
    ASSERT_TRUE(fs::create_dirs("D:\\Perfis\\Gamer"));
    std::filesystem::rename(m.host("C:\\Users\\Gamer\\AppData"), m.host("D:\\Perfis\\Gamer") + "/AppData");
    std::filesystem::create_directory_symlink(m.host("D:\\Perfis\\Gamer\\AppData"),
                                              m.host("C:\\Users\\Gamer") + "/AppData");
    sim::with_state([](Json& s, bool& changed) {
        s["fileSecurity"]["D:\\Perfis\\Gamer"] = {
            {"owner", sim::kDefaultUserSid},
            {"dacl", Json::array({{{"sid", sim::kDefaultUserSid}, {"mask", 0x1F01FF}, {"flags", 3}}})}};
        changed = true;
    });
}


// The same account approves the prompt, or (a standard account) another administrator does.
class ElevatedEndToEnd : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Contas, ElevatedEndToEnd, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OutraConta" : "MesmaConta"; });

TEST_P(ElevatedEndToEnd, AnOemServiceStoppedByTheProgramsElevatedCopyAndPutBack) {
    zt::testing::TempMachine m;
    ProgramAsElevatedCopy program;
    if (GetParam()) zt::testing::prompt_approved_by_another_account();
    EXPECT_EQ(sim::prompt_policy(), "accept");
    auto core = core_start();
    host::App& app = core->app();
    ASSERT_NO_FATAL_FAILURE(carregar_meu(app));

    const host::Answer on = call(app, "opt_activate", {{"profile", "meu"}});
    ASSERT_TRUE(on.ok) << on.body;
    EXPECT_EQ(zt::testing::elevation_prompts(), 1);
    EXPECT_EQ(service()["startType"], 4);
    EXPECT_EQ(service()["state"], 1);
    EXPECT_NE(on.body.find("\"elevated\":false"), std::string::npos);
    EXPECT_NE(on.body.find("[admin] aplicado"), std::string::npos);

    const host::Answer off = call(app, "opt_deactivate");
    ASSERT_TRUE(off.ok) << off.body;
    EXPECT_EQ(zt::testing::elevation_prompts(), 2);
    EXPECT_EQ(service()["startType"], 2);
    EXPECT_EQ(service()["delayed"], true);
    EXPECT_EQ(service()["state"], 4);
    EXPECT_NE(off.body.find("\"pending\":[]"), std::string::npos) << off.body;

    ASSERT_TRUE(call(app, "opt_activate", {{"profile", "meu"}}).ok);
    EXPECT_EQ(service()["startType"], 4);
    EXPECT_EQ(zt::testing::elevation_prompts(), 3);
    const host::Answer all = call(app, "opt_revert_all");
    ASSERT_TRUE(all.ok) << all.body;
    EXPECT_EQ(zt::testing::elevation_prompts(), 4);
    EXPECT_EQ(service()["startType"], 2);
    EXPECT_EQ(service()["state"], 4);
    EXPECT_NE(all.body.find("[admin] revertido (Reverter tudo)"), std::string::npos);
    core->shutdown();

    // Nothing of the four batches is left in the folder the user can write, nor anything in the
    // other account's.
    auto left = fs::list_dir("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev");
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
    EXPECT_FALSE(fs::exists("C:\\Users\\Admin\\AppData\\Local\\Zantor"));
}

// The profile's AppData moved to a second disk and left as a junction (a common tweak): the copy
// is handed the folder where it really is, and the change and its undo go through.
TEST(ElevatedJuncao, AnAppDataMovedToAnotherDiskThroughAJunction) {
    zt::testing::TempMachine m;
    ProgramAsElevatedCopy program;
    ASSERT_NO_FATAL_FAILURE(appdata_em_outro_disco(m));
    auto core = core_start();
    host::App& app = core->app();
    ASSERT_NO_FATAL_FAILURE(carregar_meu(app));
    const host::Answer on = call(app, "opt_activate", {{"profile", "meu"}});
    ASSERT_TRUE(on.ok) << on.body;
    EXPECT_NE(on.body.find("[admin] aplicado"), std::string::npos) << on.body;
    EXPECT_EQ(service()["startType"], 4);
    const host::Answer off = call(app, "opt_deactivate");
    ASSERT_TRUE(off.ok) << off.body;
    EXPECT_EQ(service()["startType"], 2);
    EXPECT_EQ(zt::testing::elevation_prompts(), 2);
    core->shutdown();
    auto left = fs::list_dir(kElevReal);
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
}

// Restore defaults with AppData behind the junction: the backup the apply made is the one in
// force, and the page's undo puts every value back.
TEST(ElevatedJuncao, ARestoreIsUndoneFromThePage) {
    zt::testing::TempMachine m;
    ProgramAsElevatedCopy program;
    ASSERT_NO_FATAL_FAILURE(appdata_em_outro_disco(m));
    const char* prioridade = "SYSTEM\\CurrentControlSet\\Control\\PriorityControl";
    const char* jogo = "Software\\Microsoft\\GameBar";
    ASSERT_TRUE(reg::create_key(reg::Hive::LocalMachine, prioridade));
    ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, prioridade, "Win32PrioritySeparation", reg::Value::dword(26)));
    ASSERT_TRUE(reg::create_key(reg::Hive::CurrentUser, jogo));
    ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, jogo, "AutoGameModeEnabled", reg::Value::dword(0)));
    const Json before = sim::read_state()["registry"];
    auto core = core_start();
    host::App& app = core->app();

    const host::Answer on = call(app, "padrao_aplicar", {{"ids", {"prioridade", "modo-de-jogo"}}});
    ASSERT_TRUE(on.ok) << on.body;
    EXPECT_NE(sim::read_state()["registry"], before);
    const Json estado = Json::parse(call(app, "padrao_estado").body);
    EXPECT_NE(estado["backupDe"], nullptr);
    EXPECT_EQ(estado["itens"], Json({"prioridade", "modo-de-jogo"}));

    const host::Answer off = call(app, "padrao_desfazer");
    ASSERT_TRUE(off.ok) << off.body;
    EXPECT_EQ(off.body, R"({"itens":[{"id":"prioridade","ok":true,"erro":null},{"id":"modo-de-jogo","ok":true,"erro":null}],)"
                        R"("pontoRestauracao":null,"avisoPonto":null,"reiniciar":true})");
    EXPECT_EQ(zt::testing::elevation_prompts(), 2);
    EXPECT_EQ(sim::read_state()["registry"], before);
    EXPECT_EQ(call(app, "padrao_estado").body, R"({"backupDe":null,"itens":[]})");
    core->shutdown();
    EXPECT_TRUE(fs::list_dir(kElevReal).value().empty());
}

// A restore made, then AppData moved to a second disk by an administrator's tool that does not
// copy owners: the new folder belongs to Administrators, the account keeps full control. The
// restore made before the move is undone from the page, and so is a Turbo's administrator item.
TEST(ElevatedJuncao, AnAppDataMovedByAnAdministratorsToolKeepsEveryUndo) {
    zt::testing::TempMachine m;
    ProgramAsElevatedCopy program;
    const char* prioridade = "SYSTEM\\CurrentControlSet\\Control\\PriorityControl";
    ASSERT_TRUE(reg::create_key(reg::Hive::LocalMachine, prioridade));
    ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, prioridade, "Win32PrioritySeparation", reg::Value::dword(26)));
    const Json before = sim::read_state()["registry"];
    {
        auto core = core_start();
        ASSERT_TRUE(call(core->app(), "padrao_aplicar", {{"ids", {"prioridade"}}}).ok);
        core->shutdown();
    }
    ASSERT_NE(sim::read_state()["registry"], before);

    const std::string movido = "D:\\Movido\\AppData";
    ASSERT_TRUE(fs::create_dirs("D:\\Movido"));
    std::filesystem::rename(m.host("C:\\Users\\Gamer\\AppData"), m.host(movido));
    std::filesystem::create_directory_symlink(m.host(movido), m.host("C:\\Users\\Gamer") + "/AppData");
    sim::with_state([&](Json& s, bool& changed) {
        s["fileSecurity"][movido] = {
            {"owner", "S-1-5-32-544"},
            {"dacl", Json::array({{{"sid", "S-1-5-18"}, {"mask", 0x1F01FF}, {"flags", 3}},
                                  {{"sid", "S-1-5-32-544"}, {"mask", 0x1F01FF}, {"flags", 3}},
                                  {{"sid", sim::kDefaultUserSid}, {"mask", 0x1F01FF}, {"flags", 3}}})}};
        changed = true;
    });

    auto core = core_start();
    host::App& app = core->app();
    EXPECT_EQ(Json::parse(call(app, "instalacao_estado").body)["frase"], nullptr);
    const host::Answer off = call(app, "padrao_desfazer");
    ASSERT_TRUE(off.ok) << off.body;
    EXPECT_EQ(sim::read_state()["registry"], before);
    EXPECT_EQ(zt::testing::elevation_prompts(), 2);

    ASSERT_NO_FATAL_FAILURE(carregar_meu(app));
    ASSERT_TRUE(call(app, "opt_activate", {{"profile", "meu"}}).ok);
    EXPECT_EQ(service()["startType"], 4);
    const host::Answer all = call(app, "opt_revert_all");
    ASSERT_TRUE(all.ok) << all.body;
    EXPECT_EQ(service()["startType"], 2);
    EXPECT_EQ(service()["state"], 4);
    core->shutdown();
    EXPECT_TRUE(fs::list_dir(movido + "\\Local\\Zantor\\elev").value().empty());
}

// A copy of the program whose Turbo's administrator item has been applied by the batch worker,
// killed before it reads the worker's answer (and so before its engine stores the record).
int morto_antes_da_resposta(const std::vector<std::string>&) {
    ProgramAsElevatedCopy program;
    sim::set_call_hook([](std::string_view chamada, std::string_view caminho) {
        if (chamada == "fs.read" && caminho.find("\\resp-") != std::string_view::npos) ::raise(SIGKILL);
    });
    auto core = core_start();
    if (!carregou_meu(core->app())) return 3;
    (void)call(core->app(), "opt_activate", {{"profile", "meu"}});
    return 4;  // the answer was read: no kill came
}
ZT_CHILD_MODE("juncao-morto-antes-da-resposta", morto_antes_da_resposta);

// Runs that copy to its end: the service is stopped and disabled, its record in no store.
void programa_morto_antes_da_resposta() {
    // Started before the program stands for this executable: the child is this test program.
    auto child = shell::spawn_self({"--zt-child", "juncao-morto-antes-da-resposta"});
    ASSERT_TRUE(child);
    auto code = child->wait(std::chrono::seconds(240));
    ASSERT_TRUE(code && *code);
    ASSERT_EQ(**code, 0xC000013Au);  // killed
    ASSERT_EQ(service()["startType"], 4);
    ASSERT_EQ(service()["state"], 1);
}

// The program ends abruptly between the worker's answer and the engine's store, AppData behind
// the junction: the next start takes the record from the answer, and "Reverter tudo" puts the
// service back.
TEST(ElevatedJuncao, AKillBeforeTheAnswerIsStoredIsUndoneByTheNextStart) {
    zt::testing::TempMachine m;
    ASSERT_NO_FATAL_FAILURE(appdata_em_outro_disco(m));
    ASSERT_NO_FATAL_FAILURE(programa_morto_antes_da_resposta());
    EXPECT_EQ(zt::testing::elevation_prompts(), 1);

    ProgramAsElevatedCopy program;
    auto core = core_start();
    host::App& app = core->app();
    const host::Answer all = call(app, "opt_revert_all");
    ASSERT_TRUE(all.ok) << all.body;
    EXPECT_EQ(zt::testing::elevation_prompts(), 2);
    EXPECT_EQ(service()["startType"], 2);
    EXPECT_EQ(service()["delayed"], true);
    EXPECT_EQ(service()["state"], 4);
    EXPECT_NE(all.body.find("[admin] revertido (Reverter tudo)"), std::string::npos) << all.body;
    core->shutdown();
    EXPECT_TRUE(fs::list_dir(kElevReal).value().empty());
}

// The same kill, and at the next start another program holds the record of sent batches: the
// worker's answer cannot be matched for certain, so it is kept aside and said in words, its record
// stored; "Reverter tudo" puts the service back at once, and the record is left as it was.
TEST(ElevatedRecuperacao, ARecordOfSentBatchesHeldAtTheNextStartLosesNoAnswer) {
    zt::testing::TempMachine m;
    ASSERT_NO_FATAL_FAILURE(programa_morto_antes_da_resposta());
    const std::string sent = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state\\elev-enviados.json";
    const std::string record = fs::read_file(sent).value();

    ProgramAsElevatedCopy program;
    sim::inject_failure("fs.read", 32, "elev-enviados.json", 1);
    auto core = core_start();
    host::App& app = core->app();
    const std::string view = Json::parse(call(app, "opt_state").body).dump();
    EXPECT_NE(view.find("está aberto em outro programa"), std::string::npos) << view;
    EXPECT_NE(view.find("o serviço VortexControlSvc foi parado e desativado"), std::string::npos) << view;
    EXPECT_EQ(view.find("ficam guardados"), std::string::npos) << view;
    EXPECT_EQ(fs::read_file(sent).value_or(""), record);  // left as it was
    const host::Answer all = call(app, "opt_revert_all");
    ASSERT_TRUE(all.ok) << all.body;
    EXPECT_EQ(service()["startType"], 2);
    EXPECT_EQ(service()["delayed"], true);
    EXPECT_EQ(service()["state"], 4);
    EXPECT_NE(all.body.find("[admin] revertido (Reverter tudo)"), std::string::npos) << all.body;
    core->shutdown();
    EXPECT_TRUE(fs::list_dir("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev").value().empty());
    EXPECT_EQ(fs::list_dir("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state\\pedidos-guardados").value().size(), 2u);
}

// The same kill, and then the answer or the request left in a shape no start can read: the answer
// a folder, a link to nothing or a link to a whole copy of it, or the request a folder. Nothing is
// deleted unread and nothing waits for a start that could never read it: the other file names the
// service, its undo is stored, and both are kept aside at once. "Reverter tudo" puts the service
// back: through the worker with the answer's signed record, or, with only the request's "before"
// (unsigned), once the program is opened as administrator.
TEST(ElevatedRecuperacao, ALeftoverNoStartCanReadIsReadFromTheOtherFileAndUndone) {
    const std::string local = "C:\\Users\\Gamer\\AppData\\Local\\Zantor";
    struct Case {
        const char* name;
        bool answer_unread;  // else the request is the odd file
        std::function<void(const zt::testing::TempMachine&, const std::string& req, const std::string& resp)> spoil;
        const char* said;  // why the start could not check the batch
    } cases[] = {
        {"a resposta é uma pasta", true,
         [](const auto&, const std::string&, const std::string& resp) {
             ASSERT_TRUE(fs::remove_file(resp));
             ASSERT_TRUE(fs::create_dirs(resp));
         },
         "é uma pasta, não um arquivo"},
        {"a resposta é um atalho para nada", true,
         [](const auto& m, const std::string&, const std::string& resp) {
             ASSERT_TRUE(fs::remove_file(resp));
             std::filesystem::create_symlink("nada.json", m.host(resp));
         },
         "é um atalho, e o Zantor não lê o que um atalho aponta"},
        {"a resposta é um atalho para uma cópia inteira", true,
         [](const auto& m, const std::string&, const std::string& resp) {
             const std::string copia = "C:\\Users\\Gamer\\copia-da-resposta.json";
             ASSERT_TRUE(fs::rename(resp, copia));
             std::filesystem::create_symlink(m.host(copia), m.host(resp));
         },
         "é um atalho, e o Zantor não lê o que um atalho aponta"},
        {"o pedido é uma pasta", false,
         [](const auto&, const std::string& req, const std::string&) {
             ASSERT_TRUE(fs::remove_file(req));
             ASSERT_TRUE(fs::create_dirs(req));
         },
         "é uma pasta, não um arquivo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zt::testing::TempMachine m;
        ASSERT_NO_FATAL_FAILURE(programa_morto_antes_da_resposta());
        const auto left = fs::list_dir(local + "\\elev").value();
        ASSERT_EQ(left.size(), 2u);
        const std::string stem = left[0].name.substr(left[0].name.find('-') + 1, left[0].name.size() - 5 -
                                                                                   (left[0].name.find('-') + 1));
        const std::string req = local + "\\elev\\req-" + stem + ".json";
        const std::string resp = local + "\\elev\\resp-" + stem + ".json";
        ASSERT_TRUE(fs::exists(req) && fs::exists(resp)) << stem;
        ASSERT_NO_FATAL_FAILURE(c.spoil(m, req, resp));

        ProgramAsElevatedCopy program;
        {
            auto core = core_start();
            host::App& app = core->app();
            const std::string view = Json::parse(call(app, "opt_state").body).dump();
            const std::string odd = c.answer_unread ? resp : req;
            EXPECT_NE(view.find(fmt::format("não pôde ser conferido ({} não pôde ser lid{}: {} {}",
                                            c.answer_unread ? "a resposta" : "o pedido", c.answer_unread ? "a" : "o",
                                            Json(odd).dump().substr(1, Json(odd).dump().size() - 2), c.said)),
                      std::string::npos)
                << view;
            EXPECT_NE(view.find(c.answer_unread ? "o serviço VortexControlSvc pode ter sido parado e desativado"
                                                : "o serviço VortexControlSvc foi parado e desativado"),
                      std::string::npos)
                << view;
            EXPECT_EQ(view.find("próximo início"), std::string::npos) << view;
            EXPECT_EQ(view.find("Erro desconhecido"), std::string::npos) << view;
            // Both files are kept aside at once, and the record of the batch goes.
            EXPECT_TRUE(fs::list_dir(local + "\\elev").value().empty());
            EXPECT_EQ(fs::list_dir(local + "\\state\\pedidos-guardados").value().size(), 2u);
            EXPECT_TRUE(opt::load_sent_batches(local + "\\state\\elev-enviados.json").value().empty());
            ASSERT_EQ(service()["startType"], 4);

            const host::Answer all = call(app, "opt_revert_all");
            ASSERT_TRUE(all.ok) << all.body;
            if (!c.answer_unread) {
                // The worker's own record, signed: put back through it, after one more prompt.
                EXPECT_EQ(zt::testing::elevation_prompts(), 2);
                EXPECT_EQ(service()["startType"], 2);
                EXPECT_EQ(service()["delayed"], true);
                EXPECT_EQ(service()["state"], 4);
                core->shutdown();
                continue;
            }
            // Only the request's "before", which the worker did not sign: no prompt, and the
            // answer says to open the program as administrator.
            EXPECT_EQ(zt::testing::elevation_prompts(), 1);
            EXPECT_EQ(service()["startType"], 4);
            EXPECT_NE(all.body.find("Abra o Zantor como administrador e use Reverter tudo"), std::string::npos)
                << all.body;
            core->shutdown();
        }
        sim::with_state([](Json& s, bool& changed) {
            s["self"]["isAdmin"] = true;
            changed = true;
        });
        auto core = core_start();
        const host::Answer all = call(core->app(), "opt_revert_all");
        ASSERT_TRUE(all.ok) << all.body;
        EXPECT_EQ(service()["startType"], 2);
        EXPECT_EQ(service()["delayed"], true);
        EXPECT_EQ(service()["state"], 4);
        EXPECT_EQ(Json::parse(all.body)["pending"], Json::array()) << all.body;
        core->shutdown();
    }
}

}  // namespace
}  // namespace zt::app
