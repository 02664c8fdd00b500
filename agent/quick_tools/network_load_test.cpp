#include "agent/quick_tools/network_load.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/quick_tools/network_monitor.h"
#include "common/json.h"
#include "platform/clock.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/scaled_clock.h"
#include "tests/support/https_server.h"
#include "tests/support/net_peers.h"
#include "tests/support/temp_machine.h"

namespace zt::quick_tools {
namespace {

using namespace std::chrono_literals;

RedeEstatisticas fase(std::optional<double> mediana, double jitter = 0, double perda = 0) {
    return RedeEstatisticas{mediana, jitter, perda, 30};
}

const char* kOk = "Sua conexão segura bem: com a internet cheia ";
const std::string kWifi = " No Wi-Fi a fila do rádio também pesa: teste no cabo.";

TEST(CargaNota, TheGradingTable) {
    const struct {
        RedeEstatisticas parado, baixando, enviando;
        bool wifi;
        double n;
        const char* nota;
        const char* nivel;
        std::string frase;
    } cases[] = {
        {fase(12, 3), fase(15, 8), fase(14, 8), false, 3, "A+", "ok",
         "Sua conexão segura bem: com a internet cheia o ping subiu 3 ms. Download na casa não deve atrapalhar o jogo."},
        {fase(12), fase(15, 2, 2.2), fase(14), true, 3, "B", "atencao",
         "Com a conexão cheia baixando (download, vídeo, atualização), o ping subiu 3 ms, 2% dos pings não voltaram em "
         "0,9 s. Dá para jogar, mas evite downloads e uploads grandes durante a partida." + kWifi},
        {fase(12), fase(57, 0, 12), fase(20), false, 45, "C", "ruim",
         "Bufferbloat: com a conexão cheia baixando (download, vídeo, atualização), o ping subiu 45 ms, 12% dos pings "
         "não voltaram em 0,9 s. O que resolve: ativar QoS/SQM (ou \"prioridade para jogos\") no roteador e limitar a "
         "banda um pouco abaixo do contratado."},
        {fase(12), fase(262, 0, 12), fase(20), false, 250, "D", "ruim", ""},
        {fase(10, 4), fase(30, 35), fase(12), false, 20, "B", "atencao",
         "Com a conexão cheia baixando (download, vídeo, atualização), o ping subiu 20 ms, a oscilação foi a 35 ms "
         "(parado: 4 ms). Dá para jogar, mas evite downloads e uploads grandes durante a partida."},
        {fase(10), fase(20), fase(12), true, 10, "A", "ok",
         std::string(kOk) + "o ping subiu 10 ms. Download na casa não deve atrapalhar o jogo."},
        // Download without answers: N is the upload's rise, the loss its 100 %.
        {fase(10), fase(std::nullopt, 0, 100), fase(25, 0, 0), false, 15, "C", "ruim",
         "Bufferbloat: com a conexão cheia baixando (download, vídeo, atualização), o ping subiu 15 ms, 100% dos pings "
         "não voltaram em 0,9 s. O que resolve: ativar QoS/SQM (ou \"prioridade para jogos\") no roteador e limitar a "
         "banda um pouco abaixo do contratado."},
        {fase(10), fase(std::nullopt, 0, 100), fase(std::nullopt, 0, 100), false, 1000, "F", "ruim",
         "Bufferbloat: com a conexão cheia baixando (download, vídeo, atualização), o ping subiu 1000 ms, 100% dos "
         "pings não voltaram em 0,9 s. O que resolve: ativar QoS/SQM (ou \"prioridade para jogos\") no roteador e "
         "limitar a banda um pouco abaixo do contratado."},
        // The upload is the worse phase on more loss, or equal loss and a greater rise.
        {fase(10), fase(20), fase(90), true, 80, "C", "ruim",
         "Bufferbloat: com a conexão cheia enviando (live, upload, nuvem), o ping subiu 80 ms. O que resolve: ativar "
         "QoS/SQM (ou \"prioridade para jogos\") no roteador e limitar a banda um pouco abaixo do contratado." + kWifi},
        {fase(10), fase(8), fase(9), false, 0, "A+", "ok", ""},  // a phase faster than idle rises 0
        {fase(10), fase(12, 0, 10), fase(10), false, 2, "C", "ruim", ""},
        {fase(10), fase(12, 31), fase(10), false, 2, "B", "atencao", ""},
        {fase(10), fase(39.5), fase(10), false, 29.5, "A", "ok", ""},
        {fase(10), fase(69.9), fase(10), false, 59.9, "B", "atencao", ""},
        {fase(10), fase(409.9), fase(10), false, 399.9, "D", "ruim", ""},
        {fase(10), fase(410), fase(10), false, 400, "F", "ruim", ""},
    };
    for (const auto& c : cases) {
        const CargaNota r = carga_nota(c.parado, c.baixando, c.enviando, c.wifi);
        EXPECT_DOUBLE_EQ(r.aumento_ms, c.n) << c.nota;
        EXPECT_EQ(r.nota, c.nota) << c.n;
        EXPECT_EQ(r.nivel, c.nivel) << c.n;
        if (!c.frase.empty()) {
            EXPECT_EQ(r.frase, c.frase);
        }
    }
}

TEST(CargaNota, TheAnswerDocument) {
    CargaResultado r;
    r.parado = {12.0, 1.5, 0, 30};
    r.baixando = {std::nullopt, 0, 100, 45};
    r.enviando = {14.0, 2, 0, 35};
    r.down_mbps = 0.3;
    r.up_mbps = 87.25;
    r.nota = carga_nota(r.parado, r.baixando, r.enviando, false);
    const std::string j = json::dump(carga_json(r));
    EXPECT_EQ(j.substr(0, j.find(",\"frase\"")),
              R"({"parado":{"ms":12.0,"jitter":1.5,"perda":0.0,"amostras":30},"baixando":{"ms":null,"jitter":0.0,)"
              R"("perda":100.0,"amostras":45},"enviando":{"ms":14.0,"jitter":2.0,"perda":0.0,"amostras":35},)"
              R"("down_mbps":0.3,"up_mbps":87.25,"aumento_ms":2.0,"nota":"C","nivel":"ruim")");
}

TEST(CargaVazao, TheBytesOverTheTimeTheyFlowed) {
    using namespace std::chrono_literals;
    const clk::MonoTime inicio{100s};
    const auto t0 = inicio + 1500ms;
    const auto t1 = t0 + 9s;
    // No limit reached: the pings' window.
    EXPECT_DOUBLE_EQ(carga_vazao(inicio, t0, t1, 10'000'000, 100'000'000, std::nullopt), 80.0);
    // The limit reached 3 s into the pings: those 3 s.
    EXPECT_DOUBLE_EQ(carga_vazao(inicio, t0, t1, 20'000'000, 320'000'000, t0 + 3s), 800.0);
    // Reached during the warm-up: every byte over the time it took.
    EXPECT_DOUBLE_EQ(carga_vazao(inicio, t0, t1, 320'000'000, 320'000'000, inicio + 1s), 2560.0);
    EXPECT_DOUBLE_EQ(carga_vazao(inicio, t0, t0, 0, 0, std::nullopt), 0.0);
}

// --- the whole test against loopback peers: an echo endpoint for 1.1.1.1 and the speed-test
// server over real TLS, on a clock twenty times as fast ---

class CargaReal : public ::testing::Test {
protected:
    testing::TempMachine machine;
    testing::HttpsServer servidor;
    testing::UdpEcho eco;

    void SetUp() override {
        servidor.speed_test(true);
        sim::with_state([&](json::Json& s, bool& changed) {
            s["trustedRootsPem"] = testing::test_pki().ca_pem;
            s["network"]["peers"]["1.1.1.1"]["echo"] = eco.port();
            s["network"]["hosts"]["speed.cloudflare.com"] = servidor.port();
            changed = true;
        });
    }
};

// The pings' pace on the fake clock, where an echo takes no time: one every 200 ms.
TEST_F(CargaReal, ThePingsComeEvery200Milliseconds) {
    clk::FakeClock clock;
    clk::ScopedClock scoped(clock);
    auto icmp = netinfo::Icmp::open();
    ASSERT_TRUE(icmp);
    for (const auto& [duracao, amostras] : {std::pair{6000ms, 30u}, std::pair{9000ms, 45u}}) {
        const auto inicio = clock.mono();
        const RedeEstatisticas e = carga_ping(*icmp, kCloudflareDns, duracao);
        EXPECT_EQ(e.amostras, amostras);
        EXPECT_EQ(e.perda, 0.0);
        EXPECT_EQ(clock.mono() - inicio, duracao);
    }
}

TEST_F(CargaReal, TheLoadTestAnswersAGrade) {
    sim::ScaledClock clock(20);
    clk::ScopedClock scoped(clock);
    auto r = rede_carga();
    ASSERT_TRUE(r) << r.error();
    EXPECT_GT(r->down_mbps, 0.5);
    EXPECT_GT(r->up_mbps, 0.5);
    // On a clock twenty times as fast every real millisecond of an echo is twenty of the test's:
    // how many of the 30 fit depends on the machine's load (the pace is the test above's).
    EXPECT_GE(r->parado.amostras, 1u);
    EXPECT_LE(r->parado.amostras, 30u);
    EXPECT_TRUE(r->parado.mediana);
    EXPECT_FALSE(r->nota.nota.empty());
    EXPECT_GE(servidor.hits("/__down"), 4);
    EXPECT_GE(servidor.hits("/__up"), 2);
    const auto j = carga_json(*r);
    EXPECT_TRUE(j["aumento_ms"].is_number());
}

// A fake clock that stands still at a ceiling: a sleep that would end past it waits until the
// clock is let go, then moves it on as the fake clock does.
class RelogioComTeto : public clk::FakeClock {
public:
    explicit RelogioComTeto(std::chrono::nanoseconds ate) : teto_(mono() + ate) {}
    void sleep_for(std::chrono::nanoseconds d) override {
        {
            std::unique_lock l(trava_);
            solto_.wait(l, [&] { return livre_ || mono() + d <= teto_; });
        }
        clk::FakeClock::sleep_for(d);
    }
    void soltar() {
        {
            std::lock_guard l(trava_);
            livre_ = true;
        }
        solto_.notify_all();
    }
    clk::MonoTime teto() const { return teto_; }

private:
    std::mutex trava_;
    std::condition_variable solto_;
    bool livre_ = false;
    const clk::MonoTime teto_;
};

// The idle pings' 6 s pass on the fake clock, which then stands still: the downloads are under
// way for as long as the machine needs, and nothing but the end moves the phase on. Stopped at
// once is then exact on the clock (no more than one wait's slice after the ceiling, not the phase's
// 9 s), and in real time it is what the program does after the end is asked, without the test's
// own start-up.
TEST_F(CargaReal, TheProgramsEndStopsTheTransfersAndThePingsAtOnce) {
    RelogioComTeto clock(6s);
    clk::ScopedClock scoped(clock);
    cancel::Token fim;
    std::chrono::steady_clock::time_point pedido{};
    std::thread lado([&] {
        if (servidor.wait_hits("/__down", 4, std::chrono::minutes(2))) {
            pedido = std::chrono::steady_clock::now();
            fim.request();
        }
        clock.soltar();
    });
    auto r = rede_carga(kCargaServidor, fim);
    const auto acabou = std::chrono::steady_clock::now();
    lado.join();
    ASSERT_TRUE(fim.requested());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cancelado: o Zantor está sendo fechado");
    EXPECT_LT(clock.mono() - clock.teto(), 1s) << "the download phase ran on after the end";
    EXPECT_LT(acabou - pedido, 5s);
    // Every worker has ended: nothing asks the server for more.
    const int depois = servidor.hits("/__down") + servidor.hits("/__up");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(servidor.hits("/__down") + servidor.hits("/__up"), depois);
    EXPECT_EQ(servidor.hits("/__up"), 0);
}

TEST_F(CargaReal, WithoutIcmpOrWithoutEchoesTheTestSaysWhy) {
    sim::ScaledClock clock(50);  // an echo that never comes still takes its 900 ms of real time
    clk::ScopedClock scoped(clock);
    sim::inject_failure("net.icmp", 5, "", 1);
    auto r = rede_carga();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "o Windows não deixou medir o ping (ICMP)");
    eco.set_silent(true);
    r = rede_carga();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "1.1.1.1 não respondeu ao ping. Sem internet ou com o ping bloqueado, o teste não tem como medir.");
    EXPECT_EQ(servidor.hits("/__down"), 0);
}

TEST_F(CargaReal, AServerThatCannotBeReachedFillsNothing) {
    sim::ScaledClock clock(50);
    clk::ScopedClock scoped(clock);
    sim::with_state([&](json::Json& s, bool& changed) {
        s["network"]["hosts"] = json::Json::object();  // the service is not reachable
        changed = true;
    });
    auto r = rede_carga();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "não consegui encher a conexão (o servidor de teste da Cloudflare não respondeu). Tente de novo "
                         "em instantes.");
}

}  // namespace
}  // namespace zt::quick_tools
