/*
 * Checks the candidate list from its pure functions up to the host command. The first tests hand
 * montar_candidatos, candidatos_json and linhas_amostra small tables and JSON whose rows each
 * carry one edge case, so the expected result can be traced by eye. The last two use the machine
 * set up by TempMachine: one calls the command without a monitor, the other runs a second thread
 * as the sampler that answers prova_candidatos.
 */
#include "app/proof/candidates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "agent/live/live_sample.h"
#include "agent/live/monitor_shared.h"
#include "app/testing/app_test_util.h"
#include "platform/clock.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

using Tabela = std::vector<std::pair<uint32_t, std::string>>;
using Linhas = std::vector<LinhaAmostra>;

// Stands for a row without a graphics figure. An ordered comparison with NaN is false, so such a
// row cannot reach the 5 % limit.
const float kNaN = std::nanf("");

TEST(ProvaCandidatos, KnownGamesFirstThenBusyGraphicsUsers) {
    // 101 and 105 are anti-cheat images and 102 is no game, so they drop out; 103 stays; 104 is
    // there for the pattern, written in lower case.
    const Tabela tabela = {{100, "cs2.exe"}, {101, "EasyAntiCheat.exe"}, {102, "explorer.exe"},
                           {103, "FiveM_b2944_GTAProcess.exe"}, {104, "MeuJogo-Win64.exe"}, {105, "BEService.exe"}};
    // 100 repeats an id already listed as known, 200 sits exactly on the 5 % limit and comes
    // twice, 201 falls just short. 202, 203 and 205 are well above the limit and are still left
    // out, as not plausible games.
    const Linhas amostra = {{100, "cs2.exe", 40.0f},          {200, "Indie.exe", 5.0f},  {201, "Outro.exe", 4.9f},
                            {202, "GameLauncher.exe", 30.0f}, {203, "Zantor.exe", 50.0f}, {204, "NaN.exe", kNaN},
                            {200, "Indie.exe", 7.0f},         {205, "chrome.exe", 60.0f}};
    const auto c = montar_candidatos(tabela, amostra, {"meujogo*.exe"});
    const std::vector<Candidato> esperado = {{100, "cs2.exe", "conhecido"},
                                             {103, "FiveM_b2944_GTAProcess.exe", "conhecido"},
                                             {104, "MeuJogo-Win64.exe", "conhecido"},
                                             {200, "Indie.exe", "gpu"}};
    EXPECT_EQ(c, esperado);
    EXPECT_EQ(candidatos_json(c),
              R"([{"pid":100,"name":"cs2.exe","why":"conhecido"},{"pid":103,"name":"FiveM_b2944_GTAProcess.exe","why":"conhecido"},)"
              R"({"pid":104,"name":"MeuJogo-Win64.exe","why":"conhecido"},{"pid":200,"name":"Indie.exe","why":"gpu"}])");
}

TEST(ProvaCandidatos, ASourceThatIsMissingOnlyContributesNothing) {
    EXPECT_TRUE(montar_candidatos(std::nullopt, std::nullopt, {}).empty());
    // Without a process table the sample's row still gets through: neither source depends on the
    // other.
    EXPECT_EQ(montar_candidatos(std::nullopt, Linhas{{7, "x.exe", 9.0f}}, {}).size(), 1u);
    EXPECT_EQ(candidatos_json({}), "[]");
}

TEST(ProvaCandidatos, SampleRowsFromTheThreeTopLists) {
    // Six rows, three kept: a negative id, a missing id and 4294967296 (2^32, one past the largest
    // uint32_t) are dropped instead of wrapped.
    const json::Json s = json::Json::parse(R"({"seq":1,"topCpu":[{"pid":1,"name":"a.exe","gpuPct":1.5}],)"
                                           R"("topRam":[{"pid":2,"name":"b.exe","gpuPct":null},{"pid":-1,"name":"x"},{"name":"y"}],)"
                                           R"("topGpu":[{"pid":3,"name":"c.exe","gpuPct":55.0},{"pid":4294967296,"name":"z"}]})");
    const auto l = linhas_amostra(s);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].name, "a.exe");
    EXPECT_TRUE(std::isnan(l[1].gpu_pct));
    EXPECT_EQ(l[2].pid, 3u);
    EXPECT_FLOAT_EQ(l[2].gpu_pct, 55.0f);
    EXPECT_TRUE(linhas_amostra(json::Json::array()).empty());
}

TEST(ProvaCandidatos, AHugeSampleIsReadFlat) {
    json::Json s = json::Json::object();
    json::Json& rows = s["topGpu"] = json::Json::array();
    for (uint32_t i = 0; i < 200000; ++i) rows.push_back({{"pid", i}, {"name", "p.exe"}, {"gpuPct", 1.0}});
    // Reading that used stack in proportion to the number of rows would overflow here.
    zt::testing::run_on_small_stack([&] { EXPECT_EQ(linhas_amostra(s).size(), 200000u); });
}

TEST(ProvaCandidatos, OnTheMachineWithoutALiveMonitorOnlyKnownGames) {
    zt::testing::TempMachine m;
    auto app = testing::make_app(nullptr);
    const host::Answer a = testing::call(*app, "prova_candidates");
    ASSERT_TRUE(a.ok) << a.body;
    // vgc.exe (an anti-cheat service that is not in the lists) is not a game.
    EXPECT_EQ(a.body, R"([{"pid":9436,"name":"VALORANT-Win64-Shipping.exe","why":"conhecido"}])");
}

TEST(ProvaCandidatos, TheCandidatesAskTheMonitorForASample) {
    zt::testing::TempMachine m;
    live::MonitorShared mon;
    std::atomic<bool> answered{false};
    // Up to 5000 tries at least 1 ms apart last 5 s or more, longer than the 3 s prova_candidatos
    // waits at most, so this side does not give up first.
    std::thread sampler([&] {
        // Answers the first ask, as the sampler's pass does.
        for (int i = 0; i < 5000; ++i) {
            if (const uint64_t t = live::monitor_sample_pending(mon)) {
                live::monitor_sample_place(mon, std::make_shared<live::LiveSample>(), t);
                answered = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto c = prova_candidatos(&mon);
    sampler.join();
    EXPECT_TRUE(answered.load());
    // A sample without process rows adds nobody: the known game stays.
    const std::vector<Candidato> esperado = {{9436, "VALORANT-Win64-Shipping.exe", "conhecido"}};
    EXPECT_EQ(c, esperado);
}

}  // namespace
}  // namespace zt::app
