// The shell commands through the dispatcher, on a simulated machine.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include <filesystem>

#include <fmt/format.h>

#include "agent/base/installation.h"
#include "agent/live/watch_only.h"
#include "app/testing/app_test_util.h"
#include "app/commands/save_picture.h"
#include "app/settings.h"
#include "app/session/start_windows.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/dialogs.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/simulated/desktop_sim.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

using testing::call;
using testing::make_app;

uint64_t wakes(live::MonitorShared& m) { return m.wakes.load(); }

TEST(ShellCommands, PollIntervalIsClampedAndAlwaysWakesTheSampler) {
    zt::testing::TempMachine m;  // where the interval is kept
    auto app = make_app(nullptr);
    auto st = app->try_state<AppState>();
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "500"},      {499, "500"},     {500, "500"},          {1500, "1500"},
        {10000, "10000"}, {10001, "10000"}, {20000, "10000"},     {4294967295u, "10000"},
    };
    for (const auto& [ms, want] : cases) {
        const uint64_t before = wakes(*st->monitor);
        const host::Answer a = call(*app, "set_poll_interval", {{"ms", ms}});
        ASSERT_TRUE(a.ok) << a.body;
        EXPECT_EQ(a.body, want) << ms;
        EXPECT_EQ(std::to_string(st->monitor->interval_ms.load()), want);
        EXPECT_EQ(wakes(*st->monitor), before + 1);
    }
    EXPECT_EQ(call(*app, "set_poll_interval", {{"ms", 4294967296u}}).ok, false);
    EXPECT_EQ(call(*app, "set_poll_interval").body,
              "invalid args `ms` for command `set_poll_interval`: command set_poll_interval missing required key ms");
}

// An interval that cannot be kept is still in force, and the answer says it was not kept.
TEST(ShellCommands, AnIntervalThatCannotBeSavedSaysSo) {
    zt::testing::TempMachine m;
    auto app = make_app(nullptr);
    auto st = app->try_state<AppState>();
    ASSERT_TRUE(call(*app, "set_poll_interval", {{"ms", 1000}}).ok);
    sim::inject_failure("fs.rename", 5, "ao_vivo.json");
    const host::Answer a = call(*app, "set_poll_interval", {{"ms", 5000}});
    sim::clear_failures();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body.rfind("O intervalo vale até o Zantor fechar, mas não foi guardado: ", 0), 0u) << a.body;
    EXPECT_EQ(st->monitor->interval_ms.load(), 5000u);
    EXPECT_EQ(call(*app, "get_poll_interval").body, "5000");
    EXPECT_EQ(intervalo_ler(), 1000u);
}

// A note put away stays away for the next runs (the page's storage does not: its port is new at
// every run): kept in the data folder, newest last, the oldest dropped past the limit.
TEST(ShellCommands, NotesPutAwayAreKeptByTheProgram) {
    zt::testing::TempMachine m;
    auto app = make_app(nullptr);
    const auto lista = [&](const host::Answer& a) {
        EXPECT_TRUE(a.ok) << a.body;
        return json::parse_strict(a.body).value_or(json::Json());
    };
    EXPECT_EQ(lista(call(*app, "notas_guardadas")), json::Json::array());
    const std::string eco = "Neste Windows o Turbo não põe programas em segundo plano no modo de eficiência.";
    EXPECT_EQ(lista(call(*app, "notas_guardar", {{"notas", {eco, "b"}}})),
              (json::Json{{"notas", {eco, "b"}}, {"aviso", nullptr}}));
    EXPECT_EQ(lista(call(*app, "notas_guardar", {{"notas", {eco}}}))["notas"], (json::Json{"b", eco}));
    EXPECT_EQ(*fs::read_file(notas_arquivo()), json::dump(json::Json{{"notas", {"b", eco}}}));
    // Another run reads them back.
    auto outra = make_app(nullptr);
    EXPECT_EQ(lista(call(*outra, "notas_guardadas")), (json::Json{"b", eco}));
    // The newest 32 are kept.
    json::Json muitas = json::Json::array();
    for (int i = 0; i < 40; ++i) muitas.push_back(fmt::format("nota {}", i));
    const json::Json guardadas = lista(call(*app, "notas_guardar", {{"notas", muitas}}))["notas"];
    ASSERT_EQ(guardadas.size(), kNotasMax);
    EXPECT_EQ(guardadas.front(), "nota 8");
    EXPECT_EQ(guardadas.back(), "nota 39");
    // What is no note is refused and changes nothing.
    for (const json::Json& ruim : {json::Json{""}, json::Json{std::string(kNotaMaxBytes + 1, 'x')}, json::Json{1}}) {
        EXPECT_FALSE(call(*app, "notas_guardar", {{"notas", ruim}}).ok) << ruim.dump();
    }
    EXPECT_EQ(notas_ler().size(), kNotasMax);
    // A note that cannot be kept says so.
    sim::inject_failure("fs.rename", 5, "notas_lidas.json");
    const host::Answer a = call(*app, "notas_guardar", {{"notas", {"outra"}}});
    sim::clear_failures();
    EXPECT_FALSE(a.ok);
    // One sentence: the system's words quoted, without their own full stop inside ours.
    EXPECT_EQ(a.body, "Não consegui guardar a nota: ela volta quando o Zantor abrir de novo (o Windows respondeu "
                      "\"Acesso negado\", erro 5).");
}

// The notes kept before are never written over unread: a file that is no notes file goes aside
// (the answer says where) and a new one is begun; one that cannot be read now is left alone and
// the note is not kept, with the reason.
TEST(ShellCommands, NotesThatCannotBeReadAreNeverWrittenOver) {
    zt::testing::TempMachine m;
    auto app = make_app(nullptr);
    const std::string pasta = *winpath::parent(notas_arquivo());
    ASSERT_TRUE(fs::create_dirs(pasta));
    const std::string estragado = "{\"notas\":[\"a\",\"b\"";  // cut short
    for (const std::string& conteudo : {estragado, std::string("{\"notas\":[1]}"), std::string(70 * 1024, ' ')}) {
        ASSERT_TRUE(fs::write_file(notas_arquivo(), conteudo));
        EXPECT_EQ(call(*app, "notas_guardadas").body, "[]");  // taken for none while it stays unread
        const host::Answer a = call(*app, "notas_guardar", {{"notas", {"c"}}});
        ASSERT_TRUE(a.ok) << a.body;
        const json::Json r = json::parse_strict(a.body).value();
        EXPECT_EQ(r["notas"], json::Json{"c"});
        const std::string posto = winpath::join(pasta, "notas_lidas-ilegivel.json");
        EXPECT_EQ(r["aviso"], "O arquivo das notas guardadas antes não pôde ser lido: ele foi posto de lado em " + posto +
                                  ", e as notas que você guardou antes dele podem aparecer de novo.");
        EXPECT_EQ(fs::read_file(posto).value_or("?"), conteudo);
        EXPECT_EQ(notas_ler(), std::vector<std::string>{"c"});
        ASSERT_TRUE(fs::remove_file(posto));
    }
    // A second one set aside takes the next name, replacing nothing.
    ASSERT_TRUE(fs::write_file(winpath::join(pasta, "notas_lidas-ilegivel.json"), "antes"));
    ASSERT_TRUE(fs::write_file(notas_arquivo(), estragado));
    ASSERT_TRUE(call(*app, "notas_guardar", {{"notas", {"d"}}}).ok);
    EXPECT_EQ(fs::read_file(winpath::join(pasta, "notas_lidas-ilegivel.json")).value_or("?"), "antes");
    EXPECT_EQ(fs::read_file(winpath::join(pasta, "notas_lidas-ilegivel-2.json")).value_or("?"), estragado);

    // Held by another program: left as it is, and the note is not kept.
    ASSERT_TRUE(notas_salvar({"x", "y"}));
    sim::inject_failure("fs.read", 32, "notas_lidas.json");
    const host::Answer preso = call(*app, "notas_guardar", {{"notas", {"z"}}});
    sim::clear_failures();
    ASSERT_FALSE(preso.ok);
    EXPECT_EQ(preso.body.rfind("Não consegui guardar a nota: as notas guardadas antes (" + notas_arquivo() +
                                   ") não puderam ser lidas (",
                               0),
              0u)
        << preso.body;
    EXPECT_EQ(notas_ler(), (std::vector<std::string>{"x", "y"}));
    // One that cannot be set aside stays as it is.
    ASSERT_TRUE(fs::write_file(notas_arquivo(), estragado));
    sim::inject_failure("fs.rename", 5, "notas_lidas");
    const host::Answer sem_mover = call(*app, "notas_guardar", {{"notas", {"z"}}});
    sim::clear_failures();
    ASSERT_FALSE(sem_mover.ok);
    EXPECT_EQ(fs::read_file(notas_arquivo()).value_or("?"), estragado);
}

// Before any click the page learns whether this copy may start elevated copies: the folder of
// Zantor.exe and the very sentence a command that needs one then fails with.
TEST(ShellCommands, TheInstallationStateIsTheSentenceAClickWouldGet) {
    zt::testing::TempMachine m;
    auto app = make_app(nullptr);
    const auto estado = [&] {
        const host::Answer a = call(*app, "instalacao_estado");
        EXPECT_TRUE(a.ok) << a.body;
        return json::parse_strict(a.body).value_or(json::Json());
    };
    EXPECT_EQ(estado(), (json::Json{{"pasta", "C:\\Program Files\\Zantor"}, {"instalado", true}, {"frase", nullptr}}));

    // Opened from the Downloads folder.
    const std::string exe = "C:\\Users\\Gamer\\Downloads\\Zantor.exe";
    ASSERT_TRUE(fs::create_dirs("C:\\Users\\Gamer\\Downloads"));
    ASSERT_TRUE(fs::write_file(exe, "MZ"));
    sim::with_state([&](json::Json& s, bool& changed) {
        s["self"]["exePath"] = exe;
        changed = true;
    });
    const json::Json baixado = estado();
    EXPECT_EQ(baixado["pasta"], "C:\\Users\\Gamer\\Downloads");
    EXPECT_EQ(baixado["instalado"], false);
    ASSERT_TRUE(baixado["frase"].is_string());
    EXPECT_EQ(baixado["frase"], instalacao_protegida(exe).error());
    const host::Answer medir = call(*app, "dpc_medir", {{"segundos", 5}});
    EXPECT_FALSE(medir.ok);
    EXPECT_EQ(medir.body, baixado["frase"].get<std::string>());

    // Installed, but the data folder is reached under another name: no copy is handed it either.
    sim::with_state([&](json::Json& s, bool& changed) {
        s["self"]["exePath"] = "C:\\Program Files\\Zantor\\Zantor.exe";
        changed = true;
    });
    const std::string dados = "C:\\Users\\Gamer\\AppData\\Local\\Zantor";
    ASSERT_TRUE(fs::create_dirs(dados + "\\elev"));
    std::filesystem::rename(m.host(dados), m.host("C:\\Users\\Gamer\\Dados"));
    std::filesystem::create_directory_symlink(m.host("C:\\Users\\Gamer\\Dados"), m.host(dados));
    const json::Json dados_movidos = estado();
    EXPECT_EQ(dados_movidos["instalado"], true);
    ASSERT_TRUE(dados_movidos["frase"].is_string());
    EXPECT_EQ(dados_movidos["frase"].get<std::string>().rfind("a pasta de dados do Zantor fica de fato em ", 0), 0u)
        << dados_movidos["frase"];
}

TEST(ShellCommands, LiveVisibilityWakesTheSamplerOnlyOnAChange) {
    auto app = make_app(nullptr);
    auto st = app->try_state<AppState>();
    const std::pair<bool, int> steps[] = {{false, 0}, {true, 1}, {true, 0}, {false, 1}, {false, 0}};
    for (const auto& [visible, woke] : steps) {
        const uint64_t before = wakes(*st->monitor);
        EXPECT_EQ(call(*app, "set_live_visible", {{"visible", visible}}).body, "null");
        EXPECT_EQ(st->monitor->visible.load(), visible);
        EXPECT_EQ(wakes(*st->monitor) - before, static_cast<uint64_t>(woke));
    }
    const host::Answer bad = call(*app, "set_live_visible", {{"visible", "true"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.body.rfind("invalid args `visible` for command `set_live_visible`: ", 0), 0u) << bad.body;
    EXPECT_FALSE(st->monitor->visible.load());
}

TEST(WatchOnlyCommands, EveryAddGoesThroughTheListsValidation) {
    zt::testing::TempMachine m;
    auto app = make_app(nullptr);
    auto st = app->try_state<AppState>();
    // Patterns that would make every process a game are refused, and nothing is written.
    for (const char* everything : {"*", "*.exe", "**", " *"}) {
        const host::Answer a = call(*app, "watch_only_add", {{"pattern", everything}});
        EXPECT_FALSE(a.ok) << everything;
        EXPECT_EQ(a.body, "o curinga * só pode ficar no meio ou no fim do nome") << everything;
    }
    EXPECT_EQ(call(*app, "watch_only_add", {{"pattern", ".*"}}).body, "padrão genérico demais");
    EXPECT_FALSE(fs::exists(live::watch_only_file()));
    // A bare name is stored with ".exe", trimmed; the same name in capitals changes nothing.
    EXPECT_EQ(call(*app, "watch_only_add", {{"pattern", "  gta5 "}}).body, R"(["gta5.exe"])");
    EXPECT_EQ(call(*app, "watch_only_add", {{"pattern", "GTA5.EXE"}}).body, R"(["gta5.exe"])");
    EXPECT_EQ(*fs::read_file(live::watch_only_file()), R"(["gta5.exe"])");
    std::lock_guard l(st->monitor->watch_m);
    EXPECT_EQ(st->monitor->watch_only, std::vector<std::string>{"gta5.exe"});
}

TEST(WatchOnlyCommands, RemoveTrimsItsArgumentAndWriteFailuresSayWhatFailed) {
    zt::testing::TempMachine m;
    auto app = make_app(nullptr);
    auto st = app->try_state<AppState>();
    ASSERT_TRUE(call(*app, "watch_only_add", {{"pattern", "gta5"}}).ok);
    ASSERT_TRUE(call(*app, "watch_only_add", {{"pattern", "Jogo*.exe"}}).ok);
    // Spaces around the name, ASCII or not, do not keep it in the list; ".exe" is not added.
    EXPECT_EQ(call(*app, "watch_only_remove", {{"pattern", "gta5"}}).body, R"(["gta5.exe","Jogo*.exe"])");
    EXPECT_EQ(call(*app, "watch_only_remove", {{"pattern", " gta5.exe "}}).body, R"(["Jogo*.exe"])");
    EXPECT_EQ(call(*app, "watch_only_remove", {{"pattern", "\xC2\xA0JOGO*.EXE\t"}}).body, "[]");
    EXPECT_EQ(*fs::read_file(live::watch_only_file()), "[]");

    // The file cannot be written: the reason says so, the file and the monitor's copy stay.
    ASSERT_TRUE(call(*app, "watch_only_add", {{"pattern", "a.exe"}}).ok);
    sim::inject_failure("fs.write", 5, "watch_only", 1);
    const host::Answer w = call(*app, "watch_only_add", {{"pattern", "b.exe"}});
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.body.rfind("gravar lista: ", 0), 0u) << w.body;
    EXPECT_GT(w.body.size(), std::string_view("gravar lista: ").size()) << "and the system's text";
    sim::inject_failure("fs.rename", 5, "watch_only", 1);
    EXPECT_EQ(call(*app, "watch_only_remove", {{"pattern", "a.exe"}}).body.rfind("gravar lista: ", 0), 0u);
    EXPECT_EQ(*fs::read_file(live::watch_only_file()), R"(["a.exe"])");
    {
        std::lock_guard l(st->monitor->watch_m);
        EXPECT_EQ(st->monitor->watch_only, std::vector<std::string>{"a.exe"});
    }
    // The folder cannot be made: "criar" and the folder.
    ASSERT_TRUE(fs::remove_tree(*winpath::parent(live::watch_only_file())));
    sim::inject_failure("fs.create_dirs", 5, "", 1);
    const host::Answer c = call(*app, "watch_only_add", {{"pattern", "b.exe"}});
    EXPECT_FALSE(c.ok);
    const std::string folder = *winpath::parent(live::watch_only_file());
    EXPECT_EQ(c.body.rfind("criar " + folder + ": ", 0), 0u) << c.body;
}

TEST(ShellCommands, TheUsersAutomaticModeChangesAreSentToThePageAtOnce) {
    zt::testing::TempMachine m;
    auto app = make_app(nullptr);
    std::vector<std::pair<std::string, std::string>> events;
    app->set_event_sink([&](const std::string& name, const std::string& payload) { events.emplace_back(name, payload); });
    ASSERT_TRUE(call(*app, "auto_set", {{"enabled", false}}).ok);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "zantor:auto");
    EXPECT_EQ(events[0].second,
              R"({"enabled":false,"game":"","turboOn":false,"mode":"","byAuto":false,"lastError":null,"escolhido":""})");
    ASSERT_TRUE(call(*app, "auto_modo", {{"mode", "jogo-live"}}).ok);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[1].second.find(R"("escolhido":"jogo-live")"), std::string::npos);
    // Nothing changes, nothing is sent.
    ASSERT_TRUE(call(*app, "auto_modo", {{"mode", "dia-a-dia"}}).ok);
    // A switch that could not be saved changes nothing and sends nothing.
    sim::inject_failure("fs.rename", 5, "zantor.json", 1);
    EXPECT_FALSE(call(*app, "auto_set", {{"enabled", true}}).ok);
    EXPECT_EQ(events.size(), 2u);
}

TEST(ShellCommands, AutomaticModeSwitchAndChosenMode) {
    zt::testing::TempMachine m;
    auto app = make_app(nullptr);
    EXPECT_EQ(call(*app, "auto_get").body,
              R"({"enabled":true,"game":"","turboOn":false,"mode":"","byAuto":false,"lastError":null,"escolhido":""})");
    const host::Answer off = call(*app, "auto_set", {{"enabled", false}});
    ASSERT_TRUE(off.ok) << off.body;
    EXPECT_EQ(off.body, R"({"enabled":false,"game":"","turboOn":false,"mode":"","byAuto":false,"lastError":null,"escolhido":""})");
    EXPECT_EQ(*fs::read_file(auto_arquivo()), R"({"enabled":false,"modo":null})");

    for (const char* refused : {"dia-a-dia", "Competitivo", ""}) {
        EXPECT_EQ(call(*app, "auto_modo", {{"mode", refused}}).body, "null");
        EXPECT_EQ(*fs::read_file(auto_arquivo()), R"({"enabled":false,"modo":null})") << refused;
    }
    EXPECT_EQ(call(*app, "auto_modo", {{"mode", "jogo-live"}}).body, "null");
    EXPECT_EQ(*fs::read_file(auto_arquivo()), R"({"enabled":false,"modo":"jogo-live"})");
    EXPECT_NE(call(*app, "auto_get").body.find(R"("escolhido":"jogo-live")"), std::string::npos);
    EXPECT_EQ(app->try_state<Auto>()->modo, "jogo-live");
}

TEST(ShellCommands, AFailedSaveLeavesTheAutomaticModeAsItWas) {
    zt::testing::TempMachine m;
    auto app = make_app(nullptr);
    ASSERT_TRUE(call(*app, "auto_set", {{"enabled", true}}).ok);
    const std::string before = *fs::read_file(auto_arquivo());
    sim::inject_failure("fs.rename", 5, "zantor.json");
    const host::Answer a = call(*app, "auto_set", {{"enabled", false}});
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.body.find("(os error 5)"), std::string::npos) << a.body;
    EXPECT_TRUE(app->try_state<Auto>()->enabled.load());
    EXPECT_NE(call(*app, "auto_get").body.find(R"("enabled":true)"), std::string::npos);
    EXPECT_EQ(*fs::read_file(auto_arquivo()), before);

    // auto_modo keeps its change in memory and answers the writer's error.
    const host::Answer mode = call(*app, "auto_modo", {{"mode", "competitivo"}});
    EXPECT_FALSE(mode.ok);
    EXPECT_EQ(app->try_state<Auto>()->modo, "competitivo");
}

std::optional<std::string> run_value() {
    auto v = reg::get_value(reg::Hive::CurrentUser, kRunKey, kRunValue);
    if (!v) return std::nullopt;
    return v->as_string();
}

TEST(StartWithWindows, ReadAndSwitch) {
    zt::testing::TempMachine m;
    auto app = make_app(nullptr);
    const std::string own = "\"C:\\Program Files\\Zantor\\Zantor.exe\" --bandeja";
    auto put = [](const std::string& data) {
        ASSERT_TRUE(reg::create_key(reg::Hive::CurrentUser, kRunKey));
        ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, kRunKey, kRunValue, reg::Value::sz(data)));
    };

    // No Run key at all: off; switching off succeeds; switching on creates key and value.
    EXPECT_FALSE(reg::key_exists(reg::Hive::CurrentUser, kRunKey));
    EXPECT_EQ(call(*app, "inicio_windows").body, "false");
    EXPECT_EQ(call(*app, "inicio_windows_definir", {{"ligar", false}}).body, "false");
    EXPECT_EQ(call(*app, "inicio_windows_definir", {{"ligar", true}}).body, "true");
    EXPECT_EQ(run_value(), own);
    EXPECT_EQ(call(*app, "inicio_windows_definir", {{"ligar", true}}).body, "true");  // twice
    EXPECT_EQ(run_value(), own);

    struct Case {
        std::string stored;
        bool on;
    };
    const Case cases[] = {
        {"\"C:\\PROGRAM FILES\\ZANTOR\\ZANTOR.EXE\" --bandeja", true},
        {"\"C:\\Program Files\\Zantor\\Zantor.exe\"  --bandeja", false},
        {"C:\\Program Files\\Zantor\\Zantor.exe --bandeja", false},
        {"\"D:\\Outra\\Zantor.exe\" --bandeja", false},
        {"\"C:\\Program Files\\Zantor\\Zantor.exe\" --bandeja --x", false},
        {"", false},
    };
    for (const auto& c : cases) {
        put(c.stored);
        EXPECT_EQ(call(*app, "inicio_windows").body, c.on ? "true" : "false") << c.stored;
    }
    // A value of another type reads as off; switching on replaces it.
    ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, kRunKey, kRunValue, reg::Value::dword(1)));
    EXPECT_EQ(call(*app, "inicio_windows").body, "false");
    EXPECT_EQ(call(*app, "inicio_windows_definir", {{"ligar", true}}).body, "true");

    EXPECT_EQ(call(*app, "inicio_windows_definir", {{"ligar", false}}).body, "false");
    EXPECT_FALSE(run_value());
}

TEST(StartWithWindows, SwitchedOffInStartupApprovedReadsAsOffUntilSwitchedOnAgain) {
    zt::testing::TempMachine m;
    auto app = make_app(nullptr);
    const std::string approved = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
    ASSERT_EQ(call(*app, "inicio_windows_definir", {{"ligar", true}}).body, "true");

    // Task Manager's state, first byte: bit 0 set is off; a value missing, empty or unreadable is on.
    struct Case {
        std::vector<uint8_t> data;
        bool on;
    };
    const Case cases[] = {
        {{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {{6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {{3, 0, 0, 0, 0x10, 0x2B, 0x6A, 0x4F, 0x1D, 0x6B, 0xDA, 0x01}, false},
        {{7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {{}, true},
    };
    ASSERT_TRUE(reg::create_key(reg::Hive::CurrentUser, approved));
    for (const auto& c : cases) {
        ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, approved, "ZANTOR", reg::Value::binary(c.data)));
        EXPECT_EQ(call(*app, "inicio_windows").body, c.on ? "true" : "false") << int(c.data.empty() ? -1 : c.data[0]);
    }
    sim::inject_failure("reg.get", 5, "StartupApproved", 1);
    EXPECT_EQ(call(*app, "inicio_windows").body, "true");

    // Switched off on the start-up card (as Task Manager does): off here too.
    const host::Answer off =
        call(*app, "inicializacao_definir", {{"nome", "Zantor"}, {"origem", "Usuario"}, {"ligar", false}});
    ASSERT_TRUE(off.ok) << off.body;
    EXPECT_EQ(call(*app, "inicio_windows").body, "false");
    EXPECT_EQ(run_value(), "\"C:\\Program Files\\Zantor\\Zantor.exe\" --bandeja");

    // Switching on clears that choice, and the start-up card shows it on.
    EXPECT_EQ(call(*app, "inicio_windows_definir", {{"ligar", true}}).body, "true");
    EXPECT_FALSE(reg::get_value(reg::Hive::CurrentUser, approved, "Zantor"));
    const host::Answer list = call(*app, "inicializacao_listar");
    ASSERT_TRUE(list.ok) << list.body;
    EXPECT_NE(list.body.find(R"("nome":"Zantor")"), std::string::npos) << list.body;
    EXPECT_EQ(list.body.find(R"("ligado":false)"), std::string::npos) << list.body;

    // A clearing that Windows refuses is said; no StartupApproved key at all is no failure.
    ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, approved, "Zantor", reg::Value::binary({3, 0, 0, 0})));
    sim::inject_failure("reg.delete", 5, "StartupApproved", 1);
    EXPECT_EQ(call(*app, "inicio_windows_definir", {{"ligar", true}}).body, "o Windows recusou a mudança (erro 5)");
    ASSERT_TRUE(reg::delete_tree(reg::Hive::CurrentUser, approved));
    EXPECT_EQ(call(*app, "inicio_windows_definir", {{"ligar", true}}).body, "true");
}

TEST(StartWithWindows, RegistryRefusals) {
    zt::testing::TempMachine m;
    auto app = make_app(nullptr);
    sim::inject_failure("reg.create_key", 5, "Run", 1);
    EXPECT_EQ(call(*app, "inicio_windows_definir", {{"ligar", true}}).body,
              "não deu para abrir a lista de inicialização (erro 5)");
    sim::inject_failure("reg.set", 1021, "Run\\Zantor", 1);
    EXPECT_EQ(call(*app, "inicio_windows_definir", {{"ligar", true}}).body, "o Windows recusou a mudança (erro 1021)");
    ASSERT_TRUE(call(*app, "inicio_windows_definir", {{"ligar", true}}).ok);
    sim::inject_failure("reg.delete", 5, "Run\\Zantor", 1);
    EXPECT_EQ(call(*app, "inicio_windows_definir", {{"ligar", false}}).body, "o Windows recusou a mudança (erro 5)");
    EXPECT_EQ(call(*app, "inicio_windows").body, "true");
}

// The save dialog's answers on the simulated machine.
void script_save(const json::Json& answers) {
    sim::with_state([&](json::Json& s, bool& changed) {
        s["desktop"]["saveAnswers"] = answers;
        changed = true;
    });
}

json::Json bytes_of(const std::vector<int>& v) { return json::Json(v); }

std::vector<int> png(size_t n) {
    std::vector<int> v(n, 7);
    const int head[] = {0x89, 0x50, 0x4E, 0x47};
    for (size_t i = 0; i < 4 && i < n; ++i) v[i] = head[i];
    return v;
}

TEST(SavePicture, OnlyPngsAndOnlyWhereTheUserChose) {
    zt::testing::TempMachine m;
    auto app = make_app(nullptr);
    const std::string target = "C:\\Users\\Gamer\\Desktop\\grafico.png";

    struct Refusal {
        const char* path;
        std::vector<int> bytes;
        const char* text;
    };
    const Refusal refusals[] = {
        {"grafico.jpg", png(16), "só salvo imagens .png"},
        {"grafico", png(16), "só salvo imagens .png"},
        {".png", png(16), "só salvo imagens .png"},
        {"grafico.png", png(3), "a imagem não é um PNG válido"},
        {"grafico.png", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0}, "a imagem não é um PNG válido"},
    };
    for (const auto& r : refusals) {
        const host::Answer a = call(*app, "salvar_arquivo", {{"path", r.path}, {"bytes", bytes_of(r.bytes)}});
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.body, r.text) << r.path;
    }
    // Nothing was asked of the user for a refused picture.
    EXPECT_FALSE(sim::desktop_record().contains("saveDialogs"));

    // The page's path only names the file; the user's answer is where it goes.
    script_save({target});
    const host::Answer ok = call(*app, "salvar_arquivo",
                                 {{"path", "C:\\Windows\\System32\\GRAFICO.PNG"}, {"bytes", bytes_of(png(5000))}});
    ASSERT_TRUE(ok.ok) << ok.body;
    EXPECT_EQ(ok.body, json::dump(json::Json(target)));
    auto written = fs::read_file(target);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->size(), 5000u);
    EXPECT_FALSE(fs::exists("C:\\Windows\\System32\\GRAFICO.PNG"));
    EXPECT_FALSE(fs::exists(target + ".tmp"));
    const auto dialogs = sim::desktop_record()["saveDialogs"];
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0]["name"], "GRAFICO.PNG");

    // Cancelled: null, nothing written.
    script_save({nullptr});
    EXPECT_EQ(call(*app, "salvar_arquivo", {{"path", "x.png"}, {"bytes", bytes_of(png(8))}}).body, "null");
    EXPECT_EQ(call(*app, "salvar_arquivo", {{"path", "x.png"}, {"bytes", bytes_of(png(8))}}).body, "null");

    // An answer that is not an absolute .png path is refused.
    script_save({"grafico.png", "C:\\Users\\Gamer\\Desktop\\grafico.txt"});
    EXPECT_EQ(call(*app, "salvar_arquivo", {{"path", "x.png"}, {"bytes", bytes_of(png(8))}}).body,
              "caminho precisa ser absoluto");
    EXPECT_EQ(call(*app, "salvar_arquivo", {{"path", "x.png"}, {"bytes", bytes_of(png(8))}}).body,
              "só salvo imagens .png");

    // A failed write keeps the old file and leaves no temporary file.
    script_save({target});
    sim::inject_failure("fs.rename", 32, "grafico.png", 1);
    const host::Answer failed = call(*app, "salvar_arquivo", {{"path", "x.png"}, {"bytes", bytes_of(png(8))}});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.body.rfind("não consegui salvar: ", 0), 0u) << failed.body;
    EXPECT_EQ(fs::read_file(target)->size(), 5000u);
    EXPECT_FALSE(fs::exists(target + ".tmp"));
}

TEST(SavePicture, SizeLimitsOfThePicture) {
    zt::testing::TempMachine m;
    std::vector<uint8_t> big(kMaxPictureBytes + 1, 0);
    const uint8_t head[] = {0x89, 0x50, 0x4E, 0x47};
    std::copy(std::begin(head), std::end(head), big.begin());
    EXPECT_EQ(save_picture("a.png", big).error(), kNotPng);
    big.pop_back();
    script_save({"C:\\Users\\Gamer\\Desktop\\grande.PNG"});
    auto saved = save_picture("a.png", big);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(fs::read_file("C:\\Users\\Gamer\\Desktop\\grande.PNG")->size(), kMaxPictureBytes);
    // Four bytes are the smallest picture; without an answer scripted the dialog is cancelled.
    auto four = save_picture("a.png", std::vector<uint8_t>(head, head + 4));
    ASSERT_TRUE(four);
    EXPECT_FALSE(four->has_value());
}

// The program's end closes a dialog nobody answers, and nothing is written: once the end has
// begun, not even what the user chose.
TEST(SavePicture, TheProgramsEndClosesTheDialogAndNothingIsWritten) {
    zt::testing::TempMachine m;
    auto app = make_app(nullptr);
    const std::string target = "C:\\Users\\Gamer\\Desktop\\grafico.png";
    const json::Json args = {{"path", "grafico.png"}, {"bytes", bytes_of(png(64))}};

    script_save({"hang"});
    std::optional<host::Answer> answer;
    std::atomic<bool> done{false};
    std::thread t([&] {
        answer = call(*app, "salvar_arquivo", args);
        done = true;
    });
    auto within = [](const auto& f) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!f() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return f();
    };
    EXPECT_TRUE(within([&] { return dialogs::in_save_dialog(t.get_id()); })) << "the dialog never opened";
    app->shutdown_token().request();
    EXPECT_TRUE(within([&] { return done.load(); })) << "the dialog did not close";
    if (!done) script_save({nullptr});  // the user answers: the thread can end
    t.join();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->body, cancel::kEncerrando);
    EXPECT_EQ(sim::desktop_record()["saveDialogs"].back().value("closedByProgram", false), true);

    // A path chosen after the end began is not written either, and no dialog opens any more.
    script_save({target});
    const host::Answer late = call(*app, "salvar_arquivo", args);
    EXPECT_EQ(late.body, cancel::kEncerrando);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target + ".tmp"));
    EXPECT_EQ(sim::desktop_record()["saveDialogs"].size(), 1u);
}

}  // namespace
}  // namespace zt::app
