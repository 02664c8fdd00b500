// The simulated machine's network: outside addresses reach only the loopback endpoints named for
// them, echoes are real round trips to an echo endpoint, and IP Helper answers from machine.json.
#include "platform/netinfo.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/net.h"
#include "platform/simulated/machine.h"
#include "platform/system_info.h"
#include "tests/support/net_peers.h"
#include "tests/support/temp_machine.h"

namespace zt {
namespace {

using namespace std::chrono_literals;

Ipv4 ip(const char* s) { return *parse_ipv4(s); }

void par(const char* endereco, const json::Json& valor) {
    sim::with_state([&](json::Json& s, bool& changed) {
        s["network"]["peers"][endereco] = valor;
        changed = true;
    });
}

const std::array<uint8_t, 32> kCarga = [] {
    std::array<uint8_t, 32> a{};
    a.fill('H');
    return a;
}();

TEST(SimNetwork, TcpReachesOnlyTheEndpointStandingForTheAddress) {
    testing::TempMachine machine;
    auto l = net::Listener::loopback(0);
    ASSERT_TRUE(l);
    const uint16_t fechada = testing::closed_tcp_port();
    par("203.0.113.7", {{"tcp", {{"27015", l->port()}, {"3074", fechada}}}});
    EXPECT_TRUE(net::connect_ipv4(ip("203.0.113.7"), 27015, 900ms));
    auto r = net::connect_ipv4(ip("203.0.113.7"), 3074, 900ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, net::net_error::conn_refused);
    r = net::connect_ipv4(ip("203.0.113.7"), 443, 900ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, net::net_error::host_unreachable);
    r = net::connect_ipv4(ip("198.51.100.1"), 27015, 900ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, net::net_error::host_unreachable);
}

TEST(SimNetwork, UdpToAnUnmappedAddressIsUnreachable) {
    testing::TempMachine machine;
    testing::UdpEcho eco;
    par("9.9.9.9", {{"udp", {{"53", eco.port()}}}});
    auto u = net::Udp::open();
    ASSERT_TRUE(u);
    auto c = u->connect(ip("8.8.8.8"), 53);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().code, net::net_error::net_unreachable);
    ASSERT_TRUE(u->connect(ip("9.9.9.9"), 53));
    ASSERT_TRUE(u->send("consulta"));
    char buf[16];
    auto n = u->receive(buf, sizeof buf, 2000ms);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, *n), "consulta");
}

TEST(SimNetwork, AnEchoIsARealRoundTripToTheEchoEndpoint) {
    testing::TempMachine machine;
    testing::UdpEcho eco;
    par("1.1.1.1", {{"echo", eco.port()}});
    auto h = netinfo::Icmp::open();
    ASSERT_TRUE(h);
    eco.set_delay(30ms);
    auto r = h->echo(ip("1.1.1.1"), kCarga, 900ms);
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.status, 0u);
    EXPECT_GE(r.rtt_ms, 30u);
    eco.set_silent(true);
    const auto t0 = std::chrono::steady_clock::now();
    r = h->echo(ip("1.1.1.1"), kCarga, 200ms);
    EXPECT_FALSE(r.returned);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
    r = h->echo(ip("8.8.8.8"), kCarga, 900ms);  // nothing stands for it: unreachable at once
    EXPECT_TRUE(r.returned);
    EXPECT_NE(r.status, 0u);
    sim::inject_failure("net.icmp", 5, "", 1);
    EXPECT_FALSE(netinfo::Icmp::open());
}

TEST(SimNetwork, RoutesAndInterfacesFromTheMachine) {
    testing::TempMachine laptop("laptop");
    auto r = netinfo::best_route(ip("1.1.1.1"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->next_hop, ip("192.168.15.1"));
    EXPECT_EQ(r->interface_index, 18u);
    EXPECT_EQ(*netinfo::interface_type(18), netinfo::kIfTypeIeee80211);
    auto luid = netinfo::interface_luid(18);
    ASSERT_TRUE(luid);
    auto g = netinfo::interface_guid(*luid);
    ASSERT_TRUE(g);
    EXPECT_EQ((*g)[0], 0x16);  // {7D2B8E16-...}: Data1 little-endian
    EXPECT_EQ((*g)[3], 0x7D);
    // And back: GUID -> LUID -> index, and the name Windows shows.
    auto de_volta = netinfo::interface_luid_of_guid(*g);
    ASSERT_TRUE(de_volta);
    EXPECT_EQ(*de_volta, *luid);
    EXPECT_EQ(*netinfo::interface_index(*luid), 18u);
    EXPECT_EQ(*netinfo::interface_alias(*luid), "Wi-Fi");
    auto outro = *g;
    outro[15] ^= 1;  // no card has it
    EXPECT_EQ(netinfo::interface_luid_of_guid(outro).error().code, win_error::invalid_parameter);
    EXPECT_EQ(netinfo::interface_index(*luid + 1).error().code, win_error::invalid_parameter);
    EXPECT_EQ(netinfo::interface_alias(*luid + 1).error().code, win_error::invalid_parameter);
    for (const char* falha : {"net.guidluid", "net.index", "net.alias"}) {
        sim::inject_failure(falha, 1168, "", 1);
        EXPECT_FALSE(netinfo::interface_luid_of_guid(*g) && netinfo::interface_index(*luid) && netinfo::interface_alias(*luid))
            << falha;
    }
    EXPECT_FALSE(netinfo::interface_type(99));
    sim::with_state([](json::Json& s, bool& changed) {
        s["network"].erase("route");
        changed = true;
    });
    EXPECT_FALSE(netinfo::best_route(ip("1.1.1.1")));
    EXPECT_EQ(*sysinfo::system_folder(), "C:\\Windows\\System32");
}

TEST(SimNetwork, TheTcpTableInTheSystemsLayout) {
    testing::TempMachine machine;
    sim::with_state([](json::Json& s, bool& changed) {
        s["network"]["tcp"] = json::Json::array({{{"state", 5}, {"local", "192.168.0.10:50000"},
                                                  {"remote", "203.0.113.7:27015"}, {"pid", 4242}}});
        changed = true;
    });
    uint32_t size = 0;
    EXPECT_EQ(netinfo::tcp_table(nullptr, size), 122u);
    ASSERT_EQ(size, 28u);
    std::vector<uint8_t> b(size);
    ASSERT_EQ(netinfo::tcp_table(b.data(), size), 0u);
    uint32_t v = 0;
    std::memcpy(&v, b.data(), 4);
    EXPECT_EQ(v, 1u);
    std::memcpy(&v, b.data() + 4 + netinfo::kTcpRowOwningPid, 4);
    EXPECT_EQ(v, 4242u);
    EXPECT_EQ(b[4 + netinfo::kTcpRowRemotePort], 27015 >> 8);
    EXPECT_EQ(b[4 + netinfo::kTcpRowRemotePort + 1], 27015 & 0xFF);
    EXPECT_EQ(b[4 + netinfo::kTcpRowRemoteAddr], 203);
}

}  // namespace
}  // namespace zt
