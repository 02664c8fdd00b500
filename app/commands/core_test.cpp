/*
 * Starts the whole core on a temporary machine and drives it through its commands, checking the
 * answer bodies and the shared states. Each test creates its TempMachine before core_start,
 * because the settings are read during the start, and being declared first it also outlives the
 * core. Two tests start a second core on the same machine to see what the first one left on disk.
 */
#include "app/commands/core.h"

#include <gtest/gtest.h>

#include "app/testing/app_test_util.h"
#include "app/settings.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

using app::testing::call;

TEST(Core, StartsWithTheStatesTheSettingsAndTheEngineAndShutsDownInOrder) {
    zt::testing::TempMachine m;
    // Both files must exist before core_start, which reads them while it registers Auto and
    // FpsAoVivo; written later, they would not reach the states checked below.
    ASSERT_TRUE(auto_salvar(AutoFile{false, "jogo-live"}));
    ASSERT_TRUE(fs::write_file(fps_arquivo(), R"({"ligado":true})"));

    auto core = core_start();
    host::App& app = core->app();
    EXPECT_NE(app.try_state<Pendente>(), nullptr);
    EXPECT_NE(app.try_state<Painel>(), nullptr);
    EXPECT_NE(app.try_state<Monitor>(), nullptr);
    auto a = app.try_state<Auto>();
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->enabled.load());
    EXPECT_EQ(a->modo, "jogo-live");
    ASSERT_NE(app.try_state<FpsAoVivo>(), nullptr);
    EXPECT_TRUE(app.try_state<FpsAoVivo>()->ligado.load());
    auto st = app.try_state<AppState>();
    ASSERT_NE(st, nullptr);
    EXPECT_TRUE(st->engine.has_value());
    EXPECT_FALSE(st->engine_error.has_value());
    ASSERT_NE(st->monitor, nullptr);
    // Nothing saved an interval on this machine, so 2000 is what the start falls back to.
    EXPECT_EQ(st->monitor->interval_ms.load(), 2000u);
    EXPECT_FALSE(st->monitor->visible.load());

    // A marker list: activation has to replace it through the profile_images callback bound in
    // core_start. Comparing against the marker proves the callback ran without fixing which games
    // the profile declares.
    live::monitor_names_set(*st->monitor, {"antes.exe"});
    const host::Answer activated = call(app, "opt_activate", {{"profile", "competitivo"}});
    ASSERT_TRUE(activated.ok) << activated.body;
    EXPECT_NE(activated.body.find("\"activeProfile\":\"competitivo\""), std::string::npos);
    {
        // The engine told the monitor block the active profile's game images.
        std::lock_guard l(st->monitor->declared_m);
        EXPECT_NE(st->monitor->declared_games, std::vector<std::string>{"antes.exe"});
    }
    core->shutdown();  // closes the profile and puts back what it changed
    // The runtime has stopped, so the call is answered as cancelled instead of staying open.
    EXPECT_EQ(call(app, "opt_state").body, "a tarefa foi cancelada");

    // The next start finds nothing left applied.
    auto again = core_start();
    const host::Answer state = call(again->app(), "opt_state");
    ASSERT_TRUE(state.ok) << state.body;
    EXPECT_NE(state.body.find("\"pending\":[]"), std::string::npos);
    EXPECT_NE(state.body.find("\"activeProfile\":null"), std::string::npos);
}

// The live view's interval chosen on one run is the one in force on the next.
TEST(Core, TheLiveIntervalChosenBeforeIsInForceAtStart) {
    zt::testing::TempMachine m;
    {
        auto core = core_start();
        EXPECT_EQ(call(core->app(), "get_poll_interval").body, "2000");
        EXPECT_EQ(call(core->app(), "set_poll_interval", {{"ms", 500}}).body, "500");
        EXPECT_EQ(call(core->app(), "get_poll_interval").body, "500");
        core->shutdown();
    }
    auto again = core_start();
    // Read straight from the monitor's block, before a command runs, so the value can only have
    // come from the start itself.
    EXPECT_EQ(again->state().monitor->interval_ms.load(), 500u);
    EXPECT_EQ(call(again->app(), "get_poll_interval").body, "500");
    again->shutdown();
}

// A failed engine start does not fail core_start: the text is kept in engine_error and the engine
// commands answer with it.
TEST(Core, AnEngineThatCannotStartLeavesItsErrorForTheCommands) {
    zt::testing::TempMachine m;
    CoreOptions o;
    o.start_engine = [](opt::EngineOptions) -> Result<opt::RunningEngine, std::string> {
        return err(std::string(kEngineThreadError) + "Recurso temporariamente indisponível");
    };
    auto core = core_start(std::move(o));
    EXPECT_FALSE(core->state().engine.has_value());
    EXPECT_EQ(call(core->app(), "opt_state").body, "thread do otimizador: Recurso temporariamente indisponível");
    EXPECT_EQ(call(core->app(), "turbo_on", {{"mode", "competitivo"}}).body,
              "thread do otimizador: Recurso temporariamente indisponível");
    // The profile id is checked before the engine is looked for, so a bad id gets its own text
    // even with no engine.
    EXPECT_EQ(call(core->app(), "opt_simulate", {{"profile", "X"}}).body, "id de perfil inválido");
    core->shutdown();
}

// Counts overlapping matches too, since the search resumes one character on: "aa" is found twice
// in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(Core, EcoQosOnAWindowsThatCannotReadItBackIsLeftOutAndSaidOnce) {
    const std::string sentence =
        "Neste Windows o Turbo não põe programas em segundo plano no modo de eficiência: isso precisa do Windows 11 "
        "22H2 ou mais novo. O resto do Turbo funciona.";
    struct Case {
        uint32_t build;
        bool eco_items;
    };
    // Windows 10 22H2, Windows 11 21H2, 22H2.
    for (const Case c : {Case{19045, false}, Case{22000, false}, Case{22621, true}}) {
        // A fresh machine for each build, so nothing applied under one build is seen by the next.
        zt::testing::TempMachine m;
        sim::with_state([&](json::Json& s, bool& changed) {
            s["os"]["build"] = c.build;
            changed = true;
        });
        auto core = core_start();
        // The second activation repeats the first without a deactivation between them; the
        // sentence must still appear once in each answer, not pile up.
        for (int activation = 0; activation < 2; ++activation) {
            const host::Answer a = call(core->app(), "opt_activate", {{"profile", "competitivo"}});
            ASSERT_TRUE(a.ok) << a.body;
            EXPECT_EQ(a.body.find("PowerThrottling"), std::string::npos) << c.build;
            EXPECT_EQ(a.body.find("A-PROC-ECOQOS") != std::string::npos, c.eco_items) << c.build;
            EXPECT_EQ(occurrences(a.body, sentence), c.eco_items ? 0u : 1u) << c.build;
            if (!c.eco_items) {
                // Information (nothing to act on), not a warning.
                const json::Json doc = json::Json::parse(a.body);
                EXPECT_EQ(doc["notes"], json::Json::array({sentence})) << c.build;
                EXPECT_EQ(occurrences(doc["warnings"].dump(), "Windows 11"), 0u) << c.build;
            }
        }
        core->shutdown();
    }
}

}  // namespace
}  // namespace zt::app
