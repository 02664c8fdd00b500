#include "app/session/auto_mode.h"

#include <gtest/gtest.h>

#include "app/testing/app_test_util.h"
#include "app/session/known_games.h"
#include "host/app.h"
#include "platform/simulated/machine.h"

#include <fstream>
#include <sstream>

namespace zt::app {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;
using opt::EngineCommand;
using opt::EngineCommandTag;

TEST(AutoTurboStep, DecisionTable) {
    const std::optional<std::string> none;
    const std::optional<std::string> comp = "competitivo", live = "jogo-live";
    struct Case {
        const char* what;
        AutoTurboState before;
        bool enabled, game;
        std::optional<std::string> active;
        double now;
        TurboStep step;
        AutoTurboState after;
        bool paused = false;  // a measurement run holds the profiles; `enabled` is then the user's setting
    };
    const std::optional<std::string> padrao = "pc-padrao";
    // The mode an On switches on is "competitivo" in every row.
    const Case cases[] = {
        {"game, nothing active: on", {}, true, true, none, 10, TurboStep::On, {std::nullopt, true, false, comp}},
        {"game, but switched off by the user", {}, false, true, none, 10, TurboStep::Keep, {}},
        {"game while blocked", {std::nullopt, false, true}, true, true, none, 10, TurboStep::Keep, {std::nullopt, false, true}},
        {"game with another profile active", {}, true, true, "dia-a-dia", 10, TurboStep::Keep, {}},
        {"game with our profile on, a pending wait is reset", {4.0, true, false, comp}, true, true, "competitivo", 10,
         TurboStep::Keep, {std::nullopt, true, false, comp}},
        {"our profile replaced during the game: blocked", {std::nullopt, true, false, comp}, true, true, "pc-padrao", 10,
         TurboStep::Keep, {std::nullopt, false, true}},
        {"our profile replaced by the user's own Turbo mode during the game: blocked, not ours",
         {std::nullopt, true, false, comp}, true, true, "jogo-live", 10, TurboStep::Keep, {std::nullopt, false, true}},
        {"our profile switched off during the game: blocked", {std::nullopt, true, false, comp}, true, true, none, 10,
         TurboStep::Keep, {std::nullopt, false, true}},
        {"no game: the wait begins", {std::nullopt, true, false, live}, true, false, "jogo-live", 20, TurboStep::Keep,
         {20.0, true, false, live}},
        {"no game for 14.9 s: keep", {20.0, true, false, live}, true, false, "jogo-live", 34.9, TurboStep::Keep,
         {20.0, true, false, live}},
        {"no game for 15 s: off", {20.0, true, false, live}, true, false, "jogo-live", 35, TurboStep::Off, {}},
        {"no game, the Turbo mode the user put in its place is never switched off", {20.0, true, false, live}, true,
         false, "competitivo", 100, TurboStep::Keep, {}},
        {"no game, profile switched off by someone", {20.0, true, false, live}, true, false, none, 40, TurboStep::Keep, {}},
        {"no game clears the block", {std::nullopt, false, true}, true, false, none, 40, TurboStep::Keep, {}},
        {"no game, automatic mode off: the wait is dropped", {20.0, true, false, comp}, false, false, "competitivo", 50,
         TurboStep::Keep, {std::nullopt, true, false, comp}},
        {"no game, a profile the user chose: never off", {}, true, false, "competitivo", 100, TurboStep::Keep, {}},
        {"dia-a-dia is never ours", {20.0, true, false, comp}, true, false, "dia-a-dia", 100, TurboStep::Keep, {}},
        // While a run holds the profiles nothing is switched and what the automatic mode switched on
        // stays its own, whatever the run has on; only the wait without a game is counted.
        {"run: its baseline during the game, still ours", {std::nullopt, true, false, live}, true, true, padrao, 10,
         TurboStep::Keep, {std::nullopt, true, false, live}, true},
        {"run: the game closes, the wait begins", {std::nullopt, true, false, live}, true, false, padrao, 12,
         TurboStep::Keep, {12.0, true, false, live}, true},
        {"run: the wait goes on, never off", {12.0, true, false, live}, true, false, padrao, 60, TurboStep::Keep,
         {12.0, true, false, live}, true},
        {"run: the game is back, the wait is dropped", {12.0, true, false, live}, true, true, live, 61, TurboStep::Keep,
         {std::nullopt, true, false, live}, true},
        {"run: no switch-on", {}, true, true, none, 10, TurboStep::Keep, {}, true},
        {"run: nothing of ours, no wait", {}, true, false, padrao, 10, TurboStep::Keep, {}, true},
        {"run: switched off by the user, no wait", {12.0, true, false, live}, false, false, padrao, 20, TurboStep::Keep,
         {std::nullopt, true, false, live}, true},
        {"run: no game clears the block", {std::nullopt, false, true}, true, false, padrao, 20, TurboStep::Keep, {}, true},
        {"the run let go with the game gone 15 s: off at once", {12.0, true, false, live}, true, false, live, 27,
         TurboStep::Off, {}},
    };
    for (const auto& c : cases) {
        AutoTurboState s = c.before;
        EXPECT_EQ(auto_turbo_step(s, c.enabled, c.game, c.active, "competitivo", c.now, c.paused), c.step) << c.what;
        EXPECT_EQ(s, c.after) << c.what;
    }

    // An On remembers the very mode it switches on.
    AutoTurboState s;
    EXPECT_EQ(auto_turbo_step(s, true, true, none, "jogo-live", 1), TurboStep::On);
    EXPECT_EQ(s.profile, live);
}

TEST(AutoMode, GameDetectionNames) {
    const std::vector<std::string> watch{"Game*.exe"};
    struct Case {
        const char* name;
        bool game;
    };
    const Case cases[] = {
        {"cs2.exe", true},
        {"CS2.EXE", true},
        {"Cs2.Exe", true},
        {"cs2.exe.bak", false},
        {"cs2", false},
        {"League of Legends.exe", true},
        {"League.exe", false},
        {"FiveM_b2699_GTAProcess.exe", true},
        {"FiveM-Setup-2.exe", false},
        {"FIVEM.EXE", true},
        {"RedM_GameProcess.exe", true},
        {"EasyAntiCheat_EOS.exe", true},
        {"EasyAntiCheat_EOS.exe.old", false},
        {"game_dx12.EXE", true},
        {"mygame.exe", false},
        {"explorer.exe", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_game_process(c.name, watch), c.game) << c.name;
    EXPECT_FALSE(anti_cheat_match("").has_value());
    EXPECT_EQ(anti_cheat_match("BEService_x64.exe"), "BEService_x64.exe");
    EXPECT_EQ(anti_cheat_match("fivem.exe"), "FiveM*.exe");
}

TEST(AutoMode, WildcardMatchCoversTheWholeName) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*", "", true},          {"*", "x.exe", true},       {"a*b*c", "abc", true},     {"a*b*c", "aXbYc", true},
        {"a*b*c", "acb", false},  {"a*a", "a", false},        {"a*a", "aa", true},        {"*.exe", "x.EXE", true},
        {"x.exe", "x.exe ", false}, {"**x**", "x", true},     {"ab*ba", "aba", false},    {"a*", "b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
    // A long hostile name and pattern end at once.
    const std::string name(60000, 'a');
    const std::string pattern = std::string(60, '*') + std::string(100, 'a') + "b";
    EXPECT_FALSE(wildcard_match(pattern, name));
}

TEST(KnownGames, FortyEightNamesInTheirOrder) {
    const auto g = jogos_conhecidos();
    ASSERT_EQ(g.size(), 48u);
    EXPECT_EQ(g.front(), "cs2.exe");
    EXPECT_EQ(g.back(), "FortniteLauncher.exe");
}

TEST(KnownGames, TheSettingsScreenShowsTheSameList) {
    std::ifstream in(sim::fixtures_dir() + "/../../ui/screens/configuracoes.js");
    ASSERT_TRUE(in) << "ui/screens/configuracoes.js";
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string page = ss.str();
    const size_t begin = page.find("JOGOS_CONHECIDOS = [");
    const size_t end = page.find("];", begin);
    ASSERT_NE(begin, std::string::npos);
    std::string listed;
    for (const auto& name : jogos_conhecidos()) listed += "'" + name + "',";
    std::string on_page;
    for (char c : page.substr(begin, end - begin).substr(20))
        if (c != ' ' && c != '\n') on_page += c;
    std::string want;
    for (char c : listed)
        if (c != ' ') want += c;
    EXPECT_EQ(on_page, want);
}

TEST(AutoMode, StatusJsonKeysInOrder) {
    AutoStatus s;
    s.enabled = false;
    s.game = "cs2.exe";
    s.turbo_on = true;
    s.mode = "competitivo";
    s.by_auto = true;
    s.escolhido = "jogo-live";
    EXPECT_EQ(auto_status_json(s), R"({"enabled":false,"game":"cs2.exe","turboOn":true,"mode":"competitivo","byAuto":true,"lastError":null,"escolhido":"jogo-live"})");
    s.last_error = "o perfil não ficou ativo";
    EXPECT_NE(auto_status_json(s).find(R"("lastError":"o perfil não ficou ativo")"), std::string::npos);
}

// The loop over a scripted machine: the process names, an engine model and a fake clock.
class AutoLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        app.manage(auto_state);
        app.set_event_sink([this](const std::string& name, const std::string& payload) {
            if (name == kAutoEvent) events.push_back(payload);
        });
        sources.scan = [this]() -> std::optional<std::vector<std::string>> {
            ++scans;
            if (scan_fails) return std::nullopt;
            return processes;
        };
        sources.watch_only = [this] {
            ++watch_reads;
            return watch_only;
        };
    }

    EngineRequest engine() {
        return [this](EngineCommand c) -> opt::EngineReply {
            log.push_back(testing::FakeEngine::describe(c));
            switch (c.tag) {
                case EngineCommandTag::LoadBuiltin: loaded = c.text; break;
                case EngineCommandTag::Activate:
                    if (activate_fails) return err(std::string("o Windows recusou"));
                    if (loaded == c.text) active = c.text;
                    break;
                case EngineCommandTag::Deactivate: active.reset(); break;
                default: break;
            }
            opt::OptimizerView v;
            v.active_profile = active;
            return v;
        };
    }

    // One 2 s step of the loop.
    void cycle(AutoLoop& loop) {
        clock.advance(2s);
        loop.cycle();
    }

    AutoStatus status() {
        std::lock_guard l(auto_state->status_m);
        return auto_state->status;
    }

    clk::FakeClock clock;
    clk::ScopedClock scoped{clock};
    host::App app;
    std::shared_ptr<Auto> auto_state = auto_from_file({});
    AutoSources sources;
    std::vector<std::string> processes{"System", "explorer.exe", "Discord.exe"};
    std::vector<std::string> watch_only;
    bool scan_fails = false;
    bool activate_fails = false;
    int scans = 0, watch_reads = 0;
    Log log;
    std::vector<std::string> events;
    std::optional<std::string> active, loaded;
};

TEST_F(AutoLoopTest, AnIdleLoopAsksTheEngineNothingAndSendsNoEvent) {
    AutoLoop loop(app, engine(), sources);
    loop.begin();
    EXPECT_EQ(log, Log{"PerfilAtivo"});  // once, before the first cycle
    log.clear();
    for (int i = 0; i < 30; ++i) cycle(loop);
    EXPECT_EQ(scans, 30);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(events.empty());
    // The watch-only file is read again only when the last reading is older than 10 s.
    EXPECT_EQ(watch_reads, 1 + 30 * 2 / 12);
}

TEST_F(AutoLoopTest, AKnownGameSwitchesTheTurboOnAndItsEndSwitchesItOffAfterTheDelay) {
    AutoLoop loop(app, engine(), sources);
    loop.begin();
    log.clear();
    processes.push_back("CS2.EXE");
    cycle(loop);
    EXPECT_EQ(log, (Log{"PerfilAtivo", "State", "LoadBuiltin competitivo", "Activate competitivo"}));
    EXPECT_EQ(active, "competitivo");
    AutoStatus st = status();
    EXPECT_EQ(st.game, "CS2.EXE");
    EXPECT_TRUE(st.turbo_on);
    EXPECT_TRUE(st.by_auto);
    EXPECT_EQ(st.mode, "competitivo");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], auto_status_json(st));

    // While the game runs, only the active profile is asked for, never the whole view.
    log.clear();
    cycle(loop);
    EXPECT_EQ(log, Log{"PerfilAtivo"});
    EXPECT_EQ(events.size(), 1u);

    // The game ends: the Turbo stays on for at least 15 s after the first cycle without it.
    processes.pop_back();
    int cycles_until_off = 0;
    while (active && cycles_until_off < 20) {
        cycle(loop);
        ++cycles_until_off;
    }
    EXPECT_EQ(cycles_until_off, 9);  // the first cycle starts the wait, 15 s later the eighth more
    EXPECT_FALSE(active);
    EXPECT_EQ(log.back(), "Deactivate");
    st = status();
    EXPECT_EQ(st.game, "");
    EXPECT_FALSE(st.turbo_on);
    EXPECT_FALSE(st.by_auto);
    EXPECT_EQ(events.size(), 3u);  // the game went, then the mode went
}

TEST_F(AutoLoopTest, AGameThatReturnsWithinTheDelayRestartsTheWait) {
    AutoLoop loop(app, engine(), sources);
    loop.begin();
    processes.push_back("r5apex.exe");
    cycle(loop);
    processes.pop_back();
    for (int i = 0; i < 6; ++i) cycle(loop);  // 10 s of waiting
    processes.push_back("r5apex.exe");
    cycle(loop);
    processes.pop_back();
    for (int i = 0; i < 8; ++i) cycle(loop);  // 14 s: not yet
    EXPECT_EQ(active, "competitivo");
    cycle(loop);
    EXPECT_FALSE(active);
}

TEST_F(AutoLoopTest, TheModeIsTheChosenOneElseJogoLiveWithObsElseCompetitivo) {
    {
        processes = {"obs64.exe", "dota2.exe"};
        AutoLoop loop(app, engine(), sources);
        cycle(loop);
        EXPECT_EQ(active, "jogo-live");
    }
    active.reset();
    {
        std::lock_guard l(auto_state->modo_m);
        auto_state->modo = "competitivo";
    }
    AutoLoop loop(app, engine(), sources);
    cycle(loop);
    EXPECT_EQ(active, "competitivo");
    EXPECT_EQ(status().escolhido, "competitivo");
}

TEST_F(AutoLoopTest, WatchOnlyAndAntiCheatPatternsMakeGames) {
    watch_only = {"Game*.exe"};
    processes.push_back("FiveM-Setup-2.exe");
    AutoLoop loop(app, engine(), sources);
    loop.begin();
    cycle(loop);
    EXPECT_FALSE(active);  // the FiveM installer is no game
    processes.push_back("game_dx12.EXE");
    cycle(loop);
    EXPECT_EQ(status().game, "game_dx12.EXE");
    EXPECT_EQ(active, "competitivo");
    processes = {"FiveM_b2699_GTAProcess.exe"};
    cycle(loop);
    EXPECT_EQ(status().game, "FiveM_b2699_GTAProcess.exe");
}

TEST_F(AutoLoopTest, TheUsersDeactivationHoldsUntilTheGameEnds) {
    processes.push_back("eldenring.exe");
    AutoLoop loop(app, engine(), sources);
    cycle(loop);
    ASSERT_EQ(active, "competitivo");
    active.reset();  // the user switched it off
    for (int i = 0; i < 10; ++i) cycle(loop);
    EXPECT_FALSE(active);
    EXPECT_FALSE(status().by_auto);
    processes.pop_back();
    cycle(loop);
    processes.push_back("eldenring.exe");
    cycle(loop);
    EXPECT_EQ(active, "competitivo");  // a new game: on again
}

TEST_F(AutoLoopTest, ATurboModeTheUserChoseDuringTheGameIsTheUsersAndStaysOn) {
    processes.push_back("cs2.exe");
    AutoLoop loop(app, engine(), sources);
    cycle(loop);
    ASSERT_EQ(active, "competitivo");
    ASSERT_TRUE(status().by_auto);
    // The user puts "Jogo + Live" in place of the automatic mode's Turbo during the game.
    active = "jogo-live";
    loaded = "jogo-live";
    cycle(loop);
    EXPECT_FALSE(status().by_auto);
    EXPECT_EQ(status().mode, "jogo-live");
    // The game ends: the user's Turbo is never switched off.
    processes.pop_back();
    log.clear();
    for (int i = 0; i < 20; ++i) cycle(loop);
    EXPECT_EQ(active, "jogo-live");
    EXPECT_EQ(std::count(log.begin(), log.end(), "Deactivate"), 0);
    EXPECT_FALSE(status().by_auto);
}

TEST_F(AutoLoopTest, DiaADiaChosenByTheUserIsLeftAlone) {
    active = "dia-a-dia";
    AutoLoop loop(app, engine(), sources);
    processes.push_back("GTA5.exe");
    for (int i = 0; i < 5; ++i) cycle(loop);
    processes.pop_back();
    for (int i = 0; i < 20; ++i) cycle(loop);
    EXPECT_EQ(active, "dia-a-dia");
    for (const auto& l : log) EXPECT_TRUE(l == "PerfilAtivo") << l;
    EXPECT_TRUE(status().turbo_on);
    EXPECT_EQ(status().mode, "dia-a-dia");
}

TEST_F(AutoLoopTest, AFailedActivationIsReportedTwiceAndNotTriedAgainDuringTheGame) {
    activate_fails = true;
    processes.push_back("Rust.exe");
    AutoLoop loop(app, engine(), sources);
    cycle(loop);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find(R"("lastError":"o Windows recusou")"), std::string::npos);
    EXPECT_NE(events[0].find(R"("byAuto":false)"), std::string::npos);
    cycle(loop);
    ASSERT_EQ(events.size(), 2u);  // the error went: told again
    EXPECT_NE(events[1].find(R"("lastError":null)"), std::string::npos);
    for (int i = 0; i < 5; ++i) cycle(loop);
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Activate competitivo"), 1);
}

TEST_F(AutoLoopTest, APauseInTheFutureKeepsTheLoopFromSwitchingAndAPassedOneIsCleared) {
    {
        std::lock_guard l(auto_state->pause_m);
        auto_state->pause_until = clk::mono() + 10s;
    }
    processes.push_back("Starfield.exe");
    AutoLoop loop(app, engine(), sources);
    cycle(loop);
    cycle(loop);
    EXPECT_FALSE(active);
    EXPECT_TRUE(status().enabled);  // the user's setting, not reduced by the pause
    for (int i = 0; i < 4; ++i) cycle(loop);
    EXPECT_EQ(active, "competitivo");
    std::lock_guard l(auto_state->pause_m);
    EXPECT_FALSE(auto_state->pause_until.has_value());
}

TEST_F(AutoLoopTest, AMeasurementsTurboLeftOnDuringAGameIsAdopted) {
    processes.push_back("cs2.exe");
    active = "jogo-live";  // the run's last switch
    auto_state->changed = true;
    AutoLoop loop(app, engine(), sources);
    cycle(loop);
    EXPECT_TRUE(loop.turbo().on_by_auto);
    processes.pop_back();
    for (int i = 0; i < 9; ++i) cycle(loop);
    EXPECT_FALSE(active);
}

// A measurement run while the automatic mode's Turbo is on for the game: the run pauses the
// automatic mode, switches its baseline and Turbo rounds, and at its end puts the automatic
// mode's Turbo back and lets go. Wherever the game closed (during the run, or just after it), the
// Turbo goes off 15 s after the game closed, as it does without a run.
TEST_F(AutoLoopTest, ATurboARunPutsBackStaysTheAutomaticModesAndGoesOffAfterTheGame) {
    struct Case {
        const char* what;
        int cycles_before_close;  // run cycles (2 s each) before the game closes; -1: after the run
        int run_cycles;           // cycles the run lasts
    };
    const Case cases[] = {
        {"the game closes at the run's start", 0, 3},
        {"the game closes in a round", 4, 10},
        {"the game closes in the run's last seconds", 9, 10},
        {"the game closes just after the run", -1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        active.reset();
        loaded.reset();
        processes = {"System", "explorer.exe", "obs64.exe", "cs2.exe"};
        AutoLoop loop(app, engine(), sources);
        cycle(loop);
        ASSERT_EQ(active, "jogo-live");
        // The run: paused, its baseline and Turbo rounds.
        {
            std::lock_guard l(auto_state->pause_m);
            auto_state->pause_until = clk::mono() + 1200s;
        }
        std::optional<clk::MonoTime> closed;
        for (int i = 0; i < c.run_cycles; ++i) {
            if (i == c.cycles_before_close) {
                processes.pop_back();
                closed = clk::mono();
            }
            active = i % 2 == 0 ? "pc-padrao" : "jogo-live";
            cycle(loop);
        }
        // Its end: the Turbo it found is put back, the pause lifted.
        active = "jogo-live";
        {
            std::lock_guard l(auto_state->pause_m);
            auto_state->pause_until.reset();
        }
        auto_state->changed = true;
        if (!closed) {
            cycle(loop);
            processes.pop_back();
            closed = clk::mono();
        }
        log.clear();
        while (active && clk::mono() - *closed < 60s) cycle(loop);
        EXPECT_FALSE(active);
        EXPECT_EQ(log.back(), "Deactivate");
        // Off at the first cycle 15 s after the first cycle without the game (or at the run's end).
        EXPECT_LE(clk::mono() - *closed, 19s);
        EXPECT_FALSE(status().by_auto);
        EXPECT_FALSE(status().turbo_on);
    }
}

TEST_F(AutoLoopTest, PcPadraoLeftActiveIsSwitchedOffBeforeTheFirstCycle) {
    active = "pc-padrao";
    AutoLoop loop(app, engine(), sources);
    loop.begin();
    EXPECT_EQ(log, (Log{"PerfilAtivo", "State", "Deactivate"}));
    EXPECT_FALSE(active);
}

TEST_F(AutoLoopTest, AFailedScanEndsTheCycleWithoutAStatus) {
    scan_fails = true;
    processes.push_back("cs2.exe");
    AutoLoop loop(app, engine(), sources);
    cycle(loop);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(status().game, "");
}

// While an update's installer has the engine (wound down for it, to come back with its profile),
// the loop neither switches the Turbo on for a game nor gives up the one it owns; then it goes on.
TEST_F(AutoLoopTest, NothingIsSwitchedWhileAnUpdatesInstallerHasTheEngine) {
    auto pendente = std::make_shared<Pendente>();
    app.manage(pendente);
    AutoLoop loop(app, engine(), sources);
    loop.begin();
    processes.push_back("cs2.exe");
    cycle(loop);
    ASSERT_EQ(active, "competitivo");
    ASSERT_TRUE(status().by_auto);
    pendente->motor_com_o_instalador = true;
    active.reset();  // the wind-down closed it
    log.clear();
    events.clear();
    for (int i = 0; i < 5; ++i) cycle(loop);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(events.empty());
    active = "competitivo";  // back, as it was
    pendente->motor_com_o_instalador = false;
    cycle(loop);
    EXPECT_TRUE(status().by_auto);  // still the automatic mode's own: it goes off after the game
    processes.pop_back();
    for (int i = 0; i < 10 && active; ++i) cycle(loop);
    EXPECT_FALSE(active);
}

TEST_F(AutoLoopTest, TheSwitchedOffModeNeverSwitchesOn) {
    auto_state->enabled = false;
    processes.push_back("cs2.exe");
    AutoLoop loop(app, engine(), sources);
    for (int i = 0; i < 3; ++i) cycle(loop);
    EXPECT_FALSE(active);
    EXPECT_FALSE(status().enabled);
    EXPECT_EQ(status().game, "cs2.exe");
}

}  // namespace
}  // namespace zt::app
