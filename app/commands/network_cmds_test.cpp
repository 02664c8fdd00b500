// The network tools' commands through the dispatcher, on a simulated machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/live/monitor_shared.h"
#include "agent/quick_tools/dns_switch.h"
#include "agent/quick_tools/network_monitor.h"
#include "app/testing/app_test_util.h"
#include "common/json.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

using testing::call;
using testing::make_app;

// The first call starts the monitor's thread, whose first round may find the targets before the
// answer is read (a busy machine): either way the answer says it is measuring.
TEST(RedeCmds, TheFirstStatusIsMeasuring) {
    zt::testing::TempMachine machine;
    auto app = make_app(nullptr);
    const host::Answer a = call(*app, "rede_status", {{"pid", nullptr}});
    ASSERT_TRUE(a.ok) << a.body;
    const json::Json j = json::Json::parse(a.body);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    ASSERT_EQ(keys, (std::vector<std::string>{"wifi", "casa", "internet", "jogo", "historico", "jogoSemTcp", "nivel",
                                              "frase", "jogoDoMonitor"}));
    EXPECT_EQ(j["nivel"], "ok");
    EXPECT_TRUE(j["frase"].is_string() && j["frase"].get<std::string>().starts_with("Medindo…")) << a.body;
    EXPECT_EQ(j["jogo"], nullptr);
    EXPECT_EQ(j["jogoDoMonitor"], nullptr);
    if (j["casa"].is_null()) {
        EXPECT_EQ(a.body,
                  R"({"wifi":null,"casa":null,"internet":null,"jogo":null,"historico":[],"jogoSemTcp":false,"nivel":"ok","frase":"Medindo…","jogoDoMonitor":null})");
    }
}

TEST(RedeCmds, WithoutAPidTheGameTheLiveMonitorHoldsInPlayIsWatched) {
    zt::testing::TempMachine machine;
    auto app = make_app(nullptr);
    auto st = app->try_state<AppState>();
    auto network_state = app->try_state<Monitor>();
    // The Monitor screen was never opened: the page names no game, the live monitor has one.
    live::monitor_set_game(*st->monitor, 4242, "VALORANT-Win64-Shipping.exe");
    host::Answer a = call(*app, "rede_status", {{"pid", nullptr}});
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(json::Json::parse(a.body)["jogoDoMonitor"],
              json::Json::parse(R"({"pid":4242,"nome":"VALORANT-Win64-Shipping.exe","confirmado":true,"reconhecido":true})"));
    {
        std::lock_guard l(network_state->network->m);
        EXPECT_EQ(network_state->network->pid, 4242u);
    }
    // A 3D program one check has seen: said to be unconfirmed, and not watched as a game. Confirmed
    // by its second 3D check, the video editor is still no game the automatic mode knows: said so,
    // and not watched; on the user's list, or named by the active profile, it is.
    for (const bool confirmado : {false, true}) {
        live::monitor_set_game(*st->monitor, 5150, "Resolve.exe", confirmado);
        a = call(*app, "rede_status", {{"pid", nullptr}});
        EXPECT_EQ(json::Json::parse(a.body)["jogoDoMonitor"],
                  (json::Json{{"pid", 5150}, {"nome", "Resolve.exe"}, {"confirmado", confirmado}, {"reconhecido", false}}));
        std::lock_guard l(network_state->network->m);
        EXPECT_FALSE(network_state->network->pid.has_value()) << confirmado;
    }
    for (const bool pela_lista : {true, false}) {
        if (pela_lista) live::monitor_set_watch_only(*st->monitor, {"resolve*.exe"});
        else live::monitor_names_set(*st->monitor, {"resolve.EXE"});
        a = call(*app, "rede_status", {{"pid", nullptr}});
        EXPECT_TRUE(json::Json::parse(a.body)["jogoDoMonitor"]["reconhecido"]) << pela_lista;
        std::lock_guard l(network_state->network->m);
        EXPECT_EQ(network_state->network->pid, 5150u) << pela_lista;
        live::monitor_set_watch_only(*st->monitor, {});
    }
    live::monitor_names_set(*st->monitor, {});
    live::monitor_set_game(*st->monitor, 4242, "VALORANT-Win64-Shipping.exe");
    // A pid from the page wins; the monitor's game is not named then.
    a = call(*app, "rede_status", {{"pid", 777}});
    EXPECT_TRUE(json::Json::parse(a.body)["jogoDoMonitor"].is_null());
    {
        std::lock_guard l(network_state->network->m);
        EXPECT_EQ(network_state->network->pid, 777u);
    }
    // No game in play any more: none is watched.
    live::monitor_clear_game(*st->monitor);
    a = call(*app, "rede_status", json::Json::object());
    EXPECT_TRUE(json::Json::parse(a.body)["jogoDoMonitor"].is_null());
    std::lock_guard l(network_state->network->m);
    EXPECT_FALSE(network_state->network->pid.has_value());
}

TEST(RedeCmds, DnsMedirAnswersEveryResolverOfTheTable) {
    zt::testing::TempMachine machine;  // no resolver is reachable from it: every figure is null
    auto app = make_app(nullptr);
    const host::Answer a = call(*app, "dns_medir");
    ASSERT_TRUE(a.ok) << a.body;
    const auto j = json::Json::parse(a.body);
    EXPECT_EQ(j["atual"], json::Json::array({"192.168.0.1"}));
    ASSERT_EQ(j["linhas"].size(), 6u);
    EXPECT_EQ(j["linhas"][0]["id"], "cloudflare");
    EXPECT_TRUE(j["linhas"][0]["ms"].is_null());
    EXPECT_EQ(j["podeVoltar"], false);
}

TEST(RedeCmds, DnsAplicarAnswersTheServersOrTheSentence) {
    zt::testing::TempMachine machine;
    sim::set_prompt_policy("accept");
    auto app = make_app(nullptr);
    host::Answer a = call(*app, "dns_aplicar", {{"id", "Google"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, "DNS desconhecido");
    a = call(*app, "dns_aplicar", {{"id", "cloudflare"}});
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, R"(["1.1.1.1","1.0.0.1"])");
    a = call(*app, "dns_aplicar", json::Json::object());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, "invalid args `id` for command `dns_aplicar`: command dns_aplicar missing required key id");
}

// The user's "no" to the servers of a record no sealed copy vouches for: only those servers, and
// nothing is run.
TEST(RedeCmds, DnsEsquecerLetsOnlyTheServersShownGo) {
    zt::testing::TempMachine machine;
    auto app = make_app(nullptr);
    ASSERT_TRUE(quick_tools::dns_anterior_gravar({{"{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}", {*parse_ipv4("192.168.0.53")}}}));
    host::Answer a = call(*app, "dns_esquecer", {{"servidores", json::Json::array({"192.168.0.54"})}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, "servidores de DNS inválidos");
    EXPECT_EQ(quick_tools::dns_anterior_ler().size(), 1u);
    a = call(*app, "dns_esquecer", {{"servidores", json::Json::array({"192.168.0.53"})}});
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, "null");
    EXPECT_TRUE(quick_tools::dns_anterior_ler().empty());
    EXPECT_FALSE(sim::read_state().contains("elevationPrompts") && sim::read_state()["elevationPrompts"] != 0);
}

TEST(RedeCmds, RedeCargaWithoutIcmpSaysSo) {
    zt::testing::TempMachine machine;
    sim::inject_failure("net.icmp", 5, "", 1);
    auto app = make_app(nullptr);
    const host::Answer a = call(*app, "rede_carga");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, "o Windows não deixou medir o ping (ICMP)");
}

}  // namespace
}  // namespace zt::app
