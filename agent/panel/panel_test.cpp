#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "agent/base/access_code.h"
#include "agent/panel/figures.h"
#include "agent/panel/qr.h"
#include "agent/panel/network.h"
#include "common/json.h"
#include "platform/clock.h"
#include "tests/support/run_shell.h"
#include "tests/support/small_stack.h"

namespace zt::panel {
namespace {

using json::Json;

using testing::run_shell;

net::Peer v4(uint32_t a) { return {4, a, false}; }
uint32_t ip(int a, int b, int c, int d) { return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d); }

TEST(PainelRede, SoParesPrivados) {
    const std::pair<net::Peer, bool> cases[] = {
        {v4(ip(10, 1, 2, 3)), true},       {v4(ip(127, 0, 0, 1)), true},     {v4(ip(127, 9, 9, 9)), true},
        {v4(ip(169, 254, 1, 1)), true},    {v4(ip(172, 16, 0, 1)), true},    {v4(ip(172, 31, 255, 255)), true},
        {v4(ip(172, 32, 0, 1)), false},    {v4(ip(192, 168, 0, 9)), true},   {v4(ip(192, 169, 0, 9)), false},
        {v4(ip(100, 64, 0, 1)), false},    {v4(ip(8, 8, 8, 8)), false},      {v4(ip(11, 0, 0, 1)), false},
        {{6, 0, true}, true},              {{6, 0, false}, false},           {{0, ip(10, 0, 0, 1), false}, false},
    };
    for (const auto& [p, ok] : cases) EXPECT_EQ(peer_permitido(p), ok) << int(p.family) << " " << ipv4_texto(p.ipv4);
    EXPECT_TRUE(endereco_de_casa(ip(192, 168, 1, 20)));
    EXPECT_FALSE(endereco_de_casa(ip(127, 0, 0, 1)));
    EXPECT_FALSE(endereco_de_casa(ip(169, 254, 1, 1)));
    EXPECT_FALSE(endereco_de_casa(ip(203, 0, 113, 5)));
}

TEST(PainelCodigo, Gerado) {
    std::set<std::string> vistos;
    for (int i = 0; i < 200; ++i) {
        auto c = codigo_de_acesso();
        ASSERT_TRUE(c);
        ASSERT_EQ(c->size(), 8u);
        for (char ch : *c) EXPECT_NE(kAlfabetoCodigo.find(ch), std::string_view::npos) << *c;
        vistos.insert(*c);
    }
    EXPECT_EQ(vistos.size(), 200u);
}

TEST(PainelQr, DecodificadoPeloZbarimg) {
    const std::string url = "http://192.168.0.42:47878/?c=ABCDEFGH";
    const std::string svg = painel_qr_svg(url);
    ASSERT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 33 33\" shape-rendering=\"crispEdges\">"
                                "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/><path d=\"M2,2h1v1h-1z"))
        << svg.substr(0, 200);
    EXPECT_TRUE(svg.ends_with("\" fill=\"#0b0c0e\"/></svg>"));
    EXPECT_EQ(svg.find('\n'), std::string::npos);
    const std::string dir = std::filesystem::temp_directory_path() / ("zt-qr-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/qr.svg") << svg;
    auto [conv_out, conv] = run_shell("rsvg-convert -w 330 -h 330 -b white -o " + dir + "/qr.png " + dir + "/qr.svg 2>&1");
    ASSERT_EQ(conv, 0) << conv_out;
    auto [dec, rc] = run_shell("zbarimg --raw -q " + dir + "/qr.png");
    std::filesystem::remove_all(dir);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(dec, url + "\n");
    // 23 bytes take version 2 at level M: 25 modules, viewBox 29.
    EXPECT_NE(painel_qr_svg("http://10.0.0.2/?c=ABCD").find("viewBox=\"0 0 29 29\""), std::string::npos);
    EXPECT_EQ(painel_qr_svg(""), "");
}

TEST(PainelDados, Documento) {
    PainelLeitura l;
    l.cpu = 36.6f;
    l.gpu = 0;
    l.mem_total_gib = 16384.0f / 1024.0f;
    l.mem_usada_gib = (16384.0f - 6553.6f) / 1024.0f;
    l.modo = "competitivo";
    l.turbo = true;
    l.jogo = "Counter-Strike 2";
    l.ping_ms = 23.4;
    l.perda = 0.5;
    l.input_ms = std::numeric_limits<double>::infinity();
    EXPECT_EQ(painel_dados_json(l),
              R"({"cpu":37.0,"fps":null,"fpsDetalhe":"","fpsEstado":"desligado","gpu":0.0,"inputMs":null,"jogo":"Counter-Strike 2",)"
              R"("memTotal":16.0,"memUsada":9.6,"modo":"competitivo","perda":1.0,"pingMs":23.0,"turbo":true})");
}

}  // namespace
}  // namespace zt::panel
