/*
 * Runs the monitor against a scripted network and a fake clock, so that each verdict on targets,
 * fallbacks and timing comes out the same on each run. Most tests call `rodar`, which stamps a
 * request, runs one round and moves the clock a second on, then read the result through `status`.
 * The fixture's `rodada` carries the thread's own values from round to round, as the loop would.
 * Tests that go through `rede_monitor_consultar` start the real thread; two others run
 * `rede_monitor_loop` on the test's own thread. Monitor fields are touched under its lock, which
 * must be released before a round starts.
 */
#include "agent/quick_tools/network_monitor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <thread>

#include "common/json.h"
#include "platform/net.h"

namespace zt::quick_tools {
namespace {

using namespace std::chrono_literals;

// Dereferences the parse result unchecked, so pass only well-formed literals.
Ipv4 ipv4(const char* s) { return *parse_ipv4(s); }

struct Linha {
    uint32_t estado;
    const char* remoto;
    uint16_t porta;
    uint32_t pid;
};

// A MIB_TCPTABLE_OWNER_PID as the system writes it.
std::vector<uint8_t> tabela(const std::vector<Linha>& linhas) {
    // A 4-byte row count, then 24 bytes per row: state at 0, remote address at 12, remote port at
    // 16, pid at 20. The local address and port at 4 and 8 stay zero.
    std::vector<uint8_t> b(4 + 24 * linhas.size(), 0);
    const uint32_t n = static_cast<uint32_t>(linhas.size());
    std::memcpy(b.data(), &n, 4);
    for (size_t i = 0; i < linhas.size(); ++i) {
        uint8_t* r = b.data() + 4 + 24 * i;
        std::memcpy(r, &linhas[i].estado, 4);
        const uint32_t addr = ipv4(linhas[i].remoto).network_dword();
        std::memcpy(r + 12, &addr, 4);
        // The port goes in with its high byte first, whatever the host's byte order: 27015 is
        // 0x6987, so the bytes are 0x69 and 0x87.
        r[16] = static_cast<uint8_t>(linhas[i].porta >> 8);
        r[17] = static_cast<uint8_t>(linhas[i].porta & 0xFF);
        std::memcpy(r + 20, &linhas[i].pid, 4);
    }
    return b;
}

// A scripted network: routes, echoes per target (a queue, then a default), the TCP table and
// the TCP connect.
struct FakeNetwork {
    // Guards the script and the counters that `ping` touches; the other fields are set between
    // rounds, without it.
    std::mutex m;
    bool icmp = true;
    std::optional<netinfo::Route> rota = netinfo::Route{ipv4("192.168.0.1"), 12};
    std::optional<uint32_t> tipo = 6;
    std::map<Ipv4, std::deque<Amostra>> roteiro;
    std::map<Ipv4, Amostra> padrao;
    std::map<Ipv4, int> pings;
    std::vector<uint8_t> tcp = tabela({});
    std::function<OsResult<void>(Ipv4, uint16_t)> conectar = [](Ipv4, uint16_t) -> OsResult<void> { return {}; };
    int conexoes = 0;
    std::function<void(Ipv4)> ao_pingar;

    RedeSondas sondas() {
        RedeSondas s;
        s.icmp_disponivel = [this] { return icmp; };
        s.ping = [this](Ipv4 a) -> Amostra {
            std::function<void(Ipv4)> hook;
            // A target with neither a queued result nor a default answers in 5 ms, so a test
            // scripts only the targets it cares about.
            Amostra r = 5;
            {
                std::lock_guard l(m);
                ++pings[a];
                hook = ao_pingar;
                // A queued result is used up by one ping. The default is looked up with `find`
                // because a stored `nullopt` is itself a result: a lost echo.
                if (auto it = roteiro.find(a); it != roteiro.end() && !it->second.empty()) {
                    r = it->second.front();
                    it->second.pop_front();
                } else if (auto p = padrao.find(a); p != padrao.end()) {
                    r = p->second;
                }
            }
            // Called after the lock is released, on a copy taken under it, so a hook is free to
            // lock or to take its time.
            if (hook) hook(a);
            return r;
        };
        s.rota = [this](Ipv4) -> OsResult<netinfo::Route> {
            if (!rota) return err(os_error(1231));
            return *rota;
        };
        s.tipo_interface = [this](uint32_t) -> OsResult<uint32_t> {
            if (!tipo) return err(os_error(1168));
            return *tipo;
        };
        s.tabela_tcp = [this](uint8_t* buf, uint32_t& size) -> uint32_t {
            // Follows the two-call pattern: a missing or short buffer gets the needed size and
            // 122, and the caller comes back with enough room for the copy and 0.
            if (!buf || size < tcp.size()) {
                size = static_cast<uint32_t>(tcp.size());
                return 122;
            }
            std::memcpy(buf, tcp.data(), tcp.size());
            return 0;
        };
        // The time limit is dropped here; a script plays a slow connect by advancing the clock and
        // a time-out by returning the error.
        s.conectar = [this](Ipv4 a, uint16_t p, std::chrono::milliseconds) {
            ++conexoes;
            return conectar(a, p);
        };
        return s;
    }
};

class Monitor : public ::testing::Test {
protected:
    // The order of these members matters: they are destroyed in reverse, so the monitor, whose
    // probes point into `fake`, goes first and joins its thread while the script and the clock
    // still exist.
    clk::FakeClock clock;
    clk::ScopedClock scoped{clock};
    FakeNetwork fake;
    std::unique_ptr<NetworkMonitor> m = std::make_unique<NetworkMonitor>(fake.sondas());
    RedeRodada rodada;

    // One round right after a request, with a refresh of the targets when `atualizar`.
    void rodar(bool atualizar = false) {
        {
            // The lock lives only in this inner block, because probes called by the round may take
            // the same non-recursive mutex.
            std::lock_guard l(m->m);
            m->ultimo_pedido = clk::mono();
        }
        // An empty time means a refresh is due at once, as in a thread's first round.
        if (atualizar) rodada.ultima_atualizacao.reset();
        ASSERT_TRUE(rede_monitor_rodada(*m, rodada));
        // The clock moves after the round, so the first round runs at 0 s and the nth at n - 1 s,
        // plus any time the probes took.
        clock.advance(1s);
    }
    RedeStatus status() {
        std::lock_guard l(m->m);
        return rede_status_de(*m);
    }
};

TEST_F(Monitor, TheFirstRequestFindsNothingMeasured) {
    fake.icmp = false;  // the thread ends at once and touches nothing
    const RedeStatus s = rede_monitor_consultar(*m, std::nullopt);
    EXPECT_EQ(json::dump(rede_status_json(s)),
              R"({"wifi":null,"casa":null,"internet":null,"jogo":null,"historico":[],"jogoSemTcp":false,"nivel":"ok","frase":"Medindo…"})");
    // Waits for the thread, so the flag checked next has its final value.
    rede_monitor_encerrar(*m);
    EXPECT_FALSE(m->rodando);
}

TEST_F(Monitor, AnotherPidClearsTheGameSegmentTheSamePidKeepsIt) {
    fake.icmp = false;
    // Plants a game segment with one answered sample as if measured for `pid`, so that the next
    // request shows whether it is kept or cleared.
    auto com_jogo = [&](std::optional<uint32_t> pid) {
        std::lock_guard l(m->m);
        m->pid = pid;
        m->jogo.reset(ipv4("203.0.113.7"));
        m->jogo.amostras.push(30);
        m->jogo_sem_tcp = true;
    };
    com_jogo(7);
    EXPECT_TRUE(rede_monitor_consultar(*m, 7).jogo.has_value());
    EXPECT_TRUE(rede_monitor_consultar(*m, 7).jogo_sem_tcp);
    const RedeStatus outro = rede_monitor_consultar(*m, 8);
    EXPECT_FALSE(outro.jogo.has_value());
    EXPECT_FALSE(outro.jogo_sem_tcp);
    com_jogo(8);
    // Going from a pid to none, and below from none to a pid, counts as a change too.
    EXPECT_FALSE(rede_monitor_consultar(*m, std::nullopt).jogo.has_value());
    com_jogo(std::nullopt);
    EXPECT_FALSE(rede_monitor_consultar(*m, 9).jogo.has_value());
}

TEST_F(Monitor, TheHomeTargetFollowsTheGatewayAndWifiTheInterfaceType) {
    rodar(true);
    rodar();
    auto s = status();
    ASSERT_TRUE(s.casa);
    EXPECT_EQ(s.casa->ip, "192.168.0.1");
    EXPECT_EQ(s.casa->estatisticas.amostras, 2u);
    EXPECT_EQ(s.wifi, std::optional<bool>(false));

    rodar(true);  // same gateway: the ring goes on
    EXPECT_EQ(status().casa->estatisticas.amostras, 3u);

    fake.rota = netinfo::Route{ipv4("10.0.0.1"), 12};
    fake.tipo = netinfo::kIfTypeIeee80211;
    // The refresh comes before the pings of the same round, so the fresh ring already holds one
    // sample, not zero.
    rodar(true);  // a new network: a fresh ring
    s = status();
    EXPECT_EQ(s.casa->ip, "10.0.0.1");
    EXPECT_EQ(s.casa->estatisticas.amostras, 1u);
    EXPECT_EQ(s.wifi, std::optional<bool>(true));

    fake.tipo.reset();
    fake.rota = netinfo::Route{Ipv4{}, 12};  // next hop 0: no home target
    rodar(true);
    s = status();
    EXPECT_FALSE(s.casa);
    EXPECT_EQ(s.wifi, std::nullopt);

    // Puts a home target back first, so that the next step shows a failed route lookup removing an
    // existing one.
    fake.rota = netinfo::Route{ipv4("10.0.0.1"), 12};
    rodar(true);
    EXPECT_TRUE(status().casa);
    fake.rota.reset();  // no route at all
    rodar(true);
    s = status();
    EXPECT_FALSE(s.casa);
    EXPECT_EQ(s.wifi, std::nullopt);
    ASSERT_TRUE(s.internet);
    EXPECT_EQ(s.internet->ip, "1.1.1.1");
}

TEST_F(Monitor, TargetsAreRefreshedOnlyAfterMoreThanTenSeconds) {
    rodar(true);
    fake.rota = netinfo::Route{ipv4("10.0.0.1"), 12};
    for (int i = 0; i < 10; ++i) rodar();  // the last of them exactly 10 s after the refresh
    EXPECT_EQ(status().casa->ip, "192.168.0.1");
    // Runs at 11 s, the first round with more than 10 s since the refresh at 0 s.
    rodar();
    EXPECT_EQ(status().casa->ip, "10.0.0.1");
}

TEST_F(Monitor, FiveLostEchoesToCloudflareSwitchToGoogleOnce) {
    fake.padrao[kCloudflareDns] = std::nullopt;
    fake.padrao[kGoogleDns] = std::nullopt;
    for (int i = 0; i < 4; ++i) rodar(i == 0);
    EXPECT_EQ(status().internet->ip, "1.1.1.1");
    // The fifth loss with no answer before it; the switch empties the ring, so the count is 0 and
    // not 5.
    rodar();
    auto s = status();
    EXPECT_EQ(s.internet->ip, "8.8.8.8");
    EXPECT_EQ(s.internet->estatisticas.amostras, 0u);
    // Twelve losses go past five and past ten, so neither rule moves the target again, and the
    // verdict has the ten samples it needs to say that nothing answers.
    for (int i = 0; i < 12; ++i) rodar();  // no second switch in this thread's life
    s = status();
    EXPECT_EQ(s.internet->ip, "8.8.8.8");
    EXPECT_EQ(s.internet->estatisticas.amostras, 12u);
    EXPECT_EQ(s.frase, "Não deu para medir: esta rede não responde a ping (1.1.1.1 e 8.8.8.8). Isso não quer dizer que "
                       "a internet está ruim.");
    EXPECT_EQ(s.nivel, "atencao");

    // A new thread may fall back again; on 8.8.8.8 that keeps the target and its ring.
    ASSERT_TRUE(rede_monitor_inicio(*m));
    RedeRodada nova;
    rodada = nova;
    for (int i = 0; i < 5; ++i) rodar();
    s = status();
    EXPECT_EQ(s.internet->ip, "8.8.8.8");
    EXPECT_EQ(s.internet->estatisticas.amostras, 5u);
}

TEST_F(Monitor, HalfTheEchoesLostSwitchOnlyFromTenSamples) {
    // Four answers come first, so the five losses in a row that follow do not switch by
    // themselves. The tenth echo is answered, yet it brings the count to five lost of ten, which
    // is enough.
    for (Amostra a : {Amostra(9), Amostra(9), Amostra(9), Amostra(9), Amostra(), Amostra(), Amostra(), Amostra(),
                      Amostra(), Amostra(9)})
        fake.roteiro[kCloudflareDns].push_back(a);
    for (int i = 0; i < 9; ++i) rodar(i == 0);
    EXPECT_EQ(status().internet->ip, "1.1.1.1");  // nine with five lost
    rodar();
    EXPECT_EQ(status().internet->ip, "8.8.8.8");  // ten with five lost
}

TEST_F(Monitor, TheGameServerIsThePublicPeerOffTheWebPorts) {
    {
        std::lock_guard l(m->m);
        m->pid = 7;
    }
    // Only the first row qualifies: the second belongs to pid 8, and the third, though on a game
    // port, is in state 2. Port 443 is taken for want of a better one, hence `estimado`.
    fake.tcp = tabela({{5, "203.0.113.7", 443, 7}, {5, "198.51.100.9", 443, 8}, {2, "198.51.100.10", 27015, 7}});
    rodar(true);
    auto s = status();
    ASSERT_TRUE(s.jogo);
    EXPECT_EQ(s.jogo->ip, "203.0.113.7");
    EXPECT_TRUE(s.jogo->estimado);
    EXPECT_FALSE(s.jogo_sem_tcp);
    rodar();
    {
        std::lock_guard l(m->m);
        EXPECT_EQ(m->jogo.porta, 443);
    }

    // The same address on a game port: the port changes, the ring stays.
    fake.tcp = tabela({{5, "192.168.0.20", 27015, 7}, {5, "203.0.113.7", 27015, 7}});
    // The private peer is passed over although it is on a game port too. Three rounds have pinged
    // the same address, so three samples remain.
    rodar(true);
    s = status();
    EXPECT_FALSE(s.jogo->estimado);
    EXPECT_EQ(s.jogo->estatisticas.amostras, 3u);
    {
        std::lock_guard l(m->m);
        EXPECT_EQ(m->jogo.porta, 27015);
    }
    // The history is the game's ring when there is a game target.
    EXPECT_EQ(s.historico.size(), 3u);

    // Only private and carrier-grade NAT peers: no target.
    fake.tcp = tabela({{5, "100.64.0.1", 3074, 7}, {5, "192.168.0.10", 3074, 7}, {5, "10.1.1.1", 3074, 7}});
    rodar(true);
    s = status();
    EXPECT_FALSE(s.jogo);
    EXPECT_TRUE(s.jogo_sem_tcp);
    // With no game target the history comes from the internet ring, which has run through all four
    // rounds.
    EXPECT_EQ(s.historico.size(), s.internet->estatisticas.amostras);
}

TEST_F(Monitor, AnUnreadableTableLeavesTheGameWithoutPeers) {
    auto sondas = fake.sondas();
    sondas.tabela_tcp = [](uint8_t*, uint32_t& size) -> uint32_t {
        // Asks for 100 bytes and fails whatever buffer it is given, so the round returns only if
        // it gives up retrying.
        size = 100;
        return 122;
    };
    NetworkMonitor sem_tabela(sondas);
    {
        std::lock_guard l(sem_tabela.m);
        sem_tabela.pid = 7;
        sem_tabela.jogo.reset(ipv4("203.0.113.7"));
        sem_tabela.ultimo_pedido = clk::mono();
    }
    RedeRodada r;
    ASSERT_TRUE(rede_monitor_rodada(sem_tabela, r));
    // Declared after the monitor, so the lock is released before the monitor is destroyed.
    std::lock_guard l(sem_tabela.m);
    EXPECT_FALSE(sem_tabela.jogo.tem_alvo);
    EXPECT_TRUE(sem_tabela.jogo_sem_tcp);
}

TEST_F(Monitor, ThreeLostEchoesToANewServerSwitchToTcpConnects) {
    {
        std::lock_guard l(m->m);
        m->pid = 7;
    }
    const Ipv4 servidor = ipv4("203.0.113.7");
    fake.tcp = tabela({{5, "203.0.113.7", 27015, 7}});
    fake.padrao[servidor] = std::nullopt;
    // A refused connection counts as an answer: the time it took.
    fake.conectar = [&](Ipv4 a, uint16_t p) -> OsResult<void> {
        EXPECT_EQ(a, servidor);
        EXPECT_EQ(p, 27015);
        // Fake time spent inside the connect is what the monitor measures, so this refusal becomes
        // a sample of 7 ms.
        clock.advance(7ms);
        return err(os_error(net::net_error::conn_refused));
    };
    rodar(true);
    rodar();
    EXPECT_EQ(status().jogo->estatisticas.amostras, 2u);
    EXPECT_FALSE(status().jogo->via_tcp);
    rodar();  // the third lost echo: TCP, and its first probe at once
    auto s = status();
    EXPECT_TRUE(s.jogo->via_tcp);
    // The switch emptied the ring of its lost echoes; the single sample is the connect made in the
    // same round.
    ASSERT_EQ(s.historico.size(), 1u);
    EXPECT_EQ(s.historico[0], Amostra(7));
    // The next probes come every 3 s; the echo results are ignored meanwhile.
    rodar();
    rodar();
    EXPECT_EQ(status().jogo->estatisticas.amostras, 1u);
    // The third round after the first probe, 3 s on, makes the second connect; the two rounds
    // before it added nothing.
    rodar();
    EXPECT_EQ(status().jogo->estatisticas.amostras, 2u);
    EXPECT_EQ(fake.conexoes, 2);
    // A connect that times out is a lost sample.
    fake.conectar = [&](Ipv4, uint16_t) -> OsResult<void> {
        clock.advance(900ms);
        return err(os_error(net::net_error::timed_out));
    };
    for (int i = 0; i < 3; ++i) rodar();
    s = status();
    EXPECT_EQ(s.historico.back(), std::nullopt);
}

TEST_F(Monitor, ATargetThatChangedDuringTheProbeGetsNoSample) {
    {
        std::lock_guard l(m->m);
        m->pid = 7;
    }
    fake.tcp = tabela({{5, "203.0.113.7", 27015, 7}});
    fake.padrao[ipv4("203.0.113.7")] = std::nullopt;
    // Succeeds, but by then the segment belongs to another address, so the time measured must not
    // enter the new ring.
    fake.conectar = [&](Ipv4, uint16_t) -> OsResult<void> {
        std::lock_guard l(m->m);  // the lock is not held during the connect
        m->jogo.reset(ipv4("198.51.100.4"));
        return {};
    };
    for (int i = 0; i < 3; ++i) rodar(i == 0);
    auto s = status();
    ASSERT_TRUE(s.jogo);
    EXPECT_EQ(s.jogo->ip, "198.51.100.4");
    EXPECT_EQ(s.jogo->estatisticas.amostras, 0u);
}

TEST_F(Monitor, HalfLostAmongTenEchoesAlsoSwitchToTcp) {
    {
        std::lock_guard l(m->m);
        m->pid = 7;
    }
    const Ipv4 servidor = ipv4("203.0.113.7");
    fake.tcp = tabela({{5, "203.0.113.7", 27015, 7}});
    for (Amostra a : {Amostra(30), Amostra(), Amostra(30), Amostra(), Amostra(30), Amostra(), Amostra(30), Amostra(),
                      Amostra(30), Amostra(), Amostra()})
        fake.roteiro[servidor].push_back(a);
    // Five lost of ten, exactly half, still leaves the game on echoes, whereas the internet
    // segment switches at that count. The eleventh echo makes it six of eleven.
    for (int i = 0; i < 10; ++i) rodar(i == 0);
    EXPECT_FALSE(status().jogo->via_tcp);
    rodar();
    EXPECT_TRUE(status().jogo->via_tcp);
}

TEST_F(Monitor, TheThreadLivesTwentySecondsAfterTheLastRequest) {
    int rodadas = 0;
    fake.ao_pingar = [&](Ipv4 alvo) {
        std::lock_guard l(m->m);
        // A request every second for the first five rounds.
        if (alvo == kCloudflareDns && fake.pings[kCloudflareDns] <= 5) m->ultimo_pedido = clk::mono();
    };
    {
        std::lock_guard l(m->m);
        m->ultimo_pedido = clk::mono();
    }
    // Set by hand because the loop itself only clears the flag.
    m->rodando = true;
    rede_monitor_loop(*m);
    rodadas = fake.pings[kCloudflareDns];
    // At 24 s exactly 20 s have passed since the last request, which is not yet more than 20, so
    // that round still runs; the rounds at 0 to 24 s make 25.
    EXPECT_EQ(rodadas, 25);  // the last request at 4 s, the last round at 24 s
    EXPECT_FALSE(m->rodando);
}

TEST_F(Monitor, WithoutIcmpTheThreadEndsAtOnce) {
    fake.icmp = false;
    {
        std::lock_guard l(m->m);
        m->ultimo_pedido = clk::mono();
    }
    m->rodando = true;
    rede_monitor_loop(*m);
    EXPECT_FALSE(m->rodando);
    EXPECT_TRUE(fake.pings.empty());
}

TEST_F(Monitor, ANewThreadStartsWithEmptyRingsAndTheSameTargets) {
    rodar(true);
    rodar();
    ASSERT_TRUE(rede_monitor_inicio(*m));
    // The segments are still reported because their targets survive; only the samples are gone.
    auto s = status();
    ASSERT_TRUE(s.casa && s.internet);
    EXPECT_EQ(s.casa->estatisticas.amostras, 0u);
    EXPECT_EQ(s.internet->estatisticas.amostras, 0u);
}

TEST(MonitorThread, StartsOnARequestAndEndsPromptlyWhenTold) {
    // No fake clock here: the thread runs in real time. The script is declared before the monitor
    // so that it outlives the thread.
    FakeNetwork fake;
    NetworkMonitor m(fake.sondas());
    const RedeStatus s = rede_monitor_consultar(m, std::nullopt);
    EXPECT_TRUE(m.rodando);
    // Checks the prefix only, since the thread may have done a round already and both measuring
    // sentences begin this way.
    EXPECT_EQ(s.frase.rfind("Medindo", 0), 0u);
    // Wait (real time) for the first round.
    for (int i = 0; i < 200 && rede_monitor_status(m).internet == std::nullopt; ++i) std::this_thread::sleep_for(5ms);
    const auto t0 = std::chrono::steady_clock::now();
    rede_monitor_encerrar(m);
    // Well under the one-second pause between rounds, so ending the thread has to cut that pause
    // short.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    EXPECT_FALSE(m.rodando);
}

}  // namespace
}  // namespace zt::quick_tools
