// The memory commands with the user's own games: a game the user declared (a watch-only pattern,
// the active profile's games) is a game, never offered a close nor closed.
#include <gtest/gtest.h>

#include "agent/live/monitor_shared.h"
#include "app/testing/app_test_util.h"
#include "platform/clock.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

using json::Json;
using testing::call;
using testing::make_app;

// Runs the memory commands on a simulated machine with four processes, first with nothing
// declared, then with one game declared through the watch-only list and another through the
// monitor's names. The first listing shows that all four would be offered, so their later absence
// comes from the declaration alone. Closing either game by name must be refused too.
TEST(MemoriaCmds, UmJogoDeclaradoPeloUsuarioNuncaEOferecidoParaFechar) {
    zt::testing::TempMachine m;
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    for (const char* p : {R"({"pid": 30000, "name": "MeuJogo-Win64.exe", "privateBytes": 4294967296})",
                          R"({"pid": 30004, "name": "outro.exe", "privateBytes": 1073741824})",
                          R"({"pid": 30008, "name": "perfil.exe", "privateBytes": 2147483648})",
                          R"({"pid": 30012, "name": "editor.exe", "privateBytes": 524288000})"})
        ASSERT_TRUE(sim::start_process(Json::parse(p)));
    // Every process gets a visible window without an owner that exits on close, so a close request
    // would have something to reach.
    sim::with_state([](Json& s, bool& changed) {
        s["topWindows"] = Json::parse(R"([
            {"handle": 1, "pid": 30000, "visible": true, "owner": 0, "onClose": "exit"},
            {"handle": 2, "pid": 30004, "visible": true, "owner": 0, "onClose": "exit"},
            {"handle": 3, "pid": 30008, "visible": true, "owner": 0, "onClose": "exit"},
            {"handle": 4, "pid": 30012, "visible": true, "owner": 0, "onClose": "exit"}])");
        changed = true;
    });
    auto app = make_app(nullptr);
    auto st = app->try_state<AppState>();
    ASSERT_TRUE(st);
    auto nomes = [&] {
        const host::Answer a = call(*app, "memoria_pesados");
        EXPECT_TRUE(a.ok) << a.body;
        std::vector<std::string> out;
        for (const auto& e : Json::parse(a.body)) out.push_back(e["nome"]);
        return out;
    };
    // Largest private memory first: 4 GiB, 2 GiB, 1 GiB, 500 MiB.
    EXPECT_EQ(nomes(), (std::vector<std::string>{"MeuJogo-Win64.exe", "perfil.exe", "outro.exe", "editor.exe"}));

    ASSERT_TRUE(call(*app, "watch_only_add", {{"pattern", "meujogo*"}}).ok);
    // Both declarations differ in case from the process names, so this also checks that matching
    // ignores case.
    live::monitor_names_set(*st->monitor, {"PERFIL.EXE"});
    EXPECT_EQ(nomes(), (std::vector<std::string>{"outro.exe", "editor.exe"}));
    for (const char* jogo : {"MeuJogo-Win64.exe", "perfil.exe"}) {
        const host::Answer f = call(*app, "memoria_fechar", {{"nome", jogo}});
        EXPECT_FALSE(f.ok) << jogo;
        EXPECT_EQ(f.body, "esse app o Zantor não fecha") << jogo;
    }
    // The refusal must come before any window is asked, not only show in the answer.
    EXPECT_FALSE(sim::read_state().contains("closePosts")) << "no window was asked to close";
}

}  // namespace
}  // namespace zt::app
