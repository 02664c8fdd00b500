/*
 * Checks the table parser, the address filter, the choice of server and the retry loop. Most tests
 * build raw table bytes with linha_tcp and pares_tabela and so need no system call; the retry test
 * uses a scripted call. The last test runs the whole chain against the simulated machine's table.
 */
#include "agent/quick_tools/tcp_peers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/netinfo.h"
#include "platform/simulated/machine.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_machine.h"

namespace zt::quick_tools {
namespace {

Ipv4 pares_ip(const char* s) { return *parse_ipv4(s); }

// Lays out one 24-byte row with literal offsets: state at 0, remote address at 12, remote port at
// 16, owning process at 20. The bytes not set here stay zero, as the parser does not read them.
std::vector<uint8_t> linha_tcp(uint32_t estado, const char* remoto, uint16_t porta, uint32_t pid) {
    std::vector<uint8_t> r(24, 0);
    std::memcpy(r.data(), &estado, 4);
    const uint32_t a = pares_ip(remoto).network_dword();
    std::memcpy(r.data() + 12, &a, 4);
    // High byte first: 27015 is 0x6987, so the row holds 0x69 and then 0x87.
    r[16] = static_cast<uint8_t>(porta >> 8);
    r[17] = static_cast<uint8_t>(porta);
    std::memcpy(r.data() + 20, &pid, 4);
    return r;
}

// The declared count is a separate argument, so a test can claim more rows than it supplies.
std::vector<uint8_t> pares_tabela(uint32_t declaradas, const std::vector<std::vector<uint8_t>>& linhas) {
    std::vector<uint8_t> b(4, 0);
    std::memcpy(b.data(), &declaradas, 4);
    for (const auto& l : linhas) b.insert(b.end(), l.begin(), l.end());
    return b;
}

// Only the first and last rows qualify: the second belongs to process 8 and the third is in state
// 2, not 5.
TEST(TcpPares, EstablishedRowsOfTheProcessInTableOrder) {
    const auto t = pares_tabela(4, {linha_tcp(5, "203.0.113.7", 27015, 7), linha_tcp(5, "198.51.100.1", 443, 8),
                              linha_tcp(2, "198.51.100.2", 3074, 7), linha_tcp(5, "8.8.4.4", 443, 7)});
    const auto p = pares_estabelecidos(t, 7);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].ip, pares_ip("203.0.113.7"));
    EXPECT_EQ(p[0].porta, 27015);
    EXPECT_EQ(p[1].porta, 443);
}

TEST(TcpPares, RowsBeyondTheBufferAreNeverRead) {
    // The count claims a million rows; only the one present is read.
    const auto t = pares_tabela(1'000'000, {linha_tcp(5, "203.0.113.7", 27015, 7)});
    EXPECT_EQ(pares_estabelecidos(t, 7).size(), 1u);
    // Two bytes are fewer than the 4-byte header, so the parser must return before it reads a
    // count.
    EXPECT_TRUE(pares_estabelecidos(std::vector<uint8_t>{1, 0}, 7).empty());
    auto cortada = pares_tabela(2, {linha_tcp(5, "203.0.113.7", 27015, 7), linha_tcp(5, "203.0.113.8", 27015, 7)});
    // Leaves 51 of 52 bytes. After the header that is 47, room for one whole row, so the cut
    // second row is dropped although the count says 2.
    cortada.resize(cortada.size() - 1);
    EXPECT_EQ(pares_estabelecidos(cortada, 7).size(), 1u);
}

TEST(TcpPares, AHugeTableIsReadInOnePassOnASmallStack) {
    // About 9.6 MB, held on the heap and built before the small stack is entered, so only the
    // parser runs there.
    std::vector<uint8_t> t(4 + 24u * 400'000, 0);
    const uint32_t n = 400'000;
    std::memcpy(t.data(), &n, 4);
    for (size_t i = 0; i < n; ++i) {
        // Odd rows belong to process 7 and even ones to 9, hence 200,000 matches out of 400,000.
        const auto l = linha_tcp(5, "203.0.113.7", static_cast<uint16_t>(1000 + i % 1000), i % 2 ? 7u : 9u);
        std::memcpy(t.data() + 4 + 24 * i, l.data(), 24);
    }
    size_t achados = 0;
    testing::run_on_small_stack([&] { achados = pares_estabelecidos(t, 7).size(); });
    EXPECT_EQ(achados, 200'000u);
}

TEST(TcpPares, PublicAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"203.0.113.7", true},     {"8.8.8.8", true},        {"10.0.0.1", false},     {"127.0.0.1", false},
        {"172.16.0.1", false},     {"172.31.255.255", false}, {"172.32.0.1", true},   {"172.15.0.1", true},
        {"192.168.0.10", false},   {"192.169.0.1", true},    {"169.254.1.1", false},  {"100.64.0.1", false},
        {"100.127.255.255", false}, {"100.128.0.1", true},   {"100.63.0.1", true},    {"224.0.0.1", false},
        {"239.255.255.255", false}, {"240.0.0.1", true},     {"0.0.0.0", false},      {"255.255.255.255", false},
    };
    for (const auto& [a, publico] : cases) EXPECT_EQ(endereco_publico(pares_ip(a)), publico) << a;
}

TEST(TcpPares, TheGamePortWinsOverWebPorts) {
    const auto p = [](const char* a, uint16_t porta) { return ParTcp{pares_ip(a), porta}; };
    // The private peer is skipped despite its port, the 443 peer is only kept in reserve, and
    // 27015 beats the later 3074 by coming first.
    auto s = escolher_servidor({p("192.168.0.5", 3074), p("203.0.113.1", 443), p("203.0.113.2", 27015), p("203.0.113.3", 3074)});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ip, pares_ip("203.0.113.2"));
    EXPECT_FALSE(s->estimado);
    s = escolher_servidor({p("203.0.113.1", 443), p("203.0.113.4", 80)});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ip, pares_ip("203.0.113.1"));
    EXPECT_TRUE(s->estimado);
    EXPECT_FALSE(escolher_servidor({p("100.64.0.1", 3074), p("192.168.0.10", 443)}));
    EXPECT_FALSE(escolher_servidor({}));
}

TEST(TcpPares, TheTableIsReadInAtMostThreeTries) {
    std::vector<uint32_t> tamanhos;
    int falhas = 2;
    auto chamada = [&](uint8_t* buf, uint32_t& size) -> uint32_t {
        // The size query comes with a null buffer. Its code is ignored by the reader, which uses
        // only the size, so it is not recorded as a read.
        if (!buf) {
            size = 100;
            return 122;
        }
        tamanhos.push_back(size);
        if (falhas-- > 0) {
            size = 200 + static_cast<uint32_t>(tamanhos.size());  // the table grew meanwhile
            return 122;
        }
        return 0;
    };
    const auto t = ler_tabela_tcp(chamada);
    ASSERT_TRUE(t);
    // Each size is the last one reported plus 4096: 100 gives 4196, then 201 gives 4297 and 202
    // gives 4298.
    EXPECT_EQ(tamanhos, (std::vector<uint32_t>{4196, 4297, 4298}));
    EXPECT_EQ(t->size(), 4298u);

    tamanhos.clear();
    // One failure per permitted read, so no attempt is left to succeed.
    falhas = 3;
    EXPECT_FALSE(ler_tabela_tcp(chamada));
    EXPECT_EQ(tamanhos.size(), 3u);
}

TEST(TcpPares, TheSystemsTableThroughTheReader) {
    testing::TempMachine machine;
    // The web peer comes first in the table, so a pass shows that the choice moves on to the later
    // 27015 row.
    sim::with_state([](json::Json& s, bool& changed) {
        s["network"]["tcp"] = json::Json::array(
            {{{"state", 5}, {"local", "192.168.0.10:50000"}, {"remote", "203.0.113.7:443"}, {"pid", 4242}},
             {{"state", 5}, {"local", "192.168.0.10:50001"}, {"remote", "203.0.113.8:27015"}, {"pid", 4242}}});
        changed = true;
    });
    auto t = ler_tabela_tcp(netinfo::tcp_table);
    ASSERT_TRUE(t);
    const auto s = escolher_servidor(pares_estabelecidos(*t, 4242));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ip, pares_ip("203.0.113.8"));
    EXPECT_EQ(s->porta, 27015);
    // Three failed reads after the size: no table.
    sim::inject_failure("net.tcptable", 122, "", 4);
    EXPECT_FALSE(ler_tabela_tcp(netinfo::tcp_table));
    // The four injected failures are spent by now, one on the size query and three on the reads,
    // so this call succeeds.
    EXPECT_TRUE(ler_tabela_tcp(netinfo::tcp_table));
}

}  // namespace
}  // namespace zt::quick_tools
