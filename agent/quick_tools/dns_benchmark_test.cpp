#include "agent/quick_tools/dns_benchmark.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "agent/quick_tools/dns_switch.h"
#include "common/json.h"
#include "platform/dns.h"
#include "platform/registry.h"
#include "platform/simulated/machine.h"
#include "tests/support/net_peers.h"
#include "tests/support/temp_machine.h"

namespace zt::quick_tools {
namespace {

Ipv4 ip(const char* s) { return *parse_ipv4(s); }

void mapear_udp(const char* endereco, uint16_t porta) {
    sim::with_state([&](json::Json& s, bool& changed) {
        s["network"]["peers"][endereco]["udp"]["53"] = porta;
        changed = true;
    });
}

TEST(DnsConsulta, TheQueryBytes) {
    const std::string q = dns_pergunta(0xBEEF);
    const std::string esperado("\xBE\xEF\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                               "\x03" "www" "\x06" "google" "\x03" "com" "\x00\x00\x01\x00\x01",
                               32);
    EXPECT_EQ(q, esperado);
}

TEST(DnsConsulta, OnlyAResponseToOurIdAndQuestionCounts) {
    const std::string q = dns_pergunta(0x1234);
    std::string resposta = q;
    resposta[2] = static_cast<char>(0x81);
    resposta[3] = static_cast<char>(0x85);  // REFUSED: a refusal still answers
    EXPECT_TRUE(dns_resposta_confere(resposta, q));
    std::string maiusculas = resposta;
    maiusculas[13] = 'W';
    EXPECT_TRUE(dns_resposta_confere(maiusculas, q));

    std::string outro_id = resposta;
    outro_id[1] = 0x35;
    std::string pergunta = q;  // not a response
    std::string outra_questao = resposta;
    outra_questao[14] = 'x';
    std::string sem_questao = resposta.substr(0, 12);
    sem_questao[5] = 0;
    EXPECT_FALSE(dns_resposta_confere(outro_id, q));
    EXPECT_FALSE(dns_resposta_confere(pergunta, q));
    EXPECT_FALSE(dns_resposta_confere(outra_questao, q));
    EXPECT_FALSE(dns_resposta_confere(sem_questao, q));
    EXPECT_FALSE(dns_resposta_confere(resposta.substr(0, 11), q));
    EXPECT_FALSE(dns_resposta_confere(resposta.substr(0, 20), q));
}

TEST(DnsLatencia, TheFigureOfTheAnswers) {
    const struct {
        std::vector<double> respostas;
        std::optional<double> figura;
    } cases[] = {
        {{11, 15}, 13.0},           {{15}, std::nullopt},         {{}, std::nullopt},
        {{30, 10, 12}, 11.0},       {{10, 12, 14, 30}, 13.0},
    };
    for (const auto& c : cases) EXPECT_EQ(dns_figura(c.respostas), c.figura);

    // The first query warms up and does not count.
    std::vector<std::optional<double>> roteiro{1000.0, 11.0, std::nullopt, 15.0, std::nullopt};
    size_t i = 0;
    int chamadas = 0;
    EXPECT_EQ(dns_latencia(ip("9.9.9.9"), [&](Ipv4) {
                  ++chamadas;
                  return roteiro[i++];
              }),
              13.0);
    EXPECT_EQ(chamadas, 5);
}

TEST(DnsParametros, TheServerListOfTheMachine) {
    testing::TempMachine machine("hybrid-intel");
    // The static servers of the hybrid machine's adapter.
    EXPECT_EQ(dns_servidores_atuais(), (std::vector<Ipv4>{ip("192.168.1.10"), ip("192.168.1.11")}));
    testing::TempMachine outra("gaming-pc");
    EXPECT_EQ(dns_servidores_atuais(), (std::vector<Ipv4>{ip("192.168.0.1")}));
    sim::inject_failure("dns.params", 232, "", 1);
    EXPECT_TRUE(dns_servidores_atuais().empty());
}

// A FIXED_INFO record with entries at the given offsets, linked in order.
std::vector<uint8_t> registro(const std::vector<std::pair<uint32_t, std::string>>& entradas, size_t tamanho) {
    std::vector<uint8_t> b(tamanho, 0);
    for (size_t i = 0; i < entradas.size(); ++i) {
        const auto& [at, texto] = entradas[i];
        std::memcpy(b.data() + at + dns::kIpAddrStringAddress, texto.data(), std::min<size_t>(texto.size(), 16));
        if (i + 1 < entradas.size()) {
            const uintptr_t p = reinterpret_cast<uintptr_t>(b.data()) + entradas[i + 1].first;
            std::memcpy(b.data() + at + dns::kIpAddrStringNext, &p, sizeof p);
        }
    }
    return b;
}

TEST(DnsParametros, EntriesOutsideTheBufferEndTheWalk) {
    const uint32_t f = dns::kFixedInfoDnsServerList;
    // Latin-1 and overlong texts are skipped, not the entries after them.
    auto b = registro({{f, "8.8.8.8"}, {600, "1.1.1\xe9"}, {648, "9.9.9.9999999999"}, {696, "1.0.0.1"}}, 744);
    EXPECT_EQ(dns_lista_de_parametros(b.data(), b.size()), (std::vector<Ipv4>{ip("8.8.8.8"), ip("1.0.0.1")}));
    // An entry that would end past the buffer is not read.
    b = registro({{f, "8.8.8.8"}, {600, "1.1.1.1"}}, 640);
    EXPECT_EQ(dns_lista_de_parametros(b.data(), b.size()), (std::vector<Ipv4>{ip("8.8.8.8")}));
    // A pointer before the buffer, and one at itself: at most eight entries.
    b = registro({{f, "8.8.8.8"}}, 600);
    uintptr_t antes = reinterpret_cast<uintptr_t>(b.data()) - 48;
    std::memcpy(b.data() + f, &antes, sizeof antes);
    EXPECT_EQ(dns_lista_de_parametros(b.data(), b.size()).size(), 1u);
    uintptr_t si = reinterpret_cast<uintptr_t>(b.data()) + f;
    std::memcpy(b.data() + f, &si, sizeof si);
    EXPECT_EQ(dns_lista_de_parametros(b.data(), b.size()).size(), 8u);
    // A record too short for its own list.
    EXPECT_TRUE(dns_lista_de_parametros(b.data(), 300).empty());
}

DnsMedirSondas sondas(std::vector<Ipv4> atuais, std::map<Ipv4, std::optional<double>> figuras) {
    DnsMedirSondas s;
    s.servidores_atuais = [atuais] { return atuais; };
    s.latencia = [figuras](Ipv4 a) -> std::optional<double> {
        auto it = figuras.find(a);
        return it == figuras.end() ? std::nullopt : it->second;
    };
    s.volta = [] { return std::optional<DnsPlaca>(); };
    return s;
}

TEST(DnsMedir, MeasuredLinesFirstByTimeTheOthersInTableOrder) {
    const auto m = dns_medir(sondas({ip("8.8.8.8"), ip("192.168.0.1")},
                                    {{ip("8.8.8.8"), 20.0}, {ip("9.9.9.9"), 12.0}, {ip("76.76.2.0"), 20.0}}));
    std::vector<std::string> ordem;
    for (const auto& l : m.linhas) ordem.emplace_back(l.provedor->id);
    EXPECT_EQ(ordem, (std::vector<std::string>{"quad9", "google", "controld", "cloudflare", "opendns", "adguard"}));
    EXPECT_EQ(m.atual_ms, 20.0);
    EXPECT_EQ(m.atual_cada_ms, (std::vector<std::optional<double>>{20.0, std::nullopt}));
    EXPECT_EQ(json::dump(dns_medicao_json(m)),
              R"({"atual":["8.8.8.8","192.168.0.1"],"atualMs":20.0,"linhas":[)"
              R"({"id":"quad9","nome":"Quad9","ips":["9.9.9.9","149.112.112.112"],"ms":12.0,"atual":false},)"
              R"({"id":"google","nome":"Google","ips":["8.8.8.8","8.8.4.4"],"ms":20.0,"atual":true},)"
              R"({"id":"controld","nome":"Control D","ips":["76.76.2.0","76.76.10.0"],"ms":20.0,"atual":false},)"
              R"({"id":"cloudflare","nome":"Cloudflare","ips":["1.1.1.1","1.0.0.1"],"ms":null,"atual":false},)"
              R"({"id":"opendns","nome":"OpenDNS","ips":["208.67.222.222","208.67.220.220"],"ms":null,"atual":false},)"
              R"({"id":"adguard","nome":"AdGuard","ips":["94.140.14.14","94.140.15.15"],"ms":null,"atual":false}],)"
              R"("podeVoltar":false,"atualCadaMs":[20.0,null],"voltar":null})");
}

// After a switch the page tells a DNS that leaves the PC offline from one whose first server is
// dead but whose second answers (Windows asks the next): every current server is measured.
TEST(DnsMedir, EveryCurrentServerIsMeasured) {
    const auto m = dns_medir(sondas({ip("9.9.9.9"), ip("149.112.112.112")},
                                    {{ip("149.112.112.112"), 31.0}, {ip("8.8.8.8"), 9.0}}));
    EXPECT_EQ(m.atual_ms, std::nullopt);
    EXPECT_EQ(m.atual_cada_ms, (std::vector<std::optional<double>>{std::nullopt, 31.0}));
    EXPECT_EQ(dns_medicao_json(m)["atualCadaMs"], json::Json::parse("[null,31.0]"));
}

TEST(DnsMedir, ASecondaryAddressMarksNoRowAndNoServerGivesNull) {
    auto m = dns_medir(sondas({ip("8.8.4.4")}, {{ip("8.8.4.4"), 3.0}}));
    for (const auto& l : m.linhas) EXPECT_FALSE(l.atual);
    EXPECT_EQ(m.atual_ms, 3.0);
    m = dns_medir(sondas({}, {{ip("1.1.1.1"), 3.0}}));
    const auto j = dns_medicao_json(m);
    EXPECT_EQ(j["atual"], json::Json::array());
    EXPECT_TRUE(j["atualMs"].is_null());
}

TEST(DnsMedir, PodeVoltarWhenTheCardOfTheWayBackHasARecordOrASealThatReads) {
    testing::TempMachine machine;
    const std::string guid = "{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}";
    // The card as a switch leaves it: on a resolver of the table.
    const std::string chave = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + guid;
    ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, chave, "NameServer", reg::Value::sz("1.1.1.1,1.0.0.1")));
    auto s = sondas({}, {});
    DnsTrocaSondas troca = dns_troca_sondas_do_sistema();
    std::optional<std::string> selo;
    troca.selado = [&](std::string_view) { return selo; };
    s.volta = [&] { return std::optional<DnsPlaca>(dns_placa_da_volta({12, guid}, troca, dns_anterior_ler())); };
    EXPECT_FALSE(dns_medir(s).pode_voltar);
    ASSERT_TRUE(dns_anterior_gravar({{guid, {}}}));  // an empty record counts
    EXPECT_TRUE(dns_medir(s).pode_voltar);
    // So does a sealed copy that reads, without a record; one that does not read does not.
    ASSERT_TRUE(dns_anterior_gravar({}));
    selo = "dhcp";
    EXPECT_TRUE(dns_medir(s).pode_voltar);
    selo = "192.168.1.10 & calc";
    EXPECT_FALSE(dns_medir(s).pode_voltar);
    // The card named as Windows names it, whether it carries the traffic, and its own servers.
    EXPECT_EQ(json::dump(dns_medicao_json(dns_medir(s))["voltar"]),
              R"({"selo":"ilegivel","selado":null,"registro":null,)"
              R"("placa":{"nome":"Ethernet","internet":true,"estaticos":["1.1.1.1","1.0.0.1"],"daTroca":true,"pelaMetade":false}})");
    // A card on servers the program did not set has no way back, whatever its copies say.
    selo = "dhcp";
    ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, chave, "NameServer", reg::Value::sz("192.168.0.53")));
    EXPECT_FALSE(dns_medir(s).pode_voltar);
    ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, chave, "NameServer", reg::Value::sz("1.1.1.1,1.0.0.1")));
    selo.reset();
    ASSERT_TRUE(dns_anterior_gravar({{guid, {}}}));
    s.volta = [] { return std::optional<DnsPlaca>(); };  // no default route
    EXPECT_FALSE(dns_medir(s).pode_voltar);
    // The machine's own adapter, through the route and its identifiers.
    EXPECT_TRUE(dns_medir(dns_medir_sondas_do_sistema()).pode_voltar);
}

// --- against real resolvers on loopback ---

TEST(DnsReal, DnspythonReadsTheQueryWeSend) {
    if (!testing::dnspython_available()) GTEST_SKIP() << "python3-dnspython ausente";
    testing::TempMachine machine;
    testing::DnsPythonPeer peer("normal");
    mapear_udp("9.9.9.9", peer.port());
    ASSERT_TRUE(dns_consulta(ip("9.9.9.9")));
    const auto log = peer.log();
    ASSERT_EQ(log.size(), 1u);
    // "<id> <name> <type> <class> <rd>"
    EXPECT_NE(log[0].find(" www.google.com. 1 1 1"), std::string::npos) << log[0];
}

TEST(DnsReal, TheQueryIdComesFromTheRandomSource) {
    if (!testing::dnspython_available()) GTEST_SKIP() << "python3-dnspython ausente";
    testing::TempMachine machine;
    testing::DnsPythonPeer peer("normal");
    mapear_udp("9.9.9.9", peer.port());
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(dns_consulta(ip("9.9.9.9")));
    std::set<std::string> ids;
    for (const auto& l : peer.log()) ids.insert(l.substr(0, l.find(' ')));
    EXPECT_GE(ids.size(), 7u);  // eight random 16-bit ids: a repeat is rare, two are not credible
}

TEST(DnsReal, AnswersWithAnotherIdOrQuestionAreIgnoredARefusalCounts) {
    if (!testing::dnspython_available()) GTEST_SKIP() << "python3-dnspython ausente";
    testing::TempMachine machine;
    for (const char* modo : {"id-errado", "pergunta-errada", "recusa"}) {
        testing::DnsPythonPeer peer(modo);
        mapear_udp("9.9.9.9", peer.port());
        const auto ms = dns_consulta(ip("9.9.9.9"));
        ASSERT_TRUE(ms) << modo;
        if (std::string(modo) != "recusa") {
            EXPECT_GE(*ms, 40.0) << modo;  // the right answer came 50 ms later
        }
    }
}

// Real resolvers measured at once: the quick one and the one that holds each answer 40 ms get
// their figures (the held one's at least its 40 ms, whatever the machine's load), the silent and
// the unreachable ones none. Which of two real resolvers answered faster is a race that a busy
// machine may turn; the order of the figures is what the table follows (the order of given
// figures: DnsMedir.MeasuredLinesFirstByTimeTheOthersInTableOrder).
TEST(DnsReal, DnsMedirRanksTheFastResolverFirst) {
    if (!testing::dnsmasq_available() || !testing::dnspython_available()) GTEST_SKIP() << "dnsmasq ou dnspython ausente";
    testing::TempMachine machine;
    testing::Dnsmasq rapido;
    testing::Dnsmasq calado;
    testing::DnsPythonPeer lento("lento:40");
    mapear_udp("1.1.1.1", calado.port());
    mapear_udp("8.8.8.8", lento.port());
    mapear_udp("9.9.9.9", rapido.port());
    mapear_udp("192.168.0.1", rapido.port());  // the machine's current server: the router
    calado.pause();
    const DnsMedicao m = dns_medir();
    calado.resume();
    ASSERT_EQ(m.linhas.size(), 6u);
    const DnsLinha* quad9 = nullptr;
    const DnsLinha* google = nullptr;
    for (const auto& l : m.linhas) {
        if (l.provedor->id == "quad9") quad9 = &l;
        if (l.provedor->id == "google") google = &l;
    }
    ASSERT_TRUE(quad9 && quad9->ms);
    ASSERT_TRUE(google && google->ms);
    EXPECT_GE(*google->ms, 40.0);
    // The two measured lines first, the quicker figure first.
    EXPECT_TRUE(m.linhas[0].ms && m.linhas[1].ms);
    EXPECT_LE(*m.linhas[0].ms, *m.linhas[1].ms);
    EXPECT_EQ(m.linhas[0].provedor->id, *quad9->ms <= *google->ms ? "quad9" : "google");
    // The silent one and the unreachable ones have no figure, in table order.
    EXPECT_EQ(m.linhas[2].provedor->id, "cloudflare");
    EXPECT_FALSE(m.linhas[2].ms);
    EXPECT_EQ(m.linhas[5].provedor->id, "controld");
    EXPECT_EQ(m.atual, (std::vector<Ipv4>{ip("192.168.0.1")}));
    EXPECT_TRUE(m.atual_ms);
    EXPECT_FALSE(m.pode_voltar);
}

}  // namespace
}  // namespace zt::quick_tools
