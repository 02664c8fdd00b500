#include <gtest/gtest.h>

#include <cstdio>

#include "app/panel/server.h"
#include "app/testing/app_test_util.h"
#include "app/panel/sources.h"
#include "platform/clock.h"
#include "platform/simulated/machine.h"
#include "tests/support/run_shell.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

using json::Json;
using testing::call;
using testing::make_app;

Json value(const host::Answer& a) {
    EXPECT_TRUE(a.ok) << a.body;
    return Json::parse(a.body);
}

std::string curl(const std::string& url) { return zt::testing::run_shell("curl -s -i --max-time 5 '" + url + "'").first; }

// The address the phone opens, on the workbench's loopback.
std::string local(const Json& estado) {
    std::string url = estado["url"];
    return "http://127.0.0.1" + url.substr(url.find(':', 7));
}

TEST(PainelCmds, LigarDesligarEDados) {
    zt::testing::TempMachine m;
    panel::bloqueio_do_painel().limpar();
    auto app = make_app(nullptr);
    EXPECT_EQ(value(call(*app, "painel_estado")).dump(), R"J({"ligado":false,"url":"","codigo":"","qrSvg":"","erro":null})J");

    const Json on = value(call(*app, "painel_definir", {{"ligar", true}}));
    ASSERT_TRUE(on["ligado"].get<bool>()) << on.dump();
    const std::string codigo = on["codigo"];
    const std::string url = on["url"];
    EXPECT_TRUE(url.starts_with("http://192.168.0.42:")) << url;
    EXPECT_TRUE(url.ends_with("/?c=" + codigo));
    EXPECT_TRUE(on["qrSvg"].get<std::string>().starts_with("<svg "));
    EXPECT_TRUE(on["erro"].is_null());
    EXPECT_EQ(value(call(*app, "painel_definir", {{"ligar", true}})), on);  // same code, same address
    EXPECT_EQ(value(call(*app, "painel_estado")), on);

    {
        std::lock_guard l(app->try_state<Auto>()->status_m);
        app->try_state<Auto>()->status.turbo_on = true;
        app->try_state<Auto>()->status.mode = "competitivo";
        app->try_state<Auto>()->status.game = "cs2.exe";
    }
    const std::string base = local(on);
    std::string r = curl(base.substr(0, base.find("/?c=")) + "/dados?c=" + codigo);
    ASSERT_TRUE(r.starts_with("HTTP/1.1 200 OK\r\n")) << r;
    const Json dados = Json::parse(r.substr(r.find("\r\n\r\n") + 4));
    EXPECT_EQ(dados["turbo"], true);
    EXPECT_EQ(dados["modo"], "competitivo");
    EXPECT_EQ(dados["jogo"], "Counter-Strike 2");
    EXPECT_TRUE(dados["pingMs"].is_null());
    EXPECT_TRUE(curl(base.substr(0, base.find("/?c=")) + "/dados").starts_with("HTTP/1.1 403 Forbidden"));

    EXPECT_EQ(value(call(*app, "painel_definir", {{"ligar", false}})).dump(),
              R"J({"ligado":false,"url":"","codigo":"","qrSvg":"","erro":null})J");
    const Json again = value(call(*app, "painel_definir", {{"ligar", true}}));
    ASSERT_TRUE(again["ligado"].get<bool>());
    EXPECT_NE(again["codigo"], codigo);
    const std::string novo = local(again);
    EXPECT_TRUE(curl(novo.substr(0, novo.find("/?c=")) + "/?c=" + codigo).starts_with("HTTP/1.1 403 Forbidden"));
    EXPECT_TRUE(curl(novo).starts_with("HTTP/1.1 200 OK"));

    // The address changes under the panel: the next state shows the new one, or "?" without one.
    sim::with_state([](Json& s, bool& changed) {
        s["network"]["localAddress"] = nullptr;
        changed = true;
    });
    EXPECT_TRUE(value(call(*app, "painel_estado"))["url"].get<std::string>().starts_with("http://?:"));
    (void)call(*app, "painel_definir", {{"ligar", false}});
}

TEST(PainelCmds, Recusas) {
    zt::testing::TempMachine m;
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    auto app = make_app(nullptr);
    for (const char* addr : {"203.0.113.5", "127.0.0.1", "169.254.3.3"}) {
        sim::with_state([&](Json& s, bool& changed) {
            s["network"]["localAddress"] = addr;
            changed = true;
        });
        EXPECT_EQ(value(call(*app, "painel_definir", {{"ligar", true}})).dump(),
                  R"J({"ligado":false,"url":"","codigo":"","qrSvg":"","erro":"o PC não está numa rede local (Wi-Fi ou cabo de casa)"})J")
            << addr;
    }
    sim::with_state([&](Json& s, bool& changed) {
        s["network"]["localAddress"] = "10.1.2.3";
        changed = true;
    });
    sim::inject_failure("net.listen_lan", 10048);
    const auto t0 = clock.mono();
    const Json r = value(call(*app, "painel_definir", {{"ligar", true}}));
    EXPECT_FALSE(r["ligado"].get<bool>());
    EXPECT_TRUE(r["erro"].get<std::string>().starts_with("não deu para abrir o painel: ")) << r.dump();
    EXPECT_EQ(clock.mono() - t0, std::chrono::milliseconds(400));  // five tries 100 ms apart
    EXPECT_FALSE(value(call(*app, "painel_estado"))["ligado"].get<bool>());
    // Port 47878 refused five times: a free port instead.
    sim::clear_failures();
    sim::inject_failure("net.listen_lan", 10048, "47878", 5);
    const Json ok = value(call(*app, "painel_definir", {{"ligar", true}}));
    ASSERT_TRUE(ok["ligado"].get<bool>()) << ok.dump();
    EXPECT_TRUE(ok["url"].get<std::string>().starts_with("http://10.1.2.3:"));
    EXPECT_EQ(ok["url"].get<std::string>().find(":47878/"), std::string::npos);
    (void)call(*app, "painel_definir", {{"ligar", false}});
    const auto bad = call(*app, "painel_definir", {{"ligar", "sim"}});
    EXPECT_FALSE(bad.ok);
}

}  // namespace
}  // namespace zt::app
