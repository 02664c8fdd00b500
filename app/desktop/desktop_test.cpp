#include "app/desktop/desktop.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <future>
#include <set>
#include <thread>

#include "agent/base/data_dir.h"
#include "app/session/update_failure.h"
#include "app/testing/app_test_util.h"
#include "app/proof/live_fps.h"
#include "app/settings.h"
#include "app/session/proof_state.h"
#include "common/base64.h"
#include "common/winpath.h"
#include "update/update.h"
#include "platform/dialogs.h"
#include "platform/fs.h"
#include "platform/mouse.h"
#include "platform/power.h"
#include "platform/shell.h"
#include "platform/simulated/desktop_sim.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"
#include "tests/support/child_mode.h"
#include "tests/support/https_server.h"
#include "tests/support/sanitized.h"
#include "tests/support/temp_machine.h"
#include "tests/support/turbo_machine.h"
#include "bench/matched_processes.h"

namespace zt::app {
namespace {

using Steps = std::vector<std::string>;
using app::testing::call;

TEST(OtherInstall, TableOfRunningCopies) {
    const std::string own = "C:\\Programs\\Zantor.exe";
    struct Case {
        const char* what;
        std::vector<SeenProcess> procs;
        std::map<uint32_t, std::string> paths;
        bool other;
        std::set<uint32_t> workers = {};
    };
    const Case cases[] = {
        {"only this copy", {{10, "Zantor.exe"}}, {{10, "D:\\x\\Zantor.exe"}}, false},
        {"another folder", {{10, "Zantor.exe"}, {20, "Zantor.exe"}}, {{20, "D:\\Jogos\\Zantor.exe"}}, true},
        {"capitals, another folder", {{20, "ZANTOR.EXE"}}, {{20, "D:\\Jogos\\ZANTOR.EXE"}}, true},
        {"the same path in other letter case", {{20, "zantor.exe"}}, {{20, "c:\\programs\\zantor.exe"}}, false},
        {"a backup file", {{20, "Zantor.exe.bak"}}, {{20, "D:\\Jogos\\Zantor.exe.bak"}}, false},
        {"another executable name", {{20, "ZantorBeta.exe"}}, {{20, "D:\\Jogos\\ZantorBeta.exe"}}, false},
        {"a path that cannot be read", {{20, "Zantor.exe"}}, {}, false},
        {"a non-ASCII path that differs only in case", {{20, "Zantor.exe"}}, {{20, "C:\\PROGRAMS\\ÁGUA\\..\\Zantor.exe"}}, true},
        {"an installer's worker in its temporary folder", {{20, "Zantor.exe"}},
         {{20, "C:\\Temp\\nsA1.tmp\\zantor\\Zantor.exe"}}, false, {20}},
        {"another folder's worker beside its desktop copy", {{20, "Zantor.exe"}, {30, "Zantor.exe"}},
         {{20, "D:\\Jogos\\Zantor.exe"}, {30, "D:\\Jogos\\Zantor.exe"}}, true, {20}},
    };
    for (const auto& c : cases) {
        auto image = [&](uint32_t pid) -> std::optional<std::string> {
            auto it = c.paths.find(pid);
            if (it == c.paths.end()) return std::nullopt;
            return it->second;
        };
        auto worker = [&](uint32_t pid) { return c.workers.count(pid) > 0; };
        EXPECT_EQ(other_install(own, 10, c.procs, image, worker), c.other) << c.what;
    }
    EXPECT_EQ(caminho_comparavel("C:\\ÁGUA\\Zantor.EXE"), "c:\\água\\zantor.exe");
}

// A desktop on a simulated machine, its browser left closed and its threads recorded.
class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("ZANTOR_BROWSER", "none", 1); }

    DesktopOptions options(std::vector<std::string> argv = {"C:\\Program Files\\Zantor\\Zantor.exe"}) {
        DesktopOptions o;
        o.argv = std::move(argv);
        o.on_step = [this](std::string_view s) {
            std::lock_guard l(m);
            steps.emplace_back(s);
        };
        o.threads.scan = [this](Desktop&) -> Result<void, std::string> {
            record("varredura iniciada");
            return {};
        };
        o.threads.fps = [this](Desktop&) -> Result<void, std::string> {
            record("fps iniciado");
            return {};
        };
        o.threads.automatic = [this](Desktop&, opt::EngineSender) -> Result<void, std::string> {
            record("automático iniciado");
            return {};
        };
        return o;
    }

    void record(std::string s) {
        std::lock_guard l(m);
        steps.push_back(std::move(s));
    }

    Steps taken() {
        std::lock_guard l(m);
        return steps;
    }

    static json::Json tray() { return sim::desktop_record().value("tray", json::Json()); }
    static int front_requests() {
        auto d = sim::desktop_record();
        return d.contains("window") ? d["window"].value("frontRequests", 0) : 0;
    }

    zt::testing::TempMachine machine;
    std::mutex m;
    Steps steps;
};

TEST_F(DesktopTest, StartsInOrderAndTheSetupHookMakesTheTrayTheWindowAndTheThreads) {
    auto d = Desktop::start(options());
    ASSERT_TRUE(d);
    d->app().main_queue().run_pending();
    const Steps want{"outra instalação", "instância única", "pasta de dados", "pasta do WebView", "bloco do monitor",
                     "motor", "OBS", "plugin: instância única", "plugin: diálogos", "plugin: notificações",
                     "plugin: atualizações", "Pendente", "AppState", "Auto", "FpsAoVivo", "Painel", "Monitor",
                     "comandos", "janela", "bandeja", "thread: varredura", "varredura iniciada",
                     "thread: FPS ao vivo", "fps iniciado", "thread: modo automático", "automático iniciado"};
    EXPECT_EQ(taken(), want);
    const json::Json t = tray();
    EXPECT_EQ(t["id"], "pravik-tray");
    EXPECT_EQ(t["tooltip"], "Zantor");
    EXPECT_EQ(t["icon"], true);
    const json::Json menu = json::Json::parse(
        R"j([{"id":"open","label":"Abrir","enabled":true},{"id":"quit","label":"Sair (desliga o Turbo e desfaz tudo)","enabled":true}])j");
    EXPECT_EQ(t["menu"], menu);
    EXPECT_TRUE(d->window_open());
    EXPECT_EQ(d->windows_opened(), 1);
    EXPECT_NE(d->app().try_state<TrayState>(), nullptr);
    // The update facility ends the program once its installer has started.
    auto updates = d->app().try_state<update::Plugin>();
    ASSERT_NE(updates, nullptr);
    updates->end_program();
    EXPECT_EQ(d->app().main_queue().exit_code(), 0);
    d.reset();
    EXPECT_TRUE(tray().is_null());  // the icon goes with the program
}

TEST_F(DesktopTest, AnotherInstallShowsTheMessageBoxAndNothingElse) {
    ASSERT_TRUE(fs::create_dirs("C:\\Users\\Gamer\\AppData\\Local\\local.norvale.pravik\\Default"));
    ASSERT_TRUE(sim::start_process({{"name", "ZANTOR.EXE"}, {"path", "D:\\Jogos\\Zantor\\ZANTOR.EXE"}}));
    EXPECT_FALSE(Desktop::start(options()));
    EXPECT_EQ(taken(), Steps{"outra instalação"});
    const auto boxes = sim::desktop_record()["messageBoxes"];
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]["caption"], "Zantor");
    EXPECT_EQ(boxes[0]["text"],
              "O Zantor já está aberto (outra versão, perto do relógio do Windows).\n\nClique com o botão direito no "
              "ícone dele, escolha \"Sair\" e abra de novo.");
    EXPECT_EQ(boxes[0]["icon"], "informacao");
    EXPECT_FALSE(fs::exists("C:\\Users\\Gamer\\AppData\\Local\\com.tessmark.zantor"));
    EXPECT_FALSE(fs::exists(data_dir()));
}

// A failed update reopens this copy through the installer's worker, a Zantor.exe in the installer's
// temporary folder that may not have ended yet: it is no other install, and the copy opens.
TEST_F(DesktopTest, AWorkerModeCopyOfAnotherFolderDoesNotStopTheStart) {
    const std::string temp = "C:\\Users\\Gamer\\AppData\\Local\\Temp\\nsB2C3.tmp\\zantor\\Zantor.exe";
    auto worker = sim::start_process(
        {{"name", "Zantor.exe"},
         {"path", temp},
         {"commandLine", shell::build_command_line({temp, "--zt-instalacao", "abrir", "C:\\Downloads\\Zantor (1).exe"})}});
    ASSERT_TRUE(worker);
    auto d = Desktop::start(options());
    ASSERT_TRUE(d);
    EXPECT_TRUE(sim::desktop_record().value("messageBoxes", json::Json::array()).empty());
    d.reset();
    // The same folder's desktop copy, started without a worker switch, is another install.
    ASSERT_TRUE(sim::start_process({{"name", "Zantor.exe"}, {"path", temp}, {"commandLine", shell::build_command_line({temp})}}));
    EXPECT_FALSE(Desktop::start(options()));
    EXPECT_EQ(sim::desktop_record()["messageBoxes"].size(), 1u);
}

// On Windows a program with a window has no standard error anyone reads: a failure that ends the
// start is said in a message box; one that costs a function goes to the journal as well.
TEST_F(DesktopTest, AFailureThatEndsTheStartIsSaidInAMessageBoxTheOthersGoToTheJournal) {
    sim::inject_failure("desktop.instance", 5, {}, 1);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Desktop::start(options()));
    const std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(line.rfind("[zantor] não consegui verificar se o Zantor já está aberto: ", 0), 0u) << line;
    const json::Json boxes = sim::desktop_record().value("messageBoxes", json::Json::array());
    ASSERT_EQ(boxes.size(), 1u);
    const std::string text = boxes[0].value("text", "");
    EXPECT_EQ(text.rfind("Não consegui verificar se o Zantor já está aberto (", 0), 0u) << text;
    EXPECT_NE(text.find("(os error 5)), então ele não abriu."), std::string::npos) << text;
    EXPECT_EQ(boxes[0]["icon"], "erro");

    // A thread that cannot start costs its function only: a line in the journal, no message.
    DesktopOptions o = options();
    o.threads.scan = [](Desktop&) -> Result<void, std::string> { return err(std::string("Recurso indisponível")); };
    auto d = Desktop::start(std::move(o));
    ASSERT_TRUE(d);
    ::testing::internal::CaptureStderr();
    d->app().main_queue().run_pending();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[pravik] thread de varredura: Recurso indisponível\n");
    EXPECT_EQ(sim::desktop_record().value("messageBoxes", json::Json::array()).size(), 1u);
    auto logs = fs::list_dir(data_subdir("logs"));
    ASSERT_TRUE(logs && !logs->empty());
    std::string journal;
    for (const auto& f : *logs) journal += fs::read_file(winpath::join(data_subdir("logs"), f.name)).value_or("");
    EXPECT_NE(journal.find(R"("event":"desktop-error","ok":false)"), std::string::npos) << journal;
    EXPECT_NE(journal.find("thread de varredura: Recurso indisponível"), std::string::npos) << journal;
}

TEST_F(DesktopTest, TheSamePathInOtherLetterCaseIsThisInstall) {
    ASSERT_TRUE(sim::start_process({{"name", "zantor.exe"}, {"path", "c:\\program files\\zantor\\zantor.exe"}}));
    auto d = Desktop::start(options());
    ASSERT_TRUE(d);
    EXPECT_FALSE(sim::desktop_record().contains("messageBoxes"));
}

TEST_F(DesktopTest, ASecondCopyOnlyBringsTheFirstToTheFront) {
    auto first = Desktop::start(options());
    ASSERT_TRUE(first);
    first->app().main_queue().run_pending();
    ASSERT_TRUE(first->window_open());
    const auto store = winpath::join(data_subdir("state"), "snapshots.json");
    const auto before = fs::read_file(store);

    steps.clear();
    EXPECT_FALSE(Desktop::start(options()));
    EXPECT_EQ(taken(), (Steps{"outra instalação", "instância única"}));  // no folder, no engine
    EXPECT_EQ(fs::read_file(store).value_or("-"), before.value_or("-"));
    first->app().main_queue().run_pending();
    EXPECT_EQ(front_requests(), 1);
    EXPECT_EQ(first->windows_opened(), 1);

    // The first copy in the tray only: the second launch builds its window.
    first->ao_sair(host::WindowEvent::CloseRequested);
    EXPECT_FALSE(Desktop::start(options()));
    first->app().main_queue().run_pending();
    EXPECT_EQ(first->windows_opened(), 2);
    EXPECT_TRUE(first->window_open());
}

TEST_F(DesktopTest, TheTrayArgumentKeepsTheWindowClosed) {
    struct Case {
        std::vector<std::string> argv;
        bool tray_only;
    };
    const Case cases[] = {
        {{"Zantor.exe", "--bandeja"}, true},
        {{"Zantor.exe", "x", "--bandeja", "y"}, true},
        {{"--bandeja"}, true},
        {{"Zantor.exe", "--BANDEJA"}, false},
        {{"Zantor.exe", "--bandeja=1"}, false},
        {{"Zantor.exe", " --bandeja"}, false},
        {{"Zantor.exe"}, false},
    };
    for (const auto& c : cases) {
        auto d = Desktop::start(options(c.argv));
        ASSERT_TRUE(d);
        d->state().monitor->visible = true;
        d->app().main_queue().run_pending();
        EXPECT_EQ(d->window_open(), !c.tray_only) << c.argv.back();
        EXPECT_EQ(d->windows_opened(), c.tray_only ? 0 : 1) << c.argv.back();
        EXPECT_EQ(d->state().monitor->visible.load(), !c.tray_only) << c.argv.back();
        EXPECT_EQ(tray()["tooltip"], "Zantor");
        if (c.tray_only) {
            // "Abrir" builds the window.
            auto r = sim::desktop_request("bandeja open");
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, "ok");
            d->app().main_queue().run_pending();
            EXPECT_EQ(d->windows_opened(), 1);
            EXPECT_TRUE(d->window_open());
        }
    }
}

TEST_F(DesktopTest, ATrayIconRefusedAtSignInIsAddedAgainWhileTheProgramRuns) {
    // At a busy sign-in the notification area refuses the icon once: with or without a code.
    struct Case {
        uint32_t code;
        std::string reason;
        bool tray_arg;
    };
    const Case cases[] = {
        {0, "a área de notificação do Windows não respondeu", true},
        {win_error::timeout, os_error(win_error::timeout).text(), false},
    };
    for (const auto& c : cases) {
        clk::FakeClock clock;
        clk::ScopedClock use(clock);
        steps.clear();
        sim::inject_failure("desktop.tray", c.code, {}, 1);
        std::vector<std::string> argv{"C:\\Program Files\\Zantor\\Zantor.exe"};
        if (c.tray_arg) argv.push_back("--bandeja");
        auto d = Desktop::start(options(argv));
        ASSERT_TRUE(d);
        ::testing::internal::CaptureStderr();
        d->app().main_queue().run_pending();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "[zantor] ícone da bandeja: " + c.reason + " — o Zantor continua rodando e tenta de novo\n");
        // The program goes on: the window as asked, the threads started, the loop not ended.
        EXPECT_FALSE(d->app().main_queue().quitting());
        EXPECT_EQ(d->window_open(), !c.tray_arg);
        const Steps got = taken();
        EXPECT_EQ(std::count(got.begin(), got.end(), "varredura iniciada"), 1);
        EXPECT_EQ(std::count(got.begin(), got.end(), "automático iniciado"), 1);
        EXPECT_TRUE(tray().is_null());
        EXPECT_FALSE(d->session().tray_shown());

        // The next attempt, on the clock, finds the notification area ready.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (tray().is_null() && std::chrono::steady_clock::now() < give_up) {
            clock.advance(desktop::kTrayRetryEvery);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(tray()["tooltip"], "Zantor") << c.code;
        EXPECT_TRUE(d->session().tray_shown());
        // Its menu works: "Abrir" opens the window (or brings it forward).
        auto r = sim::desktop_request("bandeja open");
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, "ok");
        d->app().main_queue().run_pending();
        EXPECT_TRUE(d->window_open());
        d.reset();
        EXPECT_TRUE(tray().is_null());
    }
}

TEST_F(DesktopTest, AnEngineThatCannotStartLeavesTheRestWorking) {
    DesktopOptions o = options();
    o.core.start_engine = [](opt::EngineOptions) -> Result<opt::RunningEngine, std::string> {
        return err(std::string(kEngineThreadError) + "Recurso temporariamente indisponível");
    };
    auto d = Desktop::start(std::move(o));
    ASSERT_TRUE(d);
    d->app().main_queue().run_pending();
    const Steps got = taken();
    EXPECT_EQ(std::count(got.begin(), got.end(), "automático iniciado"), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), "varredura iniciada"), 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), "fps iniciado"), 1);
    EXPECT_TRUE(d->window_open());
    EXPECT_FALSE(tray().is_null());
    EXPECT_EQ(call(d->app(), "opt_state").body, "thread do otimizador: Recurso temporariamente indisponível");
    // "Sair" without an engine ends without asking it anything.
    d->tray_menu_event("quit");
    EXPECT_EQ(d->run(), 0);
    EXPECT_EQ(d->turbo_end().value().state, TurboEnd::State::Off);
}

TEST_F(DesktopTest, OtherMenuIdsDoNothing) {
    auto d = Desktop::start(options());
    ASSERT_TRUE(d);
    d->app().main_queue().run_pending();
    d->tray_menu_event("Quit");
    d->tray_menu_event("");
    d->tray_menu_event("open ");
    EXPECT_FALSE(d->app().main_queue().quitting());
    EXPECT_EQ(d->windows_opened(), 1);
    EXPECT_EQ(front_requests(), 0);
    EXPECT_EQ(*sim::desktop_request("bandeja sair"), "item desconhecido");
}

// An engine that only answers, and notes what was stopped when its shutdown came.
struct RecordingEngine {
    std::atomic<AppState*> state{nullptr};
    std::atomic<int> shutdowns{0};
    std::atomic<bool> sampler_stopped_first{false}, obs_stopped_first{false};
    json::Json tray_at_shutdown;  // the tray record when the shutdown came
    std::string block_at_shutdown;  // machine.json "desktop"."shutdownBlock" then ("-": none)
    int tray_calls_held_at_shutdown = 0;  // "desktop"."trayCallsHeld" then
    std::chrono::steady_clock::time_point shutdown_at;

    EngineStarter starter() {
        return [this](opt::EngineOptions) -> Result<opt::RunningEngine, std::string> {
            auto ch = opt::engine_channel();
            std::thread t([this, rx = std::move(ch.receiver)]() mutable {
                for (;;) {
                    std::optional<opt::EngineMsg> msg;
                    if (rx.recv_until(std::nullopt, msg) != opt::RecvStatus::Message) return;
                    auto* c = std::get_if<opt::Command>(&*msg);
                    if (!c) continue;
                    if (c->command.tag == opt::EngineCommandTag::Shutdown) {
                        if (AppState* s = state.load()) {
                            sampler_stopped_first = s->monitor->stop.load();
                            obs_stopped_first = s->obs->stop.load();
                        }
                        shutdown_at = std::chrono::steady_clock::now();
                        const json::Json d = sim::desktop_record();
                        tray_at_shutdown = d.value("tray", json::Json());
                        block_at_shutdown = d.value("shutdownBlock", std::string("-"));
                        tray_calls_held_at_shutdown = d.value("trayCallsHeld", 0);
                        ++shutdowns;
                        rx.close();  // as the engine does: later requests learn at once it is gone
                        c->reply.send(opt::OptimizerView{});
                        return;
                    }
                    c->reply.send(opt::OptimizerView{});
                }
            });
            return opt::RunningEngine{std::move(ch.sender), std::move(t)};
        };
    }
};

// A desktop over the recording engine, its set-up hook run.
class DesktopWithEngine : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        DesktopOptions o = options();
        o.core.start_engine = engine.starter();
        d = Desktop::start(std::move(o));
        ASSERT_TRUE(d);
        engine.state = &d->state();
        d->app().main_queue().run_pending();
    }
    void TearDown() override { d.reset(); }

    RecordingEngine engine;
    std::unique_ptr<Desktop> d;
};

// A test that stops half-way still ends the loop it runs on another thread.
struct LoopEnds {
    const std::unique_ptr<Desktop>& d;
    ~LoopEnds() {
        if (d) d->app().main_queue().quit(0);
    }
};

// The journal says the profile was closed by the program's end, and nothing was left for the
// next start's crash revert.
void expect_closed_at_the_end() {
    auto journal = fs::list_dir(data_subdir("logs"));
    ASSERT_TRUE(journal && !journal->empty());
    const std::string text = *fs::read_file(winpath::join(data_subdir("logs"), journal->front().name));
    EXPECT_NE(text.find("fechado (encerramento do app)"), std::string::npos);
    auto again = core_start();
    const host::Answer st = call(again->app(), "opt_state");
    EXPECT_NE(st.body.find("\"pending\":[]"), std::string::npos);
    EXPECT_EQ(st.body.find("crash"), std::string::npos);
}

// The tray while the program closes: it says so, and offers nothing else.
const json::Json kClosingMenu = json::Json::parse(R"j([{"id":"fechando","label":"Fechando o Zantor…","enabled":false}])j");

TEST_F(DesktopWithEngine, QuitShutsTheEngineDownFirstThenStopsTheSamplerTheObsLinkAndTheLoop) {
    ASSERT_TRUE(sim::desktop_request("bandeja quit"));
    EXPECT_EQ(d->run(), 0);
    EXPECT_EQ(engine.shutdowns.load(), 1);
    EXPECT_FALSE(engine.sampler_stopped_first.load());
    EXPECT_FALSE(engine.obs_stopped_first.load());
    // The tray said first that the program closes: nobody clicks "Sair" or "Abrir" again.
    EXPECT_EQ(engine.tray_at_shutdown.value("menu", json::Json()), kClosingMenu);
    EXPECT_EQ(*sim::desktop_request("bandeja quit"), "item desconhecido");
    EXPECT_EQ(engine.block_at_shutdown, "-");
    // Nothing was left: no last words, and the icon went once the engine had closed.
    EXPECT_EQ(d->turbo_end().value().state, TurboEnd::State::Off);
    EXPECT_TRUE(tray().is_null());
    EXPECT_TRUE(d->state().monitor->stop.load());
    EXPECT_TRUE(d->state().obs->stop.load());
    EXPECT_TRUE(d->app().main_queue().quitting());
    EXPECT_EQ(d->app().main_queue().exit_code(), 0);
    // A request after the end reads that the program is closing.
    EXPECT_EQ(opt::optimizer_request(*d->state().engine, opt::EngineCommand::state()).error(),
              "cancelado: o Zantor está sendo fechado");
}

TEST_F(DesktopTest, QuitClosesTheActiveProfileAndTheExitCleansUp) {
    auto d = Desktop::start(options());
    ASSERT_TRUE(d);
    d->app().main_queue().run_pending();
    const host::Answer on = call(d->app(), "opt_activate", {{"profile", "competitivo"}});
    ASSERT_TRUE(on.ok) << on.body;
    const std::string aovivo = data_subdir("aovivo");
    ASSERT_TRUE(fs::create_dirs(winpath::join(aovivo, "sessao")));
    ASSERT_TRUE(fs::write_file(winpath::join(aovivo, "sessao\\fps.csv"), "x"));

    d->app().main_queue().post([&d] { d->tray_menu_event("quit"); });
    EXPECT_EQ(d->run(), 0);
    EXPECT_FALSE(fs::exists(aovivo));
    d.reset();
    expect_closed_at_the_end();
}

// Signing out or shutting down: Windows sends the end of the session to the session's window,
// whose thread runs the loop, and waits for its handler, which closes the active profile (as
// "Sair") while the session is held with the reason shown.
TEST_F(DesktopWithEngine, TheEndOfTheSessionClosesTheEngineWhileHoldingTheSession) {
    auto loop = std::async(std::launch::async, [this] { return d->run(); });
    const LoopEnds ends{d};
    auto answer = sim::desktop_request("sessao fim", std::chrono::seconds(30));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "ok");
    // Answered only once the engine had closed, the session held meanwhile.
    EXPECT_EQ(engine.shutdowns.load(), 1);
    EXPECT_EQ(engine.block_at_shutdown, kSessionEndReason);
    EXPECT_EQ(engine.tray_at_shutdown.value("menu", json::Json()), kClosingMenu);
    EXPECT_FALSE(sim::desktop_record().contains("shutdownBlock"));
    EXPECT_TRUE(d->app().main_queue().quitting());
    ASSERT_EQ(loop.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(loop.get(), 0);
    // Nobody reads a notification as the session ends: the icon goes with the program.
    EXPECT_FALSE(sim::desktop_record().contains("notifications"));
}

// A live-monitor alert (or the proof's notification) is in flight as the session ends, and the
// taskbar, ending too, does not answer it: the end neither waits for that call nor starts its
// own 4-s bound late. The engine's close starts at once, while the call still waits.
TEST_F(DesktopWithEngine, TheEndOfTheSessionDoesNotWaitOnATrayCallInFlight) {
    auto loop = std::async(std::launch::async, [this] { return d->run(); });
    const LoopEnds ends{d};
    auto tray = d->app().try_state<TrayState>();
    ASSERT_NE(tray, nullptr);
    auto hang = [](bool on) {
        sim::with_state([on](json::Json& s, bool& changed) {
            s["desktop"]["trayCallsHang"] = on;
            changed = true;
        });
    };
    hang(true);
    auto alert = std::async(std::launch::async, [tray] { return tray->notify("Zantor", "Memória quase cheia"); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sim::desktop_record().value("trayCallsHeld", 0) == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(sim::desktop_record().value("trayCallsHeld", 0), 1);

    const auto asked = std::chrono::steady_clock::now();
    auto answer = std::async(std::launch::async, [] { return sim::desktop_request("sessao fim", std::chrono::seconds(30)); });
    // The taskbar answers 3 s later, or once the close has begun.
    const auto released = asked + std::chrono::seconds(3);
    while (engine.shutdowns.load() == 0 && std::chrono::steady_clock::now() < released)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    hang(false);
    ASSERT_EQ(engine.shutdowns.load(), 1) << "the end waited for the tray call";
    EXPECT_EQ(engine.tray_calls_held_at_shutdown, 1);  // the call still waited when the close began
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(engine.shutdown_at - asked);
    EXPECT_LT(took, std::chrono::milliseconds(1000)) << took.count() << " ms";
    auto said = answer.get();
    ASSERT_TRUE(said) << said.error();
    EXPECT_EQ(*said, "ok");
    // The call in flight ends as the taskbar answers it; later ones find the tray gone.
    EXPECT_TRUE(alert.get());
    EXPECT_FALSE(tray->notify("Zantor", "depois do fim"));
    ASSERT_EQ(loop.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(loop.get(), 0);
}

// The Turbo holds the mouse (Competitivo: low latency) and the power plan. Putting the mouse
// back tells every top-level window, the session's own among them, whose thread is the one the
// end of the session came to: that thread keeps answering while the engine closes, so the
// profile is closed, well within the session's bound, before the end is answered.
TEST_F(DesktopTest, TheEndOfTheSessionClosesTheActiveProfile) {
    auto d = Desktop::start(options());
    ASSERT_TRUE(d);
    d->app().main_queue().run_pending();
    const auto mouse_before = *mouse::get_params();
    const auto plan_before = *power::active_scheme();
    auto loop = std::async(std::launch::async, [&d] { return d->run(); });
    const LoopEnds ends{d};
    const host::Answer on = call(d->app(), "opt_activate", {{"profile", "competitivo"}});
    ASSERT_TRUE(on.ok) << on.body;
    ASSERT_NE(*mouse::get_params(), mouse_before);
    ASSERT_NE(*power::active_scheme(), plan_before);
    const size_t heard = sim::desktop_record().value("settingChanges", json::Json::array()).size();
    const auto asked = std::chrono::steady_clock::now();
    auto answer = sim::desktop_request("sessao fim", std::chrono::seconds(30));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "ok");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kSessionEndLimit);
    // Closed before the answer: the session may end as soon as it is given.
    auto journal = fs::list_dir(data_subdir("logs"));
    ASSERT_TRUE(journal && !journal->empty());
    EXPECT_NE(fs::read_file(winpath::join(data_subdir("logs"), journal->front().name))->find("fechado (encerramento do app)"),
              std::string::npos);
    EXPECT_EQ(d->turbo_end().value().state, TurboEnd::State::Off);
    EXPECT_EQ(*mouse::get_params(), mouse_before);
    EXPECT_EQ(*power::active_scheme(), plan_before);
    // The mouse's broadcast, naming the mouse's setting as the system's own does, reached the
    // session's window while the end held the session.
    const json::Json changes = sim::desktop_record().value("settingChanges", json::Json::array());
    ASSERT_GT(changes.size(), heard) << changes.dump();
    EXPECT_TRUE(changes.back().value("sessionHeld", false)) << changes.dump();
    for (size_t i = heard; i < changes.size(); ++i) EXPECT_EQ(changes[i].value("setting", 0u), sim::kSpiSetMouse) << changes.dump();
    ASSERT_EQ(loop.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(loop.get(), 0);
    d.reset();
    expect_closed_at_the_end();
}

// The end of the session while a save dialog holds the main thread (the picture's command runs
// there): the dialog's own loop answers the session's window, as the dialog manager's does on
// Windows; the end closes the dialog and the profile.
TEST_F(DesktopTest, TheEndOfTheSessionReachesAMainThreadHeldInASaveDialog) {
    auto d = Desktop::start(options());
    ASSERT_TRUE(d);
    d->app().main_queue().run_pending();
    auto loop = std::async(std::launch::async, [&d] { return d->run(); });
    const LoopEnds ends{d};
    const host::Answer on = call(d->app(), "opt_activate", {{"profile", "competitivo"}});
    ASSERT_TRUE(on.ok) << on.body;
    sim::with_state([](json::Json& s, bool& changed) {
        s["desktop"]["saveAnswers"] = json::Json::array({"hang"});
        changed = true;
    });
    testing::Call save;
    d->app().post_invoke(host::Invocation{"salvar_arquivo", json::Json{{"path", "x.png"}, {"bytes", {137, 80, 78, 71}}},
                                          save.resolver()});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sim::desktop_record().value("saveDialogs", json::Json::array()).empty() &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(sim::desktop_record().value("saveDialogs", json::Json::array()).empty());

    auto answer = sim::desktop_request("sessao fim", std::chrono::seconds(30));
    if (!answer) {
        sim::with_state([](json::Json& s, bool& changed) {  // the user answers: the thread can end
            s["desktop"]["saveAnswers"] = json::Json::array({nullptr});
            changed = true;
        });
    }
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "ok");
    EXPECT_EQ(d->turbo_end().value().state, TurboEnd::State::Off);  // closed, not cut short
    EXPECT_EQ(save.get().first.body, "cancelado: o Zantor está sendo fechado");
    EXPECT_EQ(sim::desktop_record()["saveDialogs"].back().value("closedByProgram", false), true);
    ASSERT_EQ(loop.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(loop.get(), 0);
    d.reset();
    expect_closed_at_the_end();
}

using zt::testing::ajustes_de_processos;
using zt::testing::mudancas_em_processos;

// "Sair", or the end of the session, comes while the Turbo is being switched on over 500 more chat
// and sync programs (a busy evening: 2,000 process changes and the power plan): the activation
// stops between its items, and the engine's close puts back what it had done within the end's
// bound. The words and the machine agree: said off, and nothing is left; the next start has
// nothing to put back. Only on a machine too busy for the session's bound may the end name what
// it left, which the next start puts back.
TEST_F(DesktopTest, AnEndDuringABusyActivationPutsBackWhatItHadDoneAndSaysSo) {
    // The session's bound is the product's; a sanitized build does a proportionate evening in it.
    bench::add_matched_processes(static_cast<int>(500 / zt::testing::kSanitizedSlowdown));
    const auto mouse_before = *mouse::get_params();
    const auto plan_before = *power::active_scheme();
    const json::Json before = ajustes_de_processos();
    for (const bool sessao : {false, true}) {
        SCOPED_TRACE(sessao ? "o fim da sessão" : "Sair");
        auto d = Desktop::start(options());
        ASSERT_TRUE(d);
        d->app().main_queue().run_pending();
        auto loop = std::async(std::launch::async, [&d] { return d->run(); });
        const LoopEnds ends{d};
        testing::Call activate;
        host::invoke(d->app(), host::Invocation{"opt_activate", json::Json{{"profile", "competitivo"}}, activate.resolver()});
        // Under way: some programs changed, the activation not yet answered.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        size_t feitas = 0;
        while ((feitas = mudancas_em_processos(before)) < 40 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GE(feitas, 40u);
        ASSERT_EQ(activate.future.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the activation ended before the end came";

        const auto asked = std::chrono::steady_clock::now();
        auto said = sim::desktop_request(sessao ? "sessao fim" : "bandeja quit", std::chrono::seconds(60));
        ASSERT_TRUE(said) << said.error();
        ASSERT_EQ(loop.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        EXPECT_EQ(loop.get(), 0);
        (void)activate.get();
        const auto fim = d->turbo_end();
        ASSERT_TRUE(fim);
        std::printf("[ medida ] %s: %zu ajustes feitos quando o fim chegou; fechado em %lld ms\n",
                    sessao ? "fim da sessão" : "Sair", feitas, static_cast<long long>(took.count()));
        // Within the bound Windows gives the session's end, everything put back.
        if (sessao) {
            EXPECT_LT(took, kSessionEndLimit + std::chrono::seconds(1));
        }
        if (sessao && fim->state != TurboEnd::State::Off) {
            // A machine so busy that the deadline cut the end's own undo short: the words name
            // each change that stayed (or, when the engine had not yet said what its close left,
            // that the next start puts it back), the settings a player feels came first, and the
            // next start puts the rest back.
            const json::Json said = json::Json::parse(end_event_payload(*fim));
            const size_t left = mudancas_em_processos(before);
            std::printf("[ medida ] o prazo da sessão cortou o fim: %zu ajustes ficaram para o próximo início\n", left);
            EXPECT_GT(left, 0u);
            if (fim->state == TurboEnd::State::Partly) {
                EXPECT_EQ(said.value("restante", json::Json::array()).size(), left) << said.dump();
                EXPECT_NE(said.value("depois", "").find("O Zantor desfaz isso sozinho quando abrir de novo"),
                          std::string::npos)
                    << said.dump();
            } else {
                EXPECT_NE(said.value("depois", "").find("Ao abrir de novo, o Zantor desfaz o que ficou"),
                          std::string::npos)
                    << said.dump();
            }
            EXPECT_EQ(*mouse::get_params(), mouse_before);
            EXPECT_EQ(*power::active_scheme(), plan_before);
            d.reset();
            auto again = core_start();
            (void)call(again->app(), "opt_state");  // answered after the start's own undo
            EXPECT_EQ(mudancas_em_processos(before), 0u);
            continue;
        }
        EXPECT_EQ(fim->state, TurboEnd::State::Off) << end_event_payload(*fim);
        EXPECT_EQ(mudancas_em_processos(before), 0u);
        EXPECT_EQ(*mouse::get_params(), mouse_before);
        EXPECT_EQ(*power::active_scheme(), plan_before);
        EXPECT_EQ(end_event_payload(*fim), R"({"turbo":"desligado","restante":[],"aviso":null,"depois":null,"correcoes":null})");
        d.reset();
        expect_closed_at_the_end();
    }
}

// The update's installer started: the loop ends by itself, and its end (on the main thread, the
// session window's, no longer answering) closes the profile without waiting on that window.
TEST_F(DesktopTest, TheEndAfterTheInstallerStartedClosesTheActiveProfileAtOnce) {
    auto d = Desktop::start(options());
    ASSERT_TRUE(d);
    d->app().main_queue().run_pending();
    const auto mouse_before = *mouse::get_params();
    auto loop = std::async(std::launch::async, [&d] { return d->run(); });
    const LoopEnds ends{d};
    const host::Answer on = call(d->app(), "opt_activate", {{"profile", "competitivo"}});
    ASSERT_TRUE(on.ok) << on.body;
    ASSERT_NE(*mouse::get_params(), mouse_before);
    d->app().try_state<update::Plugin>()->end_program();
    ASSERT_EQ(loop.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the end waited on its own window";
    EXPECT_EQ(loop.get(), 0);
    EXPECT_EQ(d->turbo_end().value().state, TurboEnd::State::Off);
    EXPECT_EQ(*mouse::get_params(), mouse_before);
    d.reset();
    expect_closed_at_the_end();
}

// The engine waits on an elevation prompt nobody answers (a Turbo with an administrator item):
// "Sair" does not wait for it; the page's request is answered that the program closes.
TEST_F(DesktopTest, QuitDoesNotWaitForAnEngineHeldInAPrompt) {
    auto d = Desktop::start(options());
    ASSERT_TRUE(d);
    d->app().main_queue().run_pending();
    const std::string perfis = "C:\\Users\\Gamer\\perfis.toml";
    ASSERT_TRUE(fs::write_file(perfis, "schema = \"pravik.profiles/2\"\n[[profiles]]\nid = \"meu\"\nname = \"Meu\"\n"
                                       "stop_services = [\"VortexControlSvc\"]\n"));
    ASSERT_TRUE(call(d->app(), "opt_load_file", {{"path", perfis}}).ok);
    sim::set_prompt_policy("hang");
    testing::Call activate;
    host::invoke(d->app(), host::Invocation{"opt_activate", json::Json{{"profile", "meu"}}, activate.resolver()});
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (zt::testing::elevation_prompts() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(zt::testing::elevation_prompts(), 1);

    d->app().main_queue().post([&d] { d->tray_menu_event("quit"); });
    auto ran = std::async(std::launch::async, [&d] { return d->run(); });
    const bool ended = ran.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) sim::set_prompt_policy("decline");  // lets the old wait go
    ASSERT_TRUE(ended) << "the end waited for the prompt";
    EXPECT_EQ(ran.get(), 0);
    const host::Answer a = activate.get().first;
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, "cancelado: o Zantor está sendo fechado");
    EXPECT_FALSE(d->shut_down());  // the engine is left in its prompt: the process ends without it
    EXPECT_TRUE(tray().is_null());
    sim::set_prompt_policy("decline");  // the user answers at last; the engine can be joined
    d.reset();
    EXPECT_EQ(sim::read_state()["services"]["VortexControlSvc"]["startType"], 2);
}

// A start while the running copy ends waits for its guard instead of handing over to it.
TEST_F(DesktopTest, AStartWhileTheRunningCopyEndsWaitsForItThenStarts) {
    auto first = Desktop::start(options());
    ASSERT_TRUE(first);
    first->app().main_queue().run_pending();
    first->app().main_queue().post([&first] { first->tray_menu_event("quit"); });
    ASSERT_EQ(first->run(), 0);  // its guard stays until the end's clean-up
    EXPECT_EQ(*sim::desktop_request("ativar"), "encerrando");

    auto second = std::async(std::launch::async, [this] { return Desktop::start(options()); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
        << "the new start gave up on the ending copy";
    first.reset();  // its guard goes with it
    ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto d = second.get();
    ASSERT_TRUE(d) << "the new start did not take over";
    d->app().main_queue().run_pending();
    EXPECT_FALSE(tray().is_null());
}

TEST_F(DesktopTest, ThePageLearnsThatTheProgramEndedBeforeTheWindowHostStops) {
    auto d = Desktop::start(options());
    ASSERT_TRUE(d);
    d->app().main_queue().run_pending();
    d->app().main_queue().post([&d] { d->tray_menu_event("quit"); });
    EXPECT_EQ(d->run(), 0);
    // The stream still open gets the end as its last event.
    const auto backlog = d->page().web().events().backlog(0);
    ASSERT_FALSE(backlog.events.empty());
    EXPECT_EQ(backlog.events.back().name, "zantor:encerrado");
    EXPECT_EQ(backlog.events.back().data,
              R"({"turbo":"desligado","restante":[],"aviso":null,"depois":null,"correcoes":null})");
}

// An installer ended after its handover (End task, an antivirus, the session's end) left its note,
// naming its plug-ins folder, and that folder: the next start removes the folder when it holds only
// the program's copy, leaves another installer's, and says why the update did not happen.
TEST_F(DesktopTest, TheStartAfterAnInstallerEndedAtItsHandoverTakesItsFolderAndSaysWhy) {
    const std::string temp = fs::temp_dir();
    ASSERT_TRUE(fs::create_dirs(temp + "\\nsk1.tmp\\zantor"));
    ASSERT_TRUE(fs::write_file(temp + "\\nsk1.tmp\\zantor\\Zantor.exe", "MZ novo"));
    ASSERT_TRUE(fs::write_file(temp + "\\nsk1.tmp\\System.dll", "MZ"));
    ASSERT_TRUE(fs::create_dirs(temp + "\\nsk2.tmp"));
    ASSERT_TRUE(fs::write_file(temp + "\\nsk2.tmp\\System.dll", "de outro instalador"));
    const std::string motivo = "O instalador da atualização foi fechado antes de terminar.";
    const std::string nota = arquivo_atualizacao_falhou();
    ASSERT_TRUE(fs::create_dirs(*winpath::parent(nota)));
    ASSERT_TRUE(fs::write_file(nota, json::dump(json::Json{{"versao", "9.9.9"}, {"motivo", motivo}, {"quando", 1},
                                                            {"pasta", "nsk1.tmp"}})));
    auto d = Desktop::start(options());
    ASSERT_TRUE(d);
    d->app().main_queue().run_pending();
    EXPECT_FALSE(fs::exists(temp + "\\nsk1.tmp"));
    EXPECT_TRUE(fs::exists(temp + "\\nsk2.tmp\\System.dll"));
    const host::Answer estado = call(d->app(), "atualizacao_estado");
    ASSERT_TRUE(estado.ok) << estado.body;
    EXPECT_EQ(json::Json::parse(estado.body)["falhou"]["motivo"], motivo) << estado.body;
    d->app().main_queue().post([&d] { d->tray_menu_event("quit"); });
    EXPECT_EQ(d->run(), 0);
}

TEST_F(DesktopTest, AnInstallerThatCannotStartLeavesTheProgramWorking) {
    zt::testing::HttpsServer server;
    zt::testing::MinisignKey key;
    sim::with_state([](json::Json& s, bool& changed) {
        s["trustedRootsPem"] = zt::testing::test_pki().ca_pem;
        changed = true;
    });
    const std::string package = "MZ instalador " + std::string(2000, 'i');
    server.route("/pacote.exe", {200, package});
    json::Json release = {{"version", "9.1.0"}};
    release["platforms"]["windows-x86_64"] = {
        {"url", server.url("/pacote.exe")},
        {"signature", base64::encode(key.sign(package, "file:pacote.exe version:9.1.0"))}};
    server.route("/latest.json", {200, release.dump()});
    DesktopOptions o = options();
    o.updates = [&](update::Plugin& p) {
        p.settings.public_key = key.setting();
        p.settings.endpoints = {server.url("/latest.json")};
        p.current_version = "1.0.0";
    };
    auto d = Desktop::start(std::move(o));
    ASSERT_TRUE(d);
    d->app().main_queue().run_pending();
    const auto mouse_off = *mouse::get_params();
    ASSERT_TRUE(call(d->app(), "opt_activate", {{"profile", "competitivo"}}).ok);
    const auto mouse_on = *mouse::get_params();
    ASSERT_NE(mouse_on, mouse_off);

    // The user declines the elevation prompt: the installer does not start. Or it starts and dies
    // before its first step, or after it before it takes the program's place.
    struct Caso {
        const char* como;
        std::string inicio;
    } casos[] = {
        {"prompt", "a atualização não foi instalada: não consegui iniciar o instalador: "},
        {"exits", "a atualização não foi instalada: o instalador fechou logo ao abrir (código 2), sem mudar nada"},
        {"dies", "a atualização não foi instalada: o instalador fechou antes de instalar (código 2), sem mudar nada"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.como);
        ASSERT_TRUE(call(d->app(), "atualizacao_verificar").ok);
        sim::with_state([&](json::Json& s, bool& changed) {
            s["installerStart"] = std::string(c.como) == "prompt" ? "alive" : c.como;
            changed = true;
        });
        if (std::string(c.como) == "prompt") sim::inject_failure("shell.launch", 1223, "instalador", 1);
        const host::Answer a = call(d->app(), "atualizacao_instalar");
        ASSERT_FALSE(a.ok);
        EXPECT_EQ(a.body.rfind(c.inicio, 0), 0u) << a.body;
        // The Turbo the update switched off is on again, as it was, and the answer says so.
        EXPECT_TRUE(a.body.ends_with("O Turbo Competitivo, desligado para a atualização, foi ligado de novo")) << a.body;

        // The engine was shut down for the installer; it works again, with the profile it had.
        const host::Answer st = call(d->app(), "opt_state");
        ASSERT_TRUE(st.ok) << st.body;
        EXPECT_EQ(json::Json::parse(st.body)["activeProfile"], "competitivo");
        EXPECT_EQ(*mouse::get_params(), mouse_on);
        EXPECT_FALSE(d->state().obs->stop.load());
        EXPECT_FALSE(d->app().main_queue().quitting());
    }
    // An installer that starts and takes over: the program ends, and a page still open learns that
    // the update to 9.1.0 is being installed, not only that the program ended.
    ASSERT_TRUE(call(d->app(), "atualizacao_verificar").ok);
    sim::with_state([](json::Json& s, bool& changed) {
        s["installerStart"] = "alive";
        changed = true;
    });
    (void)call(d->app(), "atualizacao_instalar");
    EXPECT_EQ(d->run(), 0);
    const auto backlog = d->page().web().events().backlog(0);
    ASSERT_FALSE(backlog.events.empty());
    EXPECT_EQ(backlog.events.back().name, "zantor:encerrado");
    EXPECT_EQ(json::Json::parse(backlog.events.back().data)["atualizacao"], "9.1.0") << backlog.events.back().data;
}

// The installer's start ends the program: a save dialog holding the main thread (the picture's
// command runs there) is closed, or the loop could not end and the installer would wait on it.
TEST_F(DesktopTest, TheInstallersEndClosesASaveDialogHeldOpen) {
    auto d = Desktop::start(options());
    ASSERT_TRUE(d);
    d->app().main_queue().run_pending();
    sim::with_state([](json::Json& s, bool& changed) {
        s["desktop"]["saveAnswers"] = json::Json::array({"hang"});
        changed = true;
    });
    std::promise<host::Answer> answered;
    auto answer = answered.get_future();
    std::thread held([&] {
        answered.set_value(call(d->app(), "salvar_arquivo", {{"path", "x.png"}, {"bytes", {137, 80, 78, 71}}}));
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!dialogs::in_save_dialog(held.get_id()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(dialogs::in_save_dialog(held.get_id()));

    d->app().try_state<update::Plugin>()->end_program();
    const bool closed = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(closed) << "the dialog still holds the thread";
    if (!closed) {
        sim::with_state([](json::Json& s, bool& changed) {  // the user answers: the thread can end
            s["desktop"]["saveAnswers"] = json::Json::array({nullptr});
            changed = true;
        });
    }
    held.join();
    EXPECT_EQ(answer.get().body, "cancelado: o Zantor está sendo fechado");
    EXPECT_EQ(d->app().main_queue().exit_code(), 0);
}

TEST_F(DesktopTest, ClosingTheWindowKeepsTheTrayAndMinimisingOnlyHidesTheLiveView) {
    auto d = Desktop::start(options());
    ASSERT_TRUE(d);
    d->app().main_queue().run_pending();
    auto& visible = d->state().monitor->visible;

    visible = true;
    d->ao_sair(host::WindowEvent::Minimized);
    EXPECT_FALSE(visible.load());
    EXPECT_TRUE(d->window_open());
    d->ao_sair(host::WindowEvent::Restored);
    EXPECT_FALSE(visible.load());  // the page sets it again when it shows the live view

    visible = true;
    d->ao_sair(host::WindowEvent::CloseRequested);
    EXPECT_FALSE(visible.load());
    EXPECT_FALSE(d->window_open());
    EXPECT_FALSE(d->app().main_queue().quitting());
    EXPECT_EQ(tray()["id"], "pravik-tray");

    d->tray_menu_event("open");
    EXPECT_EQ(d->windows_opened(), 2);
    d->tray_menu_event("open");  // open: brought to the front, no second window
    EXPECT_EQ(d->windows_opened(), 2);
    EXPECT_EQ(front_requests(), 1);
}

TEST_F(DesktopTest, ClosingTheWindowWindsALeftMeasurementDown) {
    auto d = Desktop::start(options());
    ASSERT_TRUE(d);
    d->app().main_queue().run_pending();
    auto a = d->app().try_state<Auto>();

    // A run in progress: nothing is started.
    prova_restauro().fill(ProvaRestauro{});
    prova_em_andamento() = true;
    d->ao_sair(host::WindowEvent::CloseRequested);
    d->threads().stop_and_join();
    EXPECT_TRUE(prova_restauro().filled());

    // No run any more, the record left: wound down (once), the automatic mode told to look again.
    prova_em_andamento() = false;
    {
        std::lock_guard l(a->pause_m);
        a->pause_until = clk::mono() + std::chrono::seconds(600);
    }
    d->ao_sair(host::WindowEvent::CloseRequested);
    d->ao_sair(host::WindowEvent::CloseRequested);
    d->threads().stop_and_join();
    EXPECT_FALSE(prova_restauro().filled());
    EXPECT_TRUE(a->changed.load());
    std::lock_guard l(a->pause_m);
    EXPECT_FALSE(a->pause_until.has_value());
}

// A frame measurer that measures until it is ended.
ZT_CHILD_MODE("desktop-medidor", [](const std::vector<std::string>&) {
    std::this_thread::sleep_for(std::chrono::minutes(5));
    return 0;
});

TEST_F(DesktopTest, ClosingWhileTheLiveFrameRateStartsItsMeasurerLeavesNothingRunning) {
    // The readout is on and a game runs; the account may measure, so the measurer starts directly
    // and the loop checks on it 2.5 s later. "Sair" comes in between.
    ASSERT_TRUE(fs::create_dirs(winpath::parent(fps_arquivo()).value()));
    ASSERT_TRUE(fs::write_file(fps_arquivo(), R"({"ligado":true})"));
    sim::with_state([](json::Json& s, bool& changed) {
        s["processes"].push_back({{"pid", 9436}, {"name", "VALORANT-Win64-Shipping.exe"}, {"parentPid", 4120},
                                  {"createTime", 133000000000000000ull}, {"threads", 4}, {"sessionId", 1}});
        changed = true;
    });
    std::promise<std::pair<pid_t, std::string>> started;
    DesktopOptions o = options();
    o.threads.fps = [&started](Desktop& d) {
        return d.threads().start(kFpsThreadName, [&d, &started](const StopSignal& stop) {
            FpsAmbiente amb;
            amb.amostra = [] { return std::optional<json::Json>(); };
            amb.em_frente = [] { return false; };
            amb.presentmon_caminho = [] { return std::optional<std::string>("C:\\Program Files\\Zantor\\PresentMon.exe"); };
            amb.conta_pode_medir = [] { return true; };
            amb.iniciar_direto = [&started](const std::string&, const std::vector<std::string>&, const std::string& saida) {
                (void)fs::append_file(saida, "Application,ProcessID\n");
                auto c = shell::spawn_self({"--zt-child", "desktop-medidor"});
                if (c) started.set_value({static_cast<pid_t>(c->pid()), saida});
                return c;
            };
            amb.medidor_elevado = [](std::span<const std::string>) -> Result<proof::Medidor, std::string> {
                return err(std::string("não era para pedir"));
            };
            fps_aovivo_thread(d.app(), stop, std::move(amb));
        });
    };
    auto d = Desktop::start(std::move(o));
    ASSERT_TRUE(d);
    d->app().main_queue().run_pending();
    auto measurer = started.get_future();
    ASSERT_EQ(measurer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto [pid, capture] = measurer.get();
    d->app().main_queue().post([&d] { d->tray_menu_event("quit"); });
    EXPECT_EQ(d->run(), 0);
    d.reset();
    // Ended (and collected): no process of that id is left.
    EXPECT_NE(::kill(pid, 0), 0) << "the measurer is still running";
    if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
    EXPECT_FALSE(fs::exists(capture));
    EXPECT_FALSE(fs::exists(data_subdir("aovivo")));
}

TEST(WebviewFolder, CopiedOnlyWhenTheOldFolderAloneExists) {
    ::setenv("ZANTOR_BROWSER", "none", 1);
    const std::string base = "C:\\Users\\Gamer\\AppData\\Local";
    const std::string old_dir = base + "\\local.norvale.pravik", new_dir = base + "\\com.tessmark.zantor";
    {
        zt::testing::TempMachine m;
        ASSERT_TRUE(fs::create_dirs(old_dir + "\\EBWebView\\Default"));
        ASSERT_TRUE(fs::write_file(old_dir + "\\EBWebView\\Default\\Preferences", "{}"));
        ASSERT_TRUE(fs::write_file(old_dir + "\\EBWebView\\Local State", "estado"));
        ASSERT_TRUE(fs::write_file(old_dir + "\\EBWebView\\lockfile", "trancado"));
        sim::inject_failure("fs.copy", 32, "lockfile");
        ::testing::internal::CaptureStderr();
        migrate_webview();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(*fs::read_file(new_dir + "\\EBWebView\\Default\\Preferences"), "{}");
        EXPECT_EQ(*fs::read_file(new_dir + "\\EBWebView\\Local State"), "estado");
        EXPECT_FALSE(fs::exists(new_dir + "\\EBWebView\\lockfile"));
        EXPECT_TRUE(fs::exists(old_dir + "\\EBWebView\\lockfile"));  // the old folder stays
    }
    {
        zt::testing::TempMachine m;  // both present: nothing is copied
        ASSERT_TRUE(fs::create_dirs(old_dir + "\\EBWebView"));
        ASSERT_TRUE(fs::write_file(old_dir + "\\EBWebView\\a", "1"));
        ASSERT_TRUE(fs::create_dirs(new_dir));
        migrate_webview();
        EXPECT_FALSE(fs::exists(new_dir + "\\EBWebView"));
    }
    {
        zt::testing::TempMachine m;  // the old name is a file
        ASSERT_TRUE(fs::write_file(old_dir, "não é pasta"));
        migrate_webview();
        EXPECT_FALSE(fs::exists(new_dir));
    }
    {
        zt::testing::TempMachine m;  // a folder that cannot be listed: one line, the start goes on
        ASSERT_TRUE(fs::create_dirs(old_dir + "\\EBWebView"));
        sim::inject_failure("fs.list", 5, "EBWebView");
        ::testing::internal::CaptureStderr();
        migrate_webview();
        const std::string err_text = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err_text.rfind("[zantor] migração da pasta do WebView: ", 0), 0u) << err_text;
        EXPECT_TRUE(fs::is_dir(new_dir));
    }
}

}  // namespace
}  // namespace zt::app
