// The update facility against a local HTTPS server (certificate made for the test, trusted by
// the simulated machine alone) with releases signed by Debian's minisign at test time. Starting
// the installer is recorded by the simulated machine; nothing runs.
#include "update/update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "common/base64.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/simulated/machine.h"
#include "tests/support/https_server.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_machine.h"

namespace zt::update {
namespace {

using zt::testing::HttpsServer;
using zt::testing::MinisignKey;

const std::string kPackage = "MZ instalador do Zantor 1.2.0 " + std::string(5000, 'z');

json::Json launched() {
    auto s = sim::read_state();
    return s.contains("launched") ? s["launched"] : json::Json::array();
}

// The update folders in the temporary folder.
std::vector<std::string> update_folders() {
    std::vector<std::string> out;
    auto entries = fs::list_dir(fs::temp_dir());
    if (!entries) return out;
    for (const auto& e : *entries)
        if (e.name.rfind(kPastaPrefixo, 0) == 0) out.push_back(e.name);
    return out;
}

struct Facility : ::testing::Test {
    zt::testing::TempMachine machine;
    HttpsServer server;
    MinisignKey key;
    Plugin plugin;
    std::vector<std::string> events;  // "antes" and "fim", in the order they ran
    json::Json launched_at_hook;
    // The installer as the hook found it: whether it could be changed, deleted or renamed.
    std::optional<uint32_t> write_at_hook, delete_at_hook, rename_at_hook;
    std::string retomado;                  // what after_failed_start adds to the answer
    std::optional<std::string> words;      // what the installer said before it ended
    cancel::Token stop;                    // the program's end

    void SetUp() override {
        sim::with_state([](json::Json& s, bool& changed) {
            s["trustedRootsPem"] = zt::testing::test_pki().ca_pem;
            changed = true;
        });
        plugin.settings.public_key = key.setting();
        plugin.settings.endpoints.clear();
        plugin.current_version = "1.0.0";
        plugin.end_program = [this] { events.push_back("fim"); };
    }

    Options options(std::vector<std::string> paths = {"/a/latest.json", "/b/latest.json"}) {
        Options o;
        for (const auto& p : paths) o.endpoints.push_back(*url::parse(p.rfind("http", 0) == 0 ? p : server.url(p)));
        o.before_exit = [this] {
            events.push_back("antes");
            launched_at_hook = launched();
            const auto folders = update_folders();
            if (folders.size() != 1) return;
            const std::string exe = winpath::join(winpath::join(fs::temp_dir(), folders[0]), "Zantor-1.2.0-instalador.exe");
            auto code = [](const Result<void, OsError>& r) { return r ? 0u : r.error().code; };
            write_at_hook = code(fs::append_file(exe, "x"));
            delete_at_hook = code(fs::remove_file(exe));
            rename_at_hook = code(fs::rename(exe, exe + ".outro"));
        };
        o.after_failed_start = [this] {
            events.push_back("retomar");
            return retomado;
        };
        o.installer_words = [this](std::string_view version) -> std::optional<std::string> {
            events.push_back("palavras " + std::string(version));
            return words;
        };
        o.parar = &stop;
        return o;
    }

    Updater updater(Options o) {
        auto u = Updater::prepare(plugin, std::move(o));
        EXPECT_TRUE(u) << u.error();
        return *u;
    }

    std::string release(const std::string& version, const std::string& package_path = "/pacote.exe",
                        const std::string& signature = "", std::optional<std::string> notes = "Novidades") {
        json::Json r = {{"version", version}};
        if (notes) r["notes"] = *notes;
        r["pub_date"] = "2026-01-02T03:04:05Z";
        r["platforms"]["windows-x86_64"] = {
            {"url", server.url(package_path)},
            {"signature", signature.empty()
                              ? base64::encode(key.sign(kPackage, "timestamp:1\tfile:pacote.exe\tversion:" + version))
                              : signature}};
        return r.dump();
    }

    Update found(const std::string& body) {
        server.route("/a/latest.json", {200, body});
        auto u = updater(options()).check();
        EXPECT_TRUE(u) << u.error();
        EXPECT_TRUE(u && *u);
        return **u;
    }
};

TEST_F(Facility, ANewerReleaseIsFoundWithItsNotes) {
    Update u = found(release("1.2.0"));
    EXPECT_EQ(u.version, "1.2.0");
    EXPECT_EQ(u.current_version, "1.0.0");
    EXPECT_EQ(u.notes, "Novidades");
    EXPECT_EQ(u.pub_date, "2026-01-02T03:04:05Z");
    EXPECT_EQ(u.download_url.text(), server.url("/pacote.exe"));
    EXPECT_EQ(server.hits("/b/latest.json"), 0);

    // Without notes; the package at the top level; a relative package address; a "v" prefix.
    Update bare = found(json::Json{{"version", "v2.0.0"}, {"url", "../pacote.msi"}, {"signature", "x"}}.dump());
    EXPECT_EQ(bare.version, "2.0.0");
    EXPECT_EQ(bare.notes, std::nullopt);
    EXPECT_EQ(bare.download_url.text(), server.url("/pacote.msi"));
}

TEST_F(Facility, NoUpdateWhenTheReleaseIsNotNewer) {
    for (const char* v : {"1.0.0", "0.9.9", "1.0.0-rc.1", "v1.0.0+compilacao.7"}) {
        server.route("/a/latest.json", {200, release(v)});
        auto u = updater(options()).check();
        ASSERT_TRUE(u) << v << ": " << u.error();
        EXPECT_FALSE(*u) << v;
    }
    server.route("/a/latest.json", {204, ""});
    auto none = updater(options()).check();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(Facility, VersionsCompareAsSemanticVersions) {
    const std::tuple<const char*, const char*, int> cases[] = {
        {"1.0.0", "1.0.0", 0},          {"1.0.1", "1.0.0", 1},        {"1.10.0", "1.9.9", 1},
        {"2.0.0", "10.0.0", -1},        {"1.0.0-alpha", "1.0.0", -1}, {"1.0.0-alpha.1", "1.0.0-alpha", 1},
        {"1.0.0-alpha.beta", "1.0.0-alpha.1", 1}, {"1.0.0-beta.11", "1.0.0-beta.2", 1},
        {"1.0.0-rc.1", "1.0.0-beta.11", 1},       {"1.0.0+a", "1.0.0+b", 0},  {"v1.2.3", "1.2.3", 0},
    };
    for (const auto& [a, b, want] : cases) {
        auto c = compare_versions(a, b);
        ASSERT_TRUE(c) << a << " " << b;
        EXPECT_EQ(*c, want) << a << " " << b;
        EXPECT_EQ(*compare_versions(b, a), -want) << a << " " << b;
    }
    for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.x", "1..0", "1.0.0+", "-1.0.0"})
        EXPECT_FALSE(compare_versions(bad, "1.0.0")) << bad;
}

TEST_F(Facility, TheSecondEndpointIsTriedWhenTheFirstFails) {
    server.route("/b/latest.json", {200, release("1.2.0")});
    const std::pair<const char*, HttpsServer::Reply> first_failures[] = {
        {"status", {500, "erro"}},
        {"texto", {200, "isto não é JSON"}},
        {"sem versão", {200, R"({"notes":"x"})"}},
        {"sem pacote", {200, R"({"version":"9.0.0","platforms":{"linux-x86_64":{"url":"x","signature":"y"}}})"}},
    };
    for (const auto& [why, reply] : first_failures) {
        server.route("/a/latest.json", reply);
        auto u = updater(options()).check();
        ASSERT_TRUE(u) << why << ": " << u.error();
        ASSERT_TRUE(*u) << why;
        EXPECT_EQ((*u)->version, "1.2.0") << why;
    }
    // An endpoint nobody answers.
    int closed_port = 0;
    {
        HttpsServer gone;
        closed_port = gone.port();
    }
    auto u = updater(options({"https://127.0.0.1:" + std::to_string(closed_port) + "/latest.json", "/b/latest.json"}))
                 .check();
    ASSERT_TRUE(u && *u);

    // When every endpoint fails, each says why.
    server.route("/a/latest.json", {500, ""});
    server.route("/b/latest.json", {404, ""});
    auto both = updater(options()).check();
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error(), server.url("/a/latest.json") + " respondeu 500; " + server.url("/b/latest.json") +
                                " respondeu 404");
}

TEST_F(Facility, AStalledEndpointIsAbandonedAtTheLimitAndTheNextOneTried) {
    clk::FakeClock fake;
    clk::ScopedClock use(fake);
    server.route("/a/latest.json", {200, "", {}, true});
    server.route("/b/latest.json", {200, release("1.2.0")});
    Options o = options();
    o.timeout = std::chrono::seconds(20);
    auto pending = std::async(std::launch::async, [u = updater(std::move(o))] { return u.check(); });
    ASSERT_TRUE(server.wait_hits("/a/latest.json", 1));
    fake.advance(std::chrono::milliseconds(19'999));
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(server.hits("/b/latest.json"), 0);
    fake.advance(std::chrono::milliseconds(1));
    auto u = pending.get();
    ASSERT_TRUE(u && *u) << (u ? "" : u.error());
    EXPECT_EQ(server.hits("/b/latest.json"), 1);
}

TEST_F(Facility, PreparingRefusesWhatCannotBeTrusted) {
    const std::string plain = "http://127.0.0.1:" + std::to_string(server.port()) + "/latest.json";
    auto r = Updater::prepare(plugin, options({"/a/latest.json", plain}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "o endereço de atualização precisa usar HTTPS: " + plain);
    EXPECT_EQ(server.connections(), 0);

    EXPECT_EQ(Updater::prepare(plugin, options({})).error(), "nenhum endereço de atualização configurado");
    Plugin no_key = plugin;
    no_key.settings.public_key.clear();
    // A build without a release key says so, instead of a check that could only fail.
    EXPECT_EQ(Updater::prepare(no_key, options()).error(), "esta cópia não recebe atualizações automáticas");
    EXPECT_FALSE(recebe_atualizacoes(no_key.settings));
    EXPECT_TRUE(recebe_atualizacoes(plugin.settings));
    Plugin bad_key = plugin;
    bad_key.settings.public_key = "chave";
    EXPECT_EQ(Updater::prepare(bad_key, options()).error(), "chave pública de atualização inválida");
    Plugin bad_mode = plugin;
    bad_mode.settings.install_mode = "silencioso";
    EXPECT_EQ(Updater::prepare(bad_mode, options()).error(), "modo de instalação desconhecido: silencioso");
}

TEST_F(Facility, InstallVerifiesThenRunsTheHookThenStartsTheInstallerThenEnds) {
    server.route("/pacote.exe", {200, kPackage});
    Update u = found(release("1.2.0"));
    auto done = u.updater.download_and_install(u);
    ASSERT_TRUE(done) << done.error();

    EXPECT_EQ(events, (std::vector<std::string>{"antes", "fim"}));
    EXPECT_TRUE(launched_at_hook.empty());  // the hook ran before the installer started
    const json::Json l = launched();
    ASSERT_EQ(l.size(), 1u);
    // In a folder made for this update; the installer is told which copy hands over to it.
    const auto folders = update_folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].size(), kPastaPrefixo.size() + 16);
    EXPECT_EQ(folders[0].find_first_not_of("0123456789abcdef", kPastaPrefixo.size()), std::string::npos) << folders[0];
    const std::string exe = l[0]["exe"];
    EXPECT_EQ(exe, fs::temp_dir() + "\\" + folders[0] + "\\Zantor-1.2.0-instalador.exe");
    EXPECT_EQ(l[0]["args"], json::Json::array({"/P", "/ENTREGA=" + std::to_string(proc::current_pid()),
                                               "/REABRIR=" + proc::current_exe_path()}));
    // The program ended once the installer set its sign of life and then its handover, both named
    // by the copy handing over.
    EXPECT_EQ(l[0]["sinal"], "Local\\Zantor.Instalador." + std::to_string(proc::current_pid()));
    EXPECT_EQ(l[0]["entrega"], "Local\\Zantor.Entrega." + std::to_string(proc::current_pid()));
    // Until the installer had started, nobody could change, delete or rename it.
    EXPECT_EQ(write_at_hook, win_error::sharing_violation);
    EXPECT_EQ(delete_at_hook, win_error::sharing_violation);
    EXPECT_EQ(rename_at_hook, win_error::sharing_violation);
    auto written = fs::read_file(exe);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, kPackage);
    // Let go once started: the next start of the program removes it.
    EXPECT_TRUE(fs::append_file(exe, ""));
    EXPECT_EQ(remover_sobras(), 1u);
    EXPECT_TRUE(update_folders().empty());
}

// Someone swaps the written installer before it is held: the bytes held are not the ones
// verified, and nothing runs.
TEST_F(Facility, AnInstallerChangedAfterItsWriteIsNotStarted) {
    server.route("/pacote.exe", {200, kPackage});
    Update u = found(release("1.2.0"));
    sim::set_call_hook([](std::string_view call, std::string_view path) {
        if (call == "fs.hold" && path.find("instalador") != std::string_view::npos) {
            sim::set_call_hook({});
            (void)fs::write_file(path, "MZ outro programa");
        }
    });
    auto done = u.updater.download_and_install(u);
    sim::set_call_hook({});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "o instalador gravado mudou depois de conferido");
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(launched().empty());
    EXPECT_TRUE(update_folders().empty());
}

// What earlier updates left: their folders go (a link among them as the link, never its target);
// anything else in the temporary folder stays.
TEST_F(Facility, LeftoversOfEarlierUpdatesAreRemovedAndLinksNotFollowed) {
    const std::string temp = fs::temp_dir();
    ASSERT_TRUE(fs::create_dirs(temp + "\\Zantor-atualizacao-0123456789abcdef\\sub"));
    ASSERT_TRUE(fs::write_file(temp + "\\Zantor-atualizacao-0123456789abcdef\\sub\\Zantor-1.1.0-instalador.exe", "MZ"));
    ASSERT_TRUE(fs::create_dirs("C:\\Users\\Gamer\\Documents\\Importante"));
    ASSERT_TRUE(fs::write_file("C:\\Users\\Gamer\\Documents\\Importante\\nota.txt", "fica"));
    std::filesystem::create_directory_symlink(machine.host("C:\\Users\\Gamer\\Documents\\Importante"),
                                              machine.host(temp) + "/Zantor-atualizacao-ligacao");
    ASSERT_TRUE(fs::write_file(temp + "\\Zantor-outro.txt", "fica"));
    EXPECT_EQ(remover_sobras(), 2u);
    EXPECT_TRUE(update_folders().empty());
    EXPECT_TRUE(fs::exists("C:\\Users\\Gamer\\Documents\\Importante\\nota.txt"));
    EXPECT_TRUE(fs::exists(temp + "\\Zantor-outro.txt"));
}

TEST_F(Facility, AnInstallThatFailsLeavesNothingRun) {
    MinisignKey other;
    const std::string good = key.sign(kPackage, "file:pacote.exe version:1.2.0");
    std::string tampered = good;
    tampered.replace(tampered.find("file:pacote.exe"), 15, "file:outro.exe");
    server.route("/pacote.exe", {200, kPackage});
    server.route("/truncado.exe", {200, kPackage.substr(0, kPackage.size() - 100)});
    server.route("/pacote.zip", {200, kPackage});

    struct Case {
        const char* what;
        std::string package_path;
        std::string signature;
        std::string error;
    } cases[] = {
        {"assinatura de outro arquivo", "/pacote.exe",
         base64::encode(key.sign("outro conteúdo", "file:pacote.exe version:1.2.0")), "a assinatura do pacote não confere"},
        {"outra chave", "/pacote.exe", base64::encode(other.sign(kPackage, "file:pacote.exe version:1.2.0")),
         "o pacote foi assinado com outra chave"},
        // A genuine package of an older release, offered as this one.
        {"versão antiga", "/pacote.exe", base64::encode(key.sign(kPackage, "file:pacote.exe version:1.1.0")),
         "a assinatura é da versão 1.1.0, não da 1.2.0 oferecida"},
        {"sem versão", "/pacote.exe", base64::encode(key.sign(kPackage, "timestamp:1\tfile:pacote.exe")),
         "a assinatura do pacote não diz de que versão e arquivo ela é"},
        {"sem arquivo", "/pacote.exe", base64::encode(key.sign(kPackage, "version:1.2.0")),
         "a assinatura do pacote não diz de que versão e arquivo ela é"},
        {"versão repetida", "/pacote.exe", base64::encode(key.sign(kPackage, "version:1.2.0 file:pacote.exe version:1.1.0")),
         "a assinatura do pacote repete o campo version:"},
        {"outro arquivo do mesmo lançamento", "/pacote.exe",
         base64::encode(key.sign(kPackage, "file:Zantor-1.2.0-portatil.exe version:1.2.0")),
         "a assinatura é do arquivo Zantor-1.2.0-portatil.exe, não de pacote.exe"},
        {"comentário adulterado", "/pacote.exe", base64::encode(tampered),
         "o comentário confiável da assinatura não confere"},
        {"pacote truncado", "/truncado.exe", base64::encode(good), "a assinatura do pacote não confere"},
        {"assinatura ilegível", "/pacote.exe", "AAAA", "assinatura do pacote ilegível"},
        {"pacote ausente", "/sumiu.exe", base64::encode(good),
         "o download do pacote falhou: " + server.url("/sumiu.exe") + " respondeu 404"},
        {"formato", "/pacote.zip", base64::encode(good), "formato de pacote não suportado: " + server.url("/pacote.zip")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Update u = found(release("1.2.0", c.package_path, c.signature));
        auto done = u.updater.download_and_install(u);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().rfind(c.error, 0), 0u) << done.error();
        EXPECT_TRUE(events.empty());
        EXPECT_TRUE(launched().empty());
        EXPECT_TRUE(update_folders().empty());
    }

    // An installer that cannot start: the hook has run (it comes right before).
    sim::inject_failure("shell.launch", 5, "instalador", 1);
    Update u = found(release("1.2.0"));
    auto done = u.updater.download_and_install(u);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().rfind("não consegui iniciar o instalador: ", 0), 0u) << done.error();
    // What the hook wound down is taken up again; the program is not ended; no folder is left.
    EXPECT_EQ(events, (std::vector<std::string>{"antes", "retomar"}));
    EXPECT_TRUE(update_folders().empty());
}

// An installer that starts and dies before its first step (an antivirus took its file), or that
// never shows it runs, or that ends after it before it takes the program's place: the program
// does not end, it takes its work up again and says so (with what the installer said, when it
// did, and what after_failed_start adds).
TEST_F(Facility, AnInstallerThatEndsBeforeItTakesThePlaceLeavesTheProgramWorking) {
    server.route("/pacote.exe", {200, kPackage});
    struct Caso {
        const char* como;
        std::optional<std::string> palavras;
        std::string retomado;
        std::string frase;
        bool perguntou;  // the installer's words were asked for
    } casos[] = {
        {"exits", std::nullopt, "",
         "o instalador fechou logo ao abrir (código 2), sem mudar nada; um antivírus pode tê-lo bloqueado. "
         "O Zantor continua aberto",
         false},
        {"silent", std::nullopt, "O Turbo Competitivo, desligado para a atualização, foi ligado de novo",
         "o instalador não deu sinal de vida em 30 s e foi fechado, sem mudar nada; um antivírus pode "
         "tê-lo bloqueado ou removido. O Zantor continua aberto. O Turbo Competitivo, desligado para a atualização, "
         "foi ligado de novo",
         false},
        {"dies", std::nullopt, "", "o instalador fechou antes de instalar (código 7), sem mudar nada. O Zantor continua aberto",
         true},
        {"dies", "O Zantor 2.0.0, mais novo, já está instalado, e esta é a versão 1.2.0: nada foi mudado.", "",
         "O Zantor 2.0.0, mais novo, já está instalado, e esta é a versão 1.2.0: nada foi mudado. O Zantor continua aberto",
         true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.como) + (c.palavras ? " com palavras" : ""));
        events.clear();
        words = c.palavras;
        retomado = c.retomado;
        sim::with_state([&](json::Json& s, bool& changed) {
            s["installerStart"] = c.como;
            s["installerExitCode"] = 7;
            s.erase("launched");
            changed = true;
        });
        Update u = found(release("1.2.0"));
        auto done = u.updater.download_and_install(u);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.frase);
        if (c.perguntou) EXPECT_EQ(events, (std::vector<std::string>{"antes", "palavras 1.2.0", "retomar"}));
        else EXPECT_EQ(events, (std::vector<std::string>{"antes", "retomar"}));
        EXPECT_EQ(launched().size(), 1u);
        EXPECT_TRUE(update_folders().empty());
    }
}

// An installer ended for want of a sign of life leaves nothing in the temporary folder: the folder
// NSIS made for what it extracts, with this release's program in it, goes with the update's own.
// Another program's such folder stays, one from before and one another installer (a game
// launcher's) made while this one ran, nothing of it open between its plug-in calls.
TEST_F(Facility, WhatAnInstallerEndedAtItsStartLeftInTheTemporaryFolderGoes) {
    server.route("/pacote.exe", {200, kPackage});
    const std::string temp = fs::temp_dir();
    ASSERT_TRUE(fs::create_dirs(temp + "\\nsa1b2.tmp"));
    ASSERT_TRUE(fs::write_file(temp + "\\nsa1b2.tmp\\System.dll", "de outro instalador"));
    sim::with_state([](json::Json& s, bool& changed) {
        s["installerStart"] = "silent";
        changed = true;
    });
    Update u = found(release("1.2.0"));
    std::vector<std::string> movidas;
    sim::set_call_hook([&](std::string_view call, std::string_view path) {
        if (call == "shell.launch" && !fs::exists(temp + "\\nsc3d4.tmp")) {
            (void)fs::create_dirs(temp + "\\nsc3d4.tmp");
            (void)fs::write_file(temp + "\\nsc3d4.tmp\\System.dll", "de outro instalador");
        }
        if (call == "fs.rename" && path.find("\\ns") != std::string_view::npos) movidas.emplace_back(path);
    });
    ASSERT_FALSE(u.updater.download_and_install(u));
    sim::set_call_hook({});
    ASSERT_EQ(movidas.size(), 1u);  // the installer's own, moved into the update's folder, which went
    EXPECT_EQ(movidas[0].find(temp + "\\nsz"), 0u) << movidas[0];
    std::vector<std::string> ns;
    auto entries = fs::list_dir(temp);
    ASSERT_TRUE(entries) << entries.error().text();
    for (const auto& e : *entries)
        if (e.name.rfind("ns", 0) == 0) ns.push_back(e.name);
    std::sort(ns.begin(), ns.end());
    EXPECT_EQ(ns, (std::vector<std::string>{"nsa1b2.tmp", "nsc3d4.tmp"}));
    EXPECT_TRUE(fs::exists(temp + "\\nsa1b2.tmp\\System.dll"));
    EXPECT_TRUE(fs::exists(temp + "\\nsc3d4.tmp\\System.dll"));
    EXPECT_TRUE(update_folders().empty());
}

// What an installer ended after its handover leaves in the temporary folder goes at the next
// start, by the name its note gives: only a plug-ins folder that holds the program's copy and the
// installer's own small files, nothing of another program, no link, and nothing in use.
TEST_F(Facility, TheFolderOfAnInstallerEndedAfterItsHandoverGoesWhenItIsOnlyOurs) {
    const std::string temp = fs::temp_dir();
    const auto nosso = [&](const std::string& nome) {
        ASSERT_TRUE(fs::create_dirs(temp + "\\" + nome + "\\zantor"));
        ASSERT_TRUE(fs::write_file(temp + "\\" + nome + "\\zantor\\Zantor.exe", "MZ"));
        ASSERT_TRUE(fs::write_file(temp + "\\" + nome + "\\System.dll", "MZ"));
        ASSERT_TRUE(fs::write_file(temp + "\\" + nome + "\\fechados.txt", "C:\\Program Files\\Zantor\\Zantor.exe\n"));
    };
    ASSERT_TRUE(fs::create_dirs("C:\\Users\\Gamer\\Documents\\Importante"));
    ASSERT_TRUE(fs::write_file("C:\\Users\\Gamer\\Documents\\Importante\\nota.txt", "fica"));
    const struct {
        const char* nome;  // as the note names it
        std::function<void()> prepara;
        bool vai;
    } casos[] = {
        {"nsq1.tmp", [&] { nosso("nsq1.tmp"); }, true},
        {"NSQ2.TMP", [&] { nosso("NSQ2.TMP"); }, true},
        {"nsq3.tmp", [&] {
             nosso("nsq3.tmp");
             ASSERT_TRUE(fs::write_file(temp + "\\nsq3.tmp\\setup.exe", "MZ de outro"));
         }, false},
        {"nsq4.tmp", [&] {
             nosso("nsq4.tmp");
             ASSERT_TRUE(fs::write_file(temp + "\\nsq4.tmp\\zantor\\outro.exe", "MZ"));
         }, false},
        {"nsq5.tmp", [&] {
             ASSERT_TRUE(fs::create_dirs(temp + "\\nsq5.tmp"));
             ASSERT_TRUE(fs::write_file(temp + "\\nsq5.tmp\\System.dll", "de outro instalador"));
         }, false},
        {"nsq6.tmp", [&] {
             nosso("nsq6.tmp");
             std::filesystem::create_directory_symlink(machine.host("C:\\Users\\Gamer\\Documents\\Importante"),
                                                       machine.host(temp) + "/nsq6.tmp/dados");
         }, false},
        {"nsq7.tmp", [&] {
             std::filesystem::create_directory_symlink(machine.host("C:\\Users\\Gamer\\Documents\\Importante"),
                                                       machine.host(temp) + "/nsq7.tmp");
         }, false},
        // Held by a program still at work: Windows does not move it.
        {"nsq8.tmp", [&] {
             nosso("nsq8.tmp");
             sim::inject_failure("fs.rename", win_error::sharing_violation, "nsq8.tmp", 1);
         }, false},
        {"..\\nsq1.tmp", [] {}, false},
        {"nsq1.tmp\\zantor", [] {}, false},
        {"outro.tmp", [&] { nosso("outro.tmp"); }, false},
        {"nsq9.tmp", [] {}, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        c.prepara();
        if (HasFatalFailure()) return;
        const bool havia = fs::exists(temp + "\\" + c.nome);
        EXPECT_EQ(remover_pasta_do_instalador(c.nome), c.vai);
        EXPECT_EQ(fs::exists(temp + "\\" + c.nome), havia && !c.vai);
        EXPECT_TRUE(update_folders().empty());
        sim::clear_failures();
    }
    EXPECT_TRUE(fs::exists("C:\\Users\\Gamer\\Documents\\Importante\\nota.txt"));
}

// After its sign of life the installer is watched for as long as it runs before it takes the
// program's place (here it holds until the test lets it go): then the program ends. The program's
// own end meanwhile leaves it running, and its folder with it.
TEST_F(Facility, TheWatchLastsUntilTheInstallerTakesThePlaceOrTheProgramEnds) {
    server.route("/pacote.exe", {200, kPackage});
    auto segura = [] {
        sim::with_state([](json::Json& s, bool& changed) {
            s["installerStart"] = "holds";
            changed = true;
        });
    };
    auto solta = [](const char* como) {
        sim::with_state([como](json::Json& s, bool& changed) {
            s["installerStart"] = como;
            changed = true;
        });
    };
    segura();
    Update u = found(release("1.2.0"));
    auto pending = std::async(std::launch::async, [&] { return u.updater.download_and_install(u); });
    for (int i = 0; i < 6000 && launched().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(launched().size(), 1u);
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(events, std::vector<std::string>{"antes"});
    solta("alive");
    auto done = pending.get();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(events, (std::vector<std::string>{"antes", "fim"}));

    events.clear();
    (void)remover_sobras();
    segura();
    Update again = found(release("1.2.0"));
    auto ending = std::async(std::launch::async, [&] { return again.updater.download_and_install(again); });
    for (int i = 0; i < 6000 && launched().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(launched().size(), 2u);
    stop.request();
    auto left = ending.get();
    ASSERT_FALSE(left);
    EXPECT_EQ(left.error(), "cancelado: o Zantor está sendo fechado");
    EXPECT_EQ(events, std::vector<std::string>{"antes"});  // neither taken up again nor ended by the facility
    EXPECT_EQ(update_folders().size(), 1u);                 // the installer runs from it
}

TEST_F(Facility, ADownloadThatStallsIsAbandonedAfterTwentySecondsOfSilence) {
    Update u = found(release("1.2.0", "/parado.exe"));
    server.route("/parado.exe", {200, "", {}, true});
    clk::FakeClock fake;
    clk::ScopedClock use(fake);
    auto pending = std::async(std::launch::async, [&] { return u.updater.download_and_install(u); });
    ASSERT_TRUE(server.wait_hits("/parado.exe", 1));
    fake.advance(std::chrono::milliseconds(19'999));
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    fake.advance(std::chrono::milliseconds(1));
    auto done = pending.get();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "o download do pacote falhou: tempo esgotado (20 s) em " + server.url("/parado.exe"));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(launched().empty());
}

TEST(UpdateInstaller, Commands) {
    auto exe = installer_command("C:\\T\\Zantor-1.2.0-instalador.exe", "passive", "C:\\Windows");
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->exe, "C:\\T\\Zantor-1.2.0-instalador.exe");
    EXPECT_EQ(exe->args, std::vector<std::string>{"/P"});
    auto msi = installer_command("C:\\T\\z.msi", "passive", "D:\\Win");
    ASSERT_TRUE(msi);
    EXPECT_EQ(msi->exe, "D:\\Win\\System32\\msiexec.exe");
    EXPECT_EQ(msi->args, (std::vector<std::string>{"/i", "C:\\T\\z.msi", "/passive"}));
    EXPECT_EQ(installer_command("C:\\T\\z.msi", "quiet", "C:\\W")->args.back(), "/quiet");
    EXPECT_EQ(installer_command("C:\\T\\z.exe", "quiet", "C:\\W")->args, std::vector<std::string>{"/S"});
    // The copy that hands over to the program's own installer is named; msiexec is not told.
    EXPECT_EQ(installer_command("C:\\T\\z.exe", "passive", "C:\\W", 4242)->args,
              (std::vector<std::string>{"/P", "/ENTREGA=4242"}));
    EXPECT_EQ(installer_command("C:\\T\\z.exe", "quiet", "C:\\W", 4242)->args,
              (std::vector<std::string>{"/S", "/ENTREGA=4242"}));
    EXPECT_EQ(installer_command("C:\\T\\z.msi", "passive", "C:\\W", 4242)->args,
              (std::vector<std::string>{"/i", "C:\\T\\z.msi", "/passive"}));
    // Its executable last, for the installer to start again when the install fails; a path it
    // could not take whole is left out.
    EXPECT_EQ(installer_command("C:\\T\\z.exe", "passive", "C:\\W", 4242, "C:\\Users\\Ana\\Downloads\\Zantor (1).exe")->args,
              (std::vector<std::string>{"/P", "/ENTREGA=4242", "/REABRIR=C:\\Users\\Ana\\Downloads\\Zantor (1).exe"}));
    EXPECT_EQ(installer_command("C:\\T\\z.exe", "passive", "C:\\W", 4242, "C:\\x\"y\\Zantor.exe")->args,
              (std::vector<std::string>{"/P", "/ENTREGA=4242"}));
    EXPECT_EQ(installer_command("C:\\T\\z.msi", "passive", "C:\\W", 4242, "C:\\Z\\Zantor.exe")->args,
              (std::vector<std::string>{"/i", "C:\\T\\z.msi", "/passive"}));
    EXPECT_FALSE(installer_command("C:\\T\\z.bat", "passive", "C:\\W"));
}

TEST(ReleaseDescription, TextsThatAreNotUtf8AreRefused) {
    auto r = read_release("{\"version\":\"1.2.0\",\"notes\":\"Corre\xE7\xF5" "es\"}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("descrição da versão ilegível: invalid UTF-8 in a string", 0), 0u) << r.error();
    EXPECT_TRUE(read_release("{\"version\":\"1.2.0\",\"notes\":\"Corre\xC3\xA7\xC3\xB5" "es\"}"));
}

TEST(ReleaseDescription, HostileDocumentsOnASmallStack) {
    zt::testing::run_on_small_stack([] {
        std::string deep = "{\"version\":\"1.0.0\",\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
        auto r = read_release(deep);
        ASSERT_FALSE(r);
        std::string wide = "{\"version\":\"1.0.0\",\"notes\":\"" + std::string(1 << 20, 'n') + "\"}";
        auto w = read_release(wide);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->notes->size(), 1u << 20);
    });
}

}  // namespace
}  // namespace zt::update
