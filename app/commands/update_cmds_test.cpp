// The self-update commands through the dispatcher, against a local HTTPS server and releases
// signed by Debian's minisign at test time, on a simulated machine (the installer's start is
// only recorded there).
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "app/session/update_failure.h"
#include "app/testing/app_test_util.h"
#include "app/session/update_hook.h"
#include "common/base64.h"
#include "update/update.h"
#include "platform/clock.h"
#include "platform/processes.h"
#include "platform/simulated/machine.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

using testing::call;
using testing::make_app;
using zt::testing::HttpsServer;
using zt::testing::MinisignKey;

const std::string kNone = "nenhuma atualização pendente; verifique de novo";
const std::string kPackage = "MZ instalador " + std::string(2000, 'i');

json::Json launched() {
    auto s = sim::read_state();
    return s.contains("launched") ? s["launched"] : json::Json::array();
}

struct UpdateCommands : ::testing::Test {
    zt::testing::TempMachine machine;
    HttpsServer server;
    MinisignKey key;
    std::unique_ptr<host::App> app = make_app(nullptr);
    std::shared_ptr<update::Plugin> plugin = std::make_shared<update::Plugin>();
    int hook_runs = 0;
    int ends = 0;

    void SetUp() override {
        sim::with_state([](json::Json& s, bool& changed) {
            s["trustedRootsPem"] = zt::testing::test_pki().ca_pem;
            changed = true;
        });
        plugin->settings.public_key = key.setting();
        plugin->settings.endpoints = {server.url("/a/latest.json"), server.url("/b/latest.json")};
        plugin->current_version = "1.0.0";
        plugin->end_program = [this] { ++ends; };
        app->manage(plugin);
        definir_antes_do_instalador([this](host::App& a) {
            EXPECT_EQ(&a, app.get());
            EXPECT_TRUE(launched().empty());
            ++hook_runs;
        });
        server.route("/pacote.exe", {200, kPackage});
    }
    void TearDown() override { definir_antes_do_instalador(nullptr); }

    void serve_release(const std::string& version, std::optional<std::string> notes = "Correções",
                       std::string signature = "") {
        json::Json r = {{"version", version}};
        if (notes) r["notes"] = *notes;
        if (signature.empty()) signature = base64::encode(key.sign(kPackage, "file:pacote.exe version:" + version));
        r["platforms"]["windows-x86_64"] = {{"url", server.url("/pacote.exe")}, {"signature", signature}};
        server.route("/a/latest.json", {200, r.dump()});
    }

    std::string ok(const std::string& command) {
        auto a = call(*app, command);
        EXPECT_TRUE(a.ok) << command << ": " << a.body;
        return a.body;
    }
    std::string refused(const std::string& command) {
        auto a = call(*app, command);
        EXPECT_FALSE(a.ok) << command << ": " << a.body;
        return a.body;
    }
};

TEST_F(UpdateCommands, ANewerVersionIsFoundWithItsNotes) {
    serve_release("1.2.0");
    EXPECT_EQ(ok("atualizacao_verificar"), R"({"versao":"1.2.0","notas":"Correções"})");
    serve_release("1.3.0", std::nullopt);
    EXPECT_EQ(ok("atualizacao_verificar"), R"({"versao":"1.3.0","notas":null})");
}

TEST_F(UpdateCommands, TheSameVersionAnswersNullAndDropsThePendingUpdate) {
    serve_release("1.2.0");
    ok("atualizacao_verificar");
    serve_release("1.0.0");
    EXPECT_EQ(ok("atualizacao_verificar"), "null");
    EXPECT_EQ(refused("atualizacao_instalar"), kNone);
    EXPECT_TRUE(launched().empty());
}

TEST_F(UpdateCommands, InstallWithoutACheck) {
    EXPECT_EQ(refused("atualizacao_instalar"), kNone);
    EXPECT_EQ(hook_runs, 0);
}

TEST_F(UpdateCommands, InstallRunsTheHookStartsTheInstallerAndASecondInstallFindsNothing) {
    serve_release("1.2.0");
    ok("atualizacao_verificar");
    EXPECT_EQ(hook_runs, 0);  // a check never runs it
    EXPECT_EQ(ok("atualizacao_instalar"), "null");
    EXPECT_EQ(hook_runs, 1);
    EXPECT_EQ(ends, 1);
    ASSERT_EQ(launched().size(), 1u);
    EXPECT_EQ(launched()[0]["args"], json::Json::array({"/P", "/ENTREGA=" + std::to_string(proc::current_pid()),
                                                        "/REABRIR=" + proc::current_exe_path()}));
    EXPECT_EQ(refused("atualizacao_instalar"), kNone);
    EXPECT_EQ(launched().size(), 1u);
}

TEST_F(UpdateCommands, AFailedInstallIsNotPutBack) {
    MinisignKey other;
    const std::pair<const char*, std::string> cases[] = {
        {"a assinatura do pacote não confere", base64::encode(key.sign("outro", "file:pacote.exe version:1.2.0"))},
        {"o pacote foi assinado com outra chave", base64::encode(other.sign(kPackage, "file:pacote.exe version:1.2.0"))},
    };
    for (const auto& [why, signature] : cases) {
        serve_release("1.2.0", "x", signature);
        ok("atualizacao_verificar");
        const std::string e = refused("atualizacao_instalar");
        EXPECT_EQ(e.rfind(std::string("a atualização não foi instalada: ") + why, 0), 0u) << e;
        EXPECT_EQ(refused("atualizacao_instalar"), kNone);
    }
    EXPECT_EQ(hook_runs, 0);
    EXPECT_EQ(ends, 0);
    EXPECT_TRUE(launched().empty());
}

TEST_F(UpdateCommands, AFailedCheckKeepsWhatWasPending) {
    serve_release("1.2.0");
    ok("atualizacao_verificar");
    server.route("/a/latest.json", {503, ""});
    const std::string e = refused("atualizacao_verificar");
    EXPECT_EQ(e, "não consegui consultar as atualizações: " + server.url("/a/latest.json") + " respondeu 503; " +
                     server.url("/b/latest.json") + " respondeu 404");
    EXPECT_EQ(ok("atualizacao_instalar"), "null");
    EXPECT_EQ(launched().size(), 1u);
}

TEST_F(UpdateCommands, EndpointsThatCannotBeUsed) {
    plugin->settings.endpoints = {server.url("/a/latest.json"), "atualizacao/latest.json"};
    EXPECT_EQ(refused("atualizacao_verificar"), "endereço inválido: falta o esquema do endereço (como https://)");
    const std::string plain = "http://127.0.0.1:" + std::to_string(server.port()) + "/latest.json";
    plugin->settings.endpoints = {plain, server.url("/b/latest.json")};
    EXPECT_EQ(refused("atualizacao_verificar"), "o endereço de atualização precisa usar HTTPS: " + plain);
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(UpdateCommands, EachRequestIsAbandonedAfterTwentySeconds) {
    clk::FakeClock fake;
    clk::ScopedClock use(fake);
    server.route("/a/latest.json", {200, "", {}, true});
    server.route("/b/latest.json", {200, "", {}, true});
    auto answer = std::async(std::launch::async, [&] { return call(*app, "atualizacao_verificar"); });
    ASSERT_TRUE(server.wait_hits("/a/latest.json", 1));
    fake.advance(std::chrono::seconds(20));
    ASSERT_TRUE(server.wait_hits("/b/latest.json", 1));
    fake.advance(std::chrono::seconds(20));
    auto a = answer.get();
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.body,
              "não consegui consultar as atualizações: tempo esgotado (20 s) em " + server.url("/a/latest.json") +
                  "; tempo esgotado (20 s) em " + server.url("/b/latest.json"));
}

TEST_F(UpdateCommands, TheProgramsEndGivesUpALookUpOrADownloadAtOnce) {
    struct Case {
        const char* command;
        const char* stalled;
    } cases[] = {{"atualizacao_verificar", "/a/latest.json"}, {"atualizacao_instalar", "/pacote.exe"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        app = make_app(nullptr);
        app->manage(plugin);
        serve_release("1.2.0");
        if (std::string(c.command) == "atualizacao_instalar") ok("atualizacao_verificar");
        server.route(c.stalled, {200, "", {}, true});
        auto answer = std::async(std::launch::async, [&] { return call(*app, c.command); });
        ASSERT_TRUE(server.wait_hits(c.stalled, 1));
        const auto asked = std::chrono::steady_clock::now();
        app->shutdown_token().request();
        const auto a = answer.get();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.body, "cancelado: o Zantor está sendo fechado");
    }
    EXPECT_EQ(hook_runs, 0);
    EXPECT_TRUE(launched().empty());
}

// The copy the installer opened again after a failed update says what the installer said,
// until the user checks again (or installs).
TEST_F(UpdateCommands, AFailedUpdatesNoteIsShownUntilTheNextCheck) {
    EXPECT_EQ(json::Json::parse(ok("atualizacao_estado"))["falhou"], nullptr);
    ASSERT_TRUE(anotar_atualizacao_falhou("1.2.0", "O Zantor não fechou a tempo."));
    const auto f = json::Json::parse(ok("atualizacao_estado"))["falhou"];
    EXPECT_EQ(f["versao"], "1.2.0");
    EXPECT_EQ(f["motivo"], "O Zantor não fechou a tempo.");
    EXPECT_TRUE(f["quando"].is_number_integer());
    // A check that fails tells nothing new: the note stays.
    server.route("/a/latest.json", {500, ""});
    server.route("/b/latest.json", {500, ""});
    refused("atualizacao_verificar");
    EXPECT_NE(json::Json::parse(ok("atualizacao_estado"))["falhou"], nullptr);
    serve_release("1.2.0");
    ok("atualizacao_verificar");
    EXPECT_EQ(json::Json::parse(ok("atualizacao_estado"))["falhou"], nullptr);
    // An install attempt lets it go too.
    ASSERT_TRUE(anotar_atualizacao_falhou("1.2.0", "O Zantor não fechou a tempo."));
    ok("atualizacao_instalar");
    EXPECT_FALSE(ler_atualizacao_falhou());
}

// A note for the version that runs, or an older one, is no longer true (the update was made since,
// by hand): it is not said, and it goes. One for a newer version stays.
TEST_F(UpdateCommands, AFailedUpdatesNoteForAVersionThatIsNotNewerGoes) {
    for (const auto& [versao, fica] : std::vector<std::pair<std::string, bool>>{
             {"1.0.0", false}, {"0.9.0", false}, {"1.0.0-rc.1", false}, {"1.0.1", true}, {"2.0.0", true}}) {
        SCOPED_TRACE(versao);
        ASSERT_TRUE(anotar_atualizacao_falhou(versao, "O Zantor não fechou a tempo."));
        const auto f = json::Json::parse(ok("atualizacao_estado"))["falhou"];
        if (fica) EXPECT_EQ(f["versao"], versao);
        else EXPECT_EQ(f, nullptr);
        EXPECT_EQ(static_cast<bool>(ler_atualizacao_falhou()), fica);
        esquecer_atualizacao_falhou();
    }
}

// The card's state is the core's: what runs, the release found and how the last check or install
// ended, published at each change, so a page back from another screen shows it.
TEST_F(UpdateCommands, TheStateIsPublishedAtEachChange) {
    std::mutex m;
    std::vector<json::Json> eventos;
    app->set_event_sink([&](const std::string& name, const std::string& payload) {
        if (name != "zantor:atualizacao") return;
        std::lock_guard l(m);
        eventos.push_back(json::Json::parse(payload));
    });
    auto andamentos = [&] {
        std::lock_guard l(m);
        std::vector<json::Json> out;
        for (const auto& e : eventos) out.push_back(e["andamento"]);
        return out;
    };
    serve_release("1.2.0");
    ok("atualizacao_verificar");
    json::Json st = json::Json::parse(ok("atualizacao_estado"));
    EXPECT_EQ(st["oferta"], (json::Json{{"versao", "1.2.0"}, {"notas", "Correções"}}));
    EXPECT_EQ(st["resultado"], (json::Json{{"acao", "verificar"}, {"erro", nullptr}}));
    EXPECT_EQ(st["andamento"], nullptr);
    EXPECT_EQ(andamentos(), (std::vector<json::Json>{json::Json{{"etapa", "verificando"}}, nullptr}));
    {
        std::lock_guard l(m);
        EXPECT_EQ(eventos.back(), st);
        eventos.clear();
    }
    sim::with_state([](json::Json& s, bool& changed) {
        s["installerStart"] = "exits";
        changed = true;
    });
    const std::string e = refused("atualizacao_instalar");
    st = json::Json::parse(ok("atualizacao_estado"));
    EXPECT_EQ(st["oferta"], nullptr);  // a failed install needs a new check
    EXPECT_EQ(st["resultado"], (json::Json{{"acao", "instalar"}, {"erro", e}}));
    EXPECT_EQ(andamentos(), (std::vector<json::Json>{json::Json{{"etapa", "baixando"}, {"versao", "1.2.0"}},
                                                     json::Json{{"etapa", "instalador"}, {"versao", "1.2.0"}}, nullptr}));
    std::lock_guard l(m);
    for (size_t i = 1; i < eventos.size(); ++i) EXPECT_GT(eventos[i]["ordem"], eventos[i - 1]["ordem"]);
}

// One install at a time, whatever the windows and screens: a second one while the first downloads
// or while its installer runs is refused with a sentence, and so is a check; only one installer
// starts.
TEST_F(UpdateCommands, ASecondInstallWhileOneRunsIsRefused) {
    serve_release("1.2.0");
    ok("atualizacao_verificar");
    const std::string half = kPackage.substr(0, kPackage.size() / 2);
    server.route("/pacote.exe", {200, "", {}, false, {half, kPackage.substr(half.size())}});
    sim::with_state([](json::Json& s, bool& changed) {
        s["installerStart"] = "holds";
        changed = true;
    });
    auto primeira = std::async(std::launch::async, [&] { return call(*app, "atualizacao_instalar"); });
    ASSERT_TRUE(server.wait_hits("/pacote.exe", 1));
    const std::string recusa = "a atualização para 1.2.0 já está sendo instalada: espere ela terminar";
    EXPECT_EQ(refused("atualizacao_instalar"), recusa);  // the download is on its way
    EXPECT_EQ(refused("atualizacao_verificar"), recusa);
    server.open_gate();
    for (int i = 0; i < 6000 && launched().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(launched().size(), 1u);
    EXPECT_EQ(json::Json::parse(ok("atualizacao_estado"))["andamento"],
              (json::Json{{"etapa", "instalador"}, {"versao", "1.2.0"}}));
    EXPECT_EQ(refused("atualizacao_instalar"), recusa);  // its installer runs
    sim::with_state([](json::Json& s, bool& changed) {
        s["installerStart"] = "alive";
        changed = true;
    });
    const host::Answer a = primeira.get();
    EXPECT_TRUE(a.ok) << a.body;
    EXPECT_EQ(launched().size(), 1u);
    EXPECT_EQ(hook_runs, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(server.hits("/pacote.exe"), 1);
}

// The update's wind-down closed the Turbo; an installer that then ends before it takes the
// program's place leaves it switched on again, and the answer says so; when it cannot be, the
// answer says that it stays off.
TEST_F(UpdateCommands, TheTurboTheUpdateSwitchedOffIsOnAgainOrSaid) {
    testing::FakeEngine engine;
    app = make_app(&engine.sender());
    app->manage(plugin);
    // The wind-down, as the desktop's closes the engine's profile.
    definir_antes_do_instalador([&engine](host::App&) {
        (void)opt::optimizer_request(engine.sender(), opt::EngineCommand::deactivate());
    });
    sim::with_state([](json::Json& s, bool& changed) {
        s["installerStart"] = "dies";
        s["installerExitCode"] = 2;
        changed = true;
    });
    engine.set_active("competitivo");
    serve_release("1.2.0");
    ok("atualizacao_verificar");
    EXPECT_EQ(refused("atualizacao_instalar"),
              "a atualização não foi instalada: o instalador fechou antes de instalar (código 2), sem mudar nada. O "
              "Zantor continua aberto. O Turbo Competitivo, desligado para a atualização, foi ligado de novo");
    EXPECT_EQ(engine.active(), "competitivo");

    engine.script = [](const opt::EngineCommand& c) -> std::optional<opt::EngineReply> {
        if (c.tag == opt::EngineCommandTag::Activate) return err(std::string("o Windows recusou"));
        return std::nullopt;
    };
    ok("atualizacao_verificar");
    EXPECT_EQ(refused("atualizacao_instalar"),
              "a atualização não foi instalada: o instalador fechou antes de instalar (código 2), sem mudar nada. O "
              "Zantor continua aberto. O Turbo Competitivo, desligado para a atualização, não pôde ser ligado de novo "
              "(o Windows recusou): ligue-o de novo no Otimizador");
    EXPECT_EQ(engine.active(), std::nullopt);

    // Nothing was on: nothing is said of it.
    engine.script = nullptr;
    ok("atualizacao_verificar");
    EXPECT_EQ(refused("atualizacao_instalar"),
              "a atualização não foi instalada: o instalador fechou antes de instalar (código 2), sem mudar nada. O "
              "Zantor continua aberto");
    EXPECT_FALSE(app->try_state<Pendente>()->motor_com_o_instalador.load());
}

// An installer that ended before it took the program's place said why in its note: the answer
// says it, and the note goes (this copy stayed open; it is no copy opened again).
TEST_F(UpdateCommands, WhatTheInstallerSaidBeforeItEndedIsTheAnswer) {
    sim::with_state([](json::Json& s, bool& changed) {
        s["installerStart"] = "dies";
        s["installerExitCode"] = 7;
        changed = true;
    });
    definir_antes_do_instalador([](host::App&) {
        // What the installer writes before it ends.
        ASSERT_TRUE(anotar_atualizacao_falhou("1.2.0", "O Zantor 2.0.0, mais novo, já está instalado, e esta é a "
                                                       "versão 1.2.0: nada foi mudado."));
    });
    serve_release("1.2.0");
    ok("atualizacao_verificar");
    EXPECT_EQ(refused("atualizacao_instalar"),
              "a atualização não foi instalada: O Zantor 2.0.0, mais novo, já está instalado, e esta é a versão 1.2.0: "
              "nada foi mudado. O Zantor continua aberto");
    EXPECT_FALSE(ler_atualizacao_falhou());
    EXPECT_EQ(json::Json::parse(ok("atualizacao_estado"))["falhou"], nullptr);
}

TEST(UpdateCommandsDefaults, TheBuildsSettingsAreHttpsEndpointsAndNoBuiltInKey) {
    zt::testing::TempMachine machine;  // the state reads the data folder (a failed update's note)
    auto app = make_app(nullptr);
    auto plugin = update::plugin_of(*app);
    ASSERT_EQ(plugin->settings.endpoints.size(), 2u);
    for (const auto& e : plugin->settings.endpoints) {
        auto u = url::parse(e);
        ASSERT_TRUE(u) << e;
        EXPECT_TRUE(u->is_https());
        EXPECT_EQ(u->path(), "/atualizacao/latest.json");
    }
    EXPECT_EQ(plugin->settings.install_mode, "passive");
    if (plugin->settings.public_key.empty()) {
        auto a = call(*app, "atualizacao_verificar");
        ASSERT_FALSE(a.ok);
        EXPECT_EQ(a.body, "esta cópia não recebe atualizações automáticas");
        auto estado = call(*app, "atualizacao_estado");
        ASSERT_TRUE(estado.ok);
        EXPECT_EQ(estado.body, R"({"automaticas":false,"motivo":"esta cópia não recebe atualizações automáticas",)"
                               R"("pagina":")" + plugin->settings.download_page +
                                   R"(","falhou":null,"andamento":null,"oferta":null,)"
                                   R"("resultado":{"acao":"verificar","erro":"esta cópia não recebe atualizações automáticas"},)"
                                   R"("ordem":2})");
    }
    // Where to download a release: an https page of the build, said as it is; nothing else.
    auto u = url::parse(plugin->settings.download_page);
    ASSERT_TRUE(u) << plugin->settings.download_page;
    EXPECT_TRUE(u->is_https());
}

TEST(UpdateCommandsDefaults, TheDownloadPageIsNamedOnlyWhenItIsAnHttpsAddress) {
    zt::testing::TempMachine machine;
    for (const auto& [pagina, dita] : std::vector<std::pair<std::string, json::Json>>{
             {"https://exemplo.com.br/zantor/", "https://exemplo.com.br/zantor/"},
             {"", nullptr},
             {"http://exemplo.com.br/", nullptr},
             {"exemplo.com.br", nullptr}}) {
        auto app = make_app(nullptr);
        auto plugin = std::make_shared<update::Plugin>();
        plugin->settings.download_page = pagina;
        ASSERT_TRUE(app->manage(plugin));
        auto estado = call(*app, "atualizacao_estado");
        ASSERT_TRUE(estado.ok);
        EXPECT_EQ(json::Json::parse(estado.body)["pagina"], dita) << pagina;
    }
}

}  // namespace
}  // namespace zt::app
