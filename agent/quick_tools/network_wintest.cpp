// The network tools' Windows calls: UDP and TCP on loopback, the TCP table by owning process,
// the network parameters, the system folder, ICMP and the HTTPS session's refusals.
#include "platform/netinfo.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <thread>

#include "agent/quick_tools/dns_benchmark.h"
#include "agent/quick_tools/dns_switch.h"
#include "agent/quick_tools/network_monitor.h"
#include "agent/quick_tools/tcp_peers.h"
#include "common/text.h"
#include "platform/env.h"
#include "platform/https.h"
#include "platform/net.h"
#include "platform/system_info.h"

namespace zt {
namespace {

using namespace std::chrono_literals;

const Ipv4 kLoopback{{127, 0, 0, 1}};

// The peer here is a plain Winsock socket, so only one end of the exchange goes through net::Udp.
TEST(WinNet, UdpReachesALoopbackPeerAndWaitsNoLongerThanAsked) {
    // The raw socket calls below need Winsock started by this test itself. Startups are counted,
    // so the cleanup at the end balances just this one.
    WSADATA wsa{};
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    SOCKET peer = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(peer, INVALID_SOCKET);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 from the zeroed address lets the system pick a free port. getsockname then reads it
    // back in network byte order, hence the ntohs at the connect.
    ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int len = sizeof a;
    ::getsockname(peer, reinterpret_cast<sockaddr*>(&a), &len);
    // Answers one datagram and ends, so the second receive below has nothing to read and must run
    // into its timeout.
    std::thread eco([&] {
        char buf[512];
        sockaddr_in from{};
        int fl = sizeof from;
        const int n = ::recvfrom(peer, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n > 0) ::sendto(peer, buf, n, 0, reinterpret_cast<sockaddr*>(&from), fl);
    });
    auto u = net::Udp::open();
    ASSERT_TRUE(u);
    ASSERT_TRUE(u->connect(kLoopback, ntohs(a.sin_port)));
    ASSERT_TRUE(u->send("zantor"));
    char buf[64];
    auto n = u->receive(buf, sizeof buf, 5000ms);
    eco.join();
    ASSERT_TRUE(n) << n.error().text();
    // The buffer gets no terminator from the test, so the text is built from the returned length.
    EXPECT_EQ(std::string(buf, *n), "zantor");
    const auto t0 = std::chrono::steady_clock::now();
    n = u->receive(buf, sizeof buf, 300ms);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().code, net::net_error::timed_out);
    // Ten times the 300 ms asked for, which leaves room for a slow machine but still catches a
    // wait that ignores its limit.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    ::closesocket(peer);
    ::WSACleanup();
}

TEST(WinNet, ATcpConnectIsAnsweredOrRefused) {
    auto l = net::Listener::loopback(0);
    ASSERT_TRUE(l);
    auto c = net::connect_ipv4(kLoopback, l->port(), 2000ms);
    ASSERT_TRUE(c) << c.error().text();
    // A port that was just free: the listener opens on a port of the system's choice, the number
    // is kept, and the end of the block closes it so that nobody listens there.
    uint16_t fechada = 0;
    {
        auto outro = net::Listener::loopback(0);
        ASSERT_TRUE(outro);
        fechada = outro->port();
    }
    auto r = net::connect_ipv4(kLoopback, fechada, 2000ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, net::net_error::conn_refused);
}

// Both ends of the connection belong to this process. The row looked for is the client's, whose
// remote side is the listener's port; the accepted end has the client's own port as its remote.
TEST(WinNet, TheTcpTableShowsOurOwnConnectionWithOurPid) {
    auto l = net::Listener::loopback(0);
    ASSERT_TRUE(l);
    auto c = net::connect_ipv4(kLoopback, l->port(), 2000ms);
    ASSERT_TRUE(c);
    auto aceita = l->accept();
    ASSERT_TRUE(aceita);
    auto tabela = quick_tools::ler_tabela_tcp(netinfo::tcp_table);
    ASSERT_TRUE(tabela);
    bool achou = false;
    for (const auto& p : quick_tools::pares_estabelecidos(*tabela, ::GetCurrentProcessId()))
        achou = achou || (p.ip == kLoopback && p.porta == l->port());
    EXPECT_TRUE(achou);
}

TEST(WinNet, TheNetworkParametersReadWithoutFault) {
    // Whatever servers the machine has: each one a valid address, at most eight.
    const auto lista = quick_tools::dns_servidores_atuais();
    EXPECT_LE(lista.size(), 8u);
    // Without a route there is no adapter to ask about, so the checks below are skipped rather
    // than failed.
    auto rota = netinfo::best_route(Ipv4{{1, 1, 1, 1}});
    if (rota && rota->interface_index != 0) {
        // The adapter's identifiers, as the DNS switch reads them.
        auto guid = quick_tools::interface_guid(rota->interface_index);
        if (guid) {
            // A GUID in braces: 32 hex digits, 4 hyphens and 2 braces make 38 characters.
            EXPECT_EQ(guid->size(), 38u);
            // And back to the same index, as the way back of a switched card finds it.
            EXPECT_EQ(quick_tools::interface_indice(*guid).value_or(0), rota->interface_index);
            if (auto nome = quick_tools::interface_nome(rota->interface_index)) {
                EXPECT_FALSE(nome->empty());
            }
        }
        EXPECT_TRUE(netinfo::interface_type(rota->interface_index));
    }
}

TEST(WinNet, TheSystemFolderComesFromTheSystem) {
    auto d = sysinfo::system_folder();
    ASSERT_TRUE(d);
    // Compared without case, since the folder's spelling may be System32 or system32.
    EXPECT_TRUE(text::iends_with_ascii(*d, "\\system32")) << *d;
}

// An answer is not required, only that the call ends: 900 ms are asked for and up to 5 s
// tolerated.
TEST(WinNet, AnIcmpHandleOpensAndAnEchoEnds) {
    auto h = netinfo::Icmp::open();
    ASSERT_TRUE(h) << h.error().text();
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = h->echo(kLoopback, quick_tools::carga_do_eco(), 900ms);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    if (r.returned && r.status == 0) {
        // A loopback reply often takes 0 ms by the millisecond clock; the sample then counts as 1.
        EXPECT_EQ(quick_tools::amostra_do_eco(r), std::max<uint32_t>(r.rtt_ms, 1));
    }
}

TEST(WinNet, TheHttpsSessionRefusesWhatItMust) {
    auto s = https::Session::open(5000ms);
    ASSERT_TRUE(s);
    // Plain HTTP must be refused for its scheme, with the message naming the whole address.
    auto plain = url::parse("http://127.0.0.1:9/__up");
    auto r = s->post(*plain, "Z");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "o endereço precisa usar HTTPS: http://127.0.0.1:9/__up");
    uint16_t fechada = 0;
    {
        auto outro = net::Listener::loopback(0);
        ASSERT_TRUE(outro);
        fechada = outro->port();
    }
    auto u = url::parse("https://127.0.0.1:" + std::to_string(fechada) + "/__down?bytes=10");
    r = s->get(*u, 65536, [](std::span<const char>) { return true; });
    ASSERT_FALSE(r);
    // Only the start is compared, because the reason after the colon depends on the system.
    EXPECT_EQ(r.error().rfind("não consegui conectar a 127.0.0.1: ", 0), 0u) << r.error();
    // Runs only when the environment names a local port. There the session must get past
    // connecting and fail at the secure connection, which has a message of its own.
    if (auto porta = env::get("ZT_TESTE_HTTPS_PORTA")) {
        auto t = url::parse("https://127.0.0.1:" + *porta + "/__down?bytes=10");
        r = s->get(*t, 65536, [](std::span<const char>) { return true; });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind("falha na conexão segura com 127.0.0.1: ", 0), 0u) << r.error();
    }
}

}  // namespace
}  // namespace zt
