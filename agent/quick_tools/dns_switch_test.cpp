#include "agent/quick_tools/dns_switch.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/json.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/simulated/machine.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_machine.h"

namespace zt::quick_tools {
namespace {

Ipv4 troca_ip(const char* s) { return *parse_ipv4(s); }

constexpr const char* kGuid = "{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}";  // the gaming PC's adapter
constexpr const char* kChave = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}";

TEST(DnsTroca, GuidText) {
    const std::array<uint8_t, 16> b{0x2C, 0x9A, 0x1E, 0x4F, 0x3D, 0x7B, 0x85, 0x4C,
                                    0x9E, 0x61, 0x2A, 0x0D, 0x5B, 0x8C, 0x7F, 0x13};
    EXPECT_EQ(texto_guid(b), kGuid);
    // And back, as a record's key is read (any case); anything else is no GUID.
    EXPECT_EQ(guid_de_texto(kGuid), b);
    EXPECT_EQ(guid_de_texto("{4f1e9a2c-7b3d-4c85-9e61-2a0d5b8c7f13}"), b);
    for (const char* ruim : {"", "{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F1}", "{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F133}",
                             "{4F1E9A2C-7B3D-4C85-9E612A0D5B8C7F13-}", "{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F1G}",
                             "(4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13)", "{4F1E9A2C 7B3D-4C85-9E61-2A0D5B8C7F13}"})
        EXPECT_FALSE(guid_de_texto(ruim)) << ruim;
}

TEST(DnsTroca, WhatANameServerValueRecords) {
    const struct {
        const char* valor;
        std::vector<Ipv4> guardar;
    } cases[] = {
        {"192.168.1.10,192.168.1.11", {troca_ip("192.168.1.10"), troca_ip("192.168.1.11")}},
        {"", {}},
        // What a switch of the program sets (a resolver's first server, then its second): records
        // of it both lost. Any other list of resolvers was the user's own.
        {"1.1.1.1,1.0.0.1", {}},
        {"9.9.9.9 149.112.112.112", {}},
        {"1.0.0.1,1.1.1.1", {troca_ip("1.0.0.1"), troca_ip("1.1.1.1")}},
        {"1.1.1.1 8.8.8.8", {troca_ip("1.1.1.1"), troca_ip("8.8.8.8")}},
        {"9.9.9.9", {troca_ip("9.9.9.9")}},
        {"1.1.1.1,192.168.0.2", {troca_ip("1.1.1.1"), troca_ip("192.168.0.2")}},
        {"10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4,10.0.0.5", {troca_ip("10.0.0.1"), troca_ip("10.0.0.2"), troca_ip("10.0.0.3"), troca_ip("10.0.0.4")}},
        {" 10.0.0.1 ,\t10.0.0.2\t, x, 300.1.1.1,,10.0.0.3", {troca_ip("10.0.0.1"), troca_ip("10.0.0.2"), troca_ip("10.0.0.3")}},
        {"10.0.0.1&calc.exe", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(dns_servidores_a_guardar(c.valor), c.guardar) << c.valor;
}

TEST(DnsTroca, TheCommandLines) {
    EXPECT_EQ(dns_linha_trocar(12, *dns_provedor("google")),
              "/d /c netsh interface ipv4 set dnsservers name=12 source=static address=8.8.8.8 register=primary "
              "validate=no && netsh interface ipv4 add dnsservers name=12 address=8.8.4.4 index=2 validate=no && "
              "ipconfig /flushdns");
    EXPECT_EQ(dns_linha_voltar(7, {}), "/d /c netsh interface ipv4 set dnsservers name=7 source=dhcp && ipconfig /flushdns");
    EXPECT_EQ(dns_linha_voltar(7, {troca_ip("192.168.1.10"), troca_ip("192.168.1.11")}),
              "/d /c netsh interface ipv4 set dnsservers name=7 source=static address=192.168.1.10 register=primary "
              "validate=no && netsh interface ipv4 add dnsservers name=7 address=192.168.1.11 index=2 validate=no && "
              "ipconfig /flushdns");
    const std::string quatro = dns_linha_voltar(3, {troca_ip("10.0.0.1"), troca_ip("10.0.0.2"), troca_ip("10.0.0.3"), troca_ip("10.0.0.4")});
    EXPECT_NE(quatro.find("address=10.0.0.3 index=3 validate=no && netsh interface ipv4 add dnsservers name=3 "
                          "address=10.0.0.4 index=4 validate=no && ipconfig /flushdns"),
              std::string::npos);
}

TEST(DnsAnterior, TheFileIsReadWholeOrNotAtAll) {
    const struct {
        const char* texto;
        size_t entradas;
    } cases[] = {
        {R"({"{A}":["192.168.1.10","192.168.1.11"],"{B}":[]})", 2},
        {"", 0},
        {"[]", 0},
        {R"({"{A}":"192.168.1.10"})", 0},
        {R"({"{A}":["192.168.1.10 && calc"]})", 0},
        {R"({"{A}":["192.168.1.10"],"{B}":[1]})", 0},
        {R"({"{A}":[],"{A}":["10.0.0.1"]})", 0},
        {R"({"{A}":["10.0.0.1"])", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(dns_anterior_de_texto(c.texto).size(), c.entradas) << c.texto;

    // Deep nesting is refused without recursing as deep.
    const std::string fundo = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    size_t n = 1;
    testing::run_on_small_stack([&] { n = dns_anterior_de_texto(fundo).size(); });
    EXPECT_EQ(n, 0u);
}

TEST(DnsAnterior, WrittenCompactInKeyOrderAndDeletedWhenEmpty) {
    testing::TempMachine machine;
    EXPECT_TRUE(dns_anterior_ler().empty());
    ASSERT_TRUE(dns_anterior_gravar({{"{B}", {troca_ip("10.0.0.1")}}, {"{A}", {}}}));
    EXPECT_EQ(*fs::read_file(dns_anterior_caminho()), R"({"{A}":[],"{B}":["10.0.0.1"]})");
    EXPECT_FALSE(fs::exists(dns_anterior_caminho() + ".tmp"));
    EXPECT_EQ(dns_anterior_ler().size(), 2u);
    ASSERT_TRUE(dns_anterior_gravar({}));
    EXPECT_FALSE(fs::exists(dns_anterior_caminho()));
    ASSERT_TRUE(dns_anterior_gravar({}));  // nothing to delete: still fine
}

TEST(DnsAnterior, AFailedWriteKeepsTheFileAndSaysWhy) {
    testing::TempMachine machine;
    ASSERT_TRUE(dns_anterior_gravar({{"{A}", {troca_ip("10.0.0.1")}}}));
    sim::inject_failure("fs.write", 112, "dns_anterior", 1);
    auto r = dns_anterior_gravar({{"{A}", {troca_ip("10.0.0.1")}}, {"{B}", {}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("não deu para guardar o DNS atual: ", 0), 0u) << r.error();
    EXPECT_EQ(dns_anterior_ler().size(), 1u);
}

// --- dns_aplicar on the simulated machine, with its command interpreter ---

class DnsAplicar : public ::testing::Test {
protected:
    testing::TempMachine machine;
    clk::FakeClock clock;
    clk::ScopedClock scoped{clock};

    void nameserver(const std::string& v) {
        ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, kChave, "NameServer", reg::Value::sz(v)));
    }
    std::string nameserver() {
        auto v = reg::get_value(reg::Hive::LocalMachine, kChave, "NameServer");
        return v ? v->as_string().value_or("?") : "?";
    }
    std::vector<std::string> linhas() {
        std::vector<std::string> out;
        const auto s = sim::read_state();
        if (s["network"].contains("commandLines"))
            for (const auto& l : s["network"]["commandLines"]) out.push_back(l.get<std::string>());
        return out;
    }
    std::string arquivo() {
        auto t = fs::read_file(dns_anterior_caminho());
        return t ? *t : "(nenhum)";
    }
    std::string selado() {
        auto v = reg::get_value(reg::Hive::LocalMachine, std::string(kChaveDnsSelado), kGuid);
        return v ? v->as_string().value_or("?") : "(nenhum)";
    }
    std::vector<std::string> texto(const std::vector<Ipv4>& l) {
        std::vector<std::string> out;
        for (const auto& a : l) out.push_back(a.text());
        return out;
    }
    void gravar_registro(const std::string& texto) {
        ASSERT_TRUE(fs::create_dirs(dns_anterior_caminho().substr(0, dns_anterior_caminho().rfind('\\'))));
        ASSERT_TRUE(fs::write_file(dns_anterior_caminho(), texto));
    }
    void selar(const std::string& guid, const std::string& valor) {
        ASSERT_TRUE(reg::create_key(reg::Hive::LocalMachine, kChaveDnsSelado));
        ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, std::string(kChaveDnsSelado), guid, reg::Value::sz(valor)));
    }
    int prompts() { return sim::read_state().value("elevationPrompts", 0); }
};

TEST_F(DnsAplicar, ASwitchRecordsTheStaticServersAndAutoPutsThemBack) {
    sim::set_prompt_policy("accept");
    nameserver("192.168.1.10,192.168.1.11");
    auto r = dns_aplicar("google");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(texto(*r), (std::vector<std::string>{"8.8.8.8", "8.8.4.4"}));
    EXPECT_EQ(arquivo(), R"({"{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}":["192.168.1.10","192.168.1.11"]})");
    // The same elevated command line seals the way back where only administrators write.
    EXPECT_EQ(linhas().back(), "/d /c reg add HKLM\\SOFTWARE\\Zantor\\DnsAnterior /v " + std::string(kGuid) +
                                   " /t REG_SZ /d 192.168.1.10,192.168.1.11 /f /reg:64 && " +
                                   dns_switch_note_command(kGuid, *dns_provedor("google")) + " && " +
                                   dns_linha_trocar(12, *dns_provedor("google")).substr(6));
    EXPECT_EQ(selado(), "192.168.1.10,192.168.1.11");

    // A second switch keeps the first record.
    ASSERT_TRUE(dns_aplicar("quad9"));
    EXPECT_EQ(nameserver(), "9.9.9.9,149.112.112.112");
    EXPECT_EQ(arquivo(), R"({"{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}":["192.168.1.10","192.168.1.11"]})");

    r = dns_aplicar("auto");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(linhas().back(),
              "/d /c netsh interface ipv4 set dnsservers name=12 source=static address=192.168.1.10 register=primary "
              "validate=no && netsh interface ipv4 add dnsservers name=12 address=192.168.1.11 index=2 validate=no && "
              "ipconfig /flushdns && reg delete HKLM\\SOFTWARE\\Zantor\\DnsAnterior /v " + std::string(kGuid) +
                  " /f /reg:64");
    EXPECT_EQ(texto(*r), (std::vector<std::string>{"192.168.1.10", "192.168.1.11"}));
    EXPECT_EQ(arquivo(), "(nenhum)");  // the last record gone: no file
    EXPECT_EQ(selado(), "(nenhum)");
    EXPECT_EQ(sim::read_state()["elevationPrompts"], 3);
}

TEST_F(DnsAplicar, AnAdapterOnDhcpGoesBackToDhcp) {
    sim::set_prompt_policy("accept");
    nameserver("");  // the servers DHCP gives
    ASSERT_TRUE(dns_aplicar("cloudflare"));
    EXPECT_EQ(arquivo(), R"({"{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}":[]})");
    EXPECT_EQ(selado(), "dhcp");
    auto r = dns_aplicar("auto");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(linhas().back(), "/d /c netsh interface ipv4 set dnsservers name=12 source=dhcp && ipconfig /flushdns && "
                               "reg delete HKLM\\SOFTWARE\\Zantor\\DnsAnterior /v " + std::string(kGuid) + " /f /reg:64");
    EXPECT_EQ(texto(*r), (std::vector<std::string>{"192.168.0.1"}));  // the router again, from DHCP
    EXPECT_EQ(nameserver(), "");
}

// A card on exactly what a switch of the program sets (a switch whose records were both lost) is
// recorded as none, the automatic servers, but not sealed: what came before them is not known.
// Resolvers the user set by hand otherwise (one alone, two of different resolvers) are the user's
// own, recorded and sealed, and put back by "auto".
TEST_F(DnsAplicar, OnlyWhatASwitchSetsIsRecordedAsNone) {
    const struct {
        const char* antes;
        const char* arquivo;
        const char* selo;
        const char* depois;  // NameServer after "auto"
    } casos[] = {
        {"1.1.1.1,1.0.0.1", R"({"{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}":[]})", "(nenhum)", ""},
        {"1.1.1.1 8.8.8.8", R"({"{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}":["1.1.1.1","8.8.8.8"]})", "1.1.1.1,8.8.8.8",
         "1.1.1.1,8.8.8.8"},
        {"9.9.9.9", R"({"{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}":["9.9.9.9"]})", "9.9.9.9", "9.9.9.9"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.antes);
        testing::TempMachine maquina;
        sim::set_prompt_policy("accept");
        nameserver(c.antes);
        ASSERT_TRUE(dns_aplicar("google"));
        EXPECT_EQ(arquivo(), c.arquivo);
        EXPECT_EQ(selado(), c.selo);
        EXPECT_EQ(linhas().back().find("reg add HKLM\\SOFTWARE\\Zantor\\DnsAnterior ") != std::string::npos,
                  std::string(c.selo) != "(nenhum)");
        EXPECT_EQ(nameserver(), "8.8.8.8,8.8.4.4");
        auto r = dns_aplicar("auto");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(nameserver(), c.depois);
        EXPECT_EQ(arquivo(), "(nenhum)");
        EXPECT_EQ(selado(), "(nenhum)");
    }
}

TEST_F(DnsAplicar, AutoWithoutARecordRunsDhcpAndWritesNoFile) {
    sim::set_prompt_policy("accept");
    ASSERT_TRUE(dns_aplicar("auto"));
    EXPECT_EQ(linhas().back(), "/d /c netsh interface ipv4 set dnsservers name=12 source=dhcp && ipconfig /flushdns");
    EXPECT_EQ(arquivo(), "(nenhum)");
}

TEST_F(DnsAplicar, UnknownIdsAndAMissingAdapter) {
    for (const char* id : {"Google", "", "auto ", "8.8.8.8"}) {
        auto r = dns_aplicar(id);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "DNS desconhecido") << id;
    }
    EXPECT_TRUE(linhas().empty());
    EXPECT_EQ(arquivo(), "(nenhum)");
    // The adapter is looked for before the id.
    for (const char* falha : {"net.route", "net.luid", "net.guid"}) {
        sim::inject_failure(falha, 1168, "", 1);
        auto r = dns_aplicar("Google");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "não consegui identificar a placa de rede conectada à internet") << falha;
    }
}

// A switch that did not happen leaves no way back: the record written for it goes again.
TEST_F(DnsAplicar, ADeclinedPromptChangesNothingAndLeavesNoRecord) {
    sim::set_prompt_policy("decline");
    nameserver("192.168.1.10");
    auto r = dns_aplicar("adguard");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "permissão negada no aviso do Windows");
    EXPECT_EQ(nameserver(), "192.168.1.10");
    EXPECT_EQ(arquivo(), "(nenhum)");
    EXPECT_EQ(selado(), "(nenhum)");
    EXPECT_TRUE(linhas().empty());
}

TEST_F(DnsAplicar, ARefusalAndAHangOfTheCommandLine) {
    sim::set_prompt_policy("accept");
    sim::with_state([](json::Json& s, bool& c) {
        s["network"]["netsh"] = {{"exitCode", 5}};
        c = true;
    });
    auto r = dns_aplicar("opendns");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "o Windows recusou a troca do DNS (código 5)");
    sim::with_state([](json::Json& s, bool& c) {
        s["network"]["netsh"] = {{"hang", true}};
        c = true;
    });
    const auto antes = clk::mono();
    r = dns_aplicar("opendns");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "o Windows demorou demais para trocar o DNS");
    EXPECT_EQ(clk::mono() - antes, std::chrono::milliseconds(30000));
    // A failed "auto" keeps the record.
    r = dns_aplicar("auto");
    ASSERT_FALSE(r);
    EXPECT_NE(arquivo(), "(nenhum)");
}

TEST_F(DnsAplicar, AFailedRecordWriteChangesNothing) {
    sim::set_prompt_policy("accept");
    sim::inject_failure("fs.write", 112, "dns_anterior", 1);
    auto r = dns_aplicar("controld");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("não deu para guardar o DNS atual: ", 0), 0u);
    EXPECT_TRUE(linhas().empty());
    EXPECT_EQ(sim::read_state().value("elevationPrompts", 0), 0);
}

TEST_F(DnsAplicar, ARecordFileNamingOtherAddressesNeverReachesTheCommandLine) {
    sim::set_prompt_policy("accept");
    ASSERT_TRUE(fs::create_dirs(dns_anterior_caminho().substr(0, dns_anterior_caminho().rfind('\\'))));
    ASSERT_TRUE(fs::write_file(dns_anterior_caminho(),
                               R"({"{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}":["1.2.3.4 & calc.exe"]})"));
    ASSERT_TRUE(dns_aplicar("auto"));
    EXPECT_EQ(linhas().back(), "/d /c netsh interface ipv4 set dnsservers name=12 source=dhcp && ipconfig /flushdns");
}

// Another program of the user rewrites the record between the switch and "auto": the way back
// the user approves puts back what the sealed copy holds, never the record's addresses.
TEST_F(DnsAplicar, AnEditedRecordNeverReachesTheElevatedCommandLine) {
    sim::set_prompt_policy("accept");
    nameserver("192.168.1.10");
    ASSERT_TRUE(dns_aplicar("google"));
    ASSERT_TRUE(fs::write_file(dns_anterior_caminho(), R"({"{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}":["6.6.6.6"]})"));
    auto r = dns_aplicar("auto");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(nameserver(), "192.168.1.10");
    EXPECT_EQ(texto(*r), std::vector<std::string>{"192.168.1.10"});
    for (const auto& l : linhas()) EXPECT_EQ(l.find("6.6.6.6"), std::string::npos) << l;
}

// A record with no sealed copy that names other servers than the card's own (planted by another
// program, or kept from before the seal) does not stand for a switch: the switch records and seals
// the servers Windows holds, and "auto" puts those back, never the record's addresses.
TEST_F(DnsAplicar, ARecordWithoutASealIsReplacedByTheServersWindowsHolds) {
    sim::set_prompt_policy("accept");
    nameserver("192.168.1.10");
    gravar_registro(R"({"{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}":["6.6.6.6"]})");
    ASSERT_TRUE(dns_aplicar("google"));
    EXPECT_EQ(linhas().back(), "/d /c " + dns_comando_selar(kGuid, {troca_ip("192.168.1.10")}) + " && " +
                                   dns_switch_note_command(kGuid, *dns_provedor("google")) + " && " +
                                   dns_linha_trocar(12, *dns_provedor("google")).substr(6));
    EXPECT_EQ(selado(), "192.168.1.10");
    EXPECT_EQ(arquivo(), R"({"{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}":["192.168.1.10"]})");
    ASSERT_TRUE(dns_aplicar("auto"));
    EXPECT_EQ(nameserver(), "192.168.1.10");
    EXPECT_EQ(arquivo(), "(nenhum)");
    for (const auto& l : linhas()) EXPECT_EQ(l.find("6.6.6.6"), std::string::npos) << l;
}

// The sealed copy is the way back, whatever becomes of the user's record: deleted, cut short or
// damaged, the servers from before come back and only then is the copy deleted. Without a copy
// that reads, "auto" gives the automatic servers and deletes nothing it did not put back; the
// record's servers go back only as the user confirms them (dns_repor).
TEST_F(DnsAplicar, TheSealIsTheWayBackWhateverTheRecordSays) {
    const std::string pihole = "192.168.1.10,192.168.1.11";
    const std::string guid = kGuid;
    const std::string esquecer = " && reg delete HKLM\\SOFTWARE\\Zantor\\DnsAnterior /v " + guid + " /f /reg:64";
    const std::string voltar_pihole = dns_linha_voltar(12, {troca_ip("192.168.1.10"), troca_ip("192.168.1.11")});
    const std::string voltar_dhcp = dns_linha_voltar(12, {});
    enum class Selo { Intacto, Faltando, Estragado };
    const struct {
        const char* nome;
        std::optional<std::string> registro;  // the file's new text; none: deleted
        Selo selo;
        std::string linha;                    // the way back's command line
        std::string depois;                   // NameServer after it
        std::string selo_depois;
        const char* volta_json;               // dns_medir's "voltar" before it
        bool registro_fica;                   // the record file as it was after it
    } casos[] = {
        {"registro apagado", std::nullopt, Selo::Intacto, voltar_pihole + esquecer, pihole, "(nenhum)",
         R"({"selo":"lido","selado":["192.168.1.10","192.168.1.11"],"registro":null})", false},
        {"registro cortado", std::string(R"({"{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}":["192.168.1.10","192.)"),
         Selo::Intacto, voltar_pihole + esquecer, pihole, "(nenhum)",
         R"({"selo":"lido","selado":["192.168.1.10","192.168.1.11"],"registro":null})", true},
        {"registro estragado", std::string(R"({"{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}":"192.168.1.10"})"),
         Selo::Intacto, voltar_pihole + esquecer, pihole, "(nenhum)",
         R"({"selo":"lido","selado":["192.168.1.10","192.168.1.11"],"registro":null})", true},
        {"registro de outros endereços", std::string(R"({"{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}":[]})"),
         Selo::Intacto, voltar_pihole + esquecer, pihole, "(nenhum)",
         R"({"selo":"lido","selado":["192.168.1.10","192.168.1.11"],"registro":[]})", false},
        // Without a copy that reads, the record's servers are not back: the record stays.
        {"selo faltando", std::string(R"({"{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}":["192.168.1.10","192.168.1.11"]})"),
         Selo::Faltando, voltar_dhcp, "", "(nenhum)",
         R"({"selo":"ausente","selado":null,"registro":["192.168.1.10","192.168.1.11"]})", true},
        {"selo estragado", std::string(R"({"{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}":["192.168.1.10","192.168.1.11"]})"),
         Selo::Estragado, voltar_dhcp, "", "192.168.1.10;192.168.1.11",
         R"({"selo":"ilegivel","selado":null,"registro":["192.168.1.10","192.168.1.11"]})", true},
        {"selo faltando e registro apagado", std::nullopt, Selo::Faltando, voltar_dhcp, "", "(nenhum)", nullptr, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        testing::TempMachine maquina;
        sim::set_prompt_policy("accept");
        nameserver(pihole);
        ASSERT_TRUE(dns_aplicar("google"));
        ASSERT_EQ(selado(), pihole);
        if (c.registro) {
            ASSERT_TRUE(fs::write_file(dns_anterior_caminho(), *c.registro));
        } else {
            ASSERT_TRUE(fs::remove_file(dns_anterior_caminho()));
        }
        if (c.selo == Selo::Faltando) {
            ASSERT_TRUE(reg::delete_value(reg::Hive::LocalMachine, kChaveDnsSelado, kGuid));
        }
        if (c.selo == Selo::Estragado) {
            ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, std::string(kChaveDnsSelado), kGuid,
                                       reg::Value::sz(c.selo_depois)));
        }

        DnsMedirSondas medir = dns_medir_sondas_do_sistema();
        medir.latencia = [](Ipv4) { return std::optional<double>(); };
        const DnsMedicao antes = dns_medir(medir);
        EXPECT_EQ(antes.pode_voltar, c.volta_json != nullptr);
        if (c.volta_json) {
            EXPECT_EQ(json::dump(dns_volta_json(antes.volta->volta)), c.volta_json);
        }

        auto r = dns_aplicar("auto");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(linhas().back(), c.linha);
        EXPECT_EQ(nameserver(), c.depois);
        EXPECT_EQ(selado(), c.selo_depois);
        EXPECT_EQ(arquivo(), c.registro_fica ? *c.registro : std::string("(nenhum)"));
        EXPECT_EQ(sim::read_state()["elevationPrompts"], 2);
    }
}

// The record's servers, shown to the user as not vouched for, go back as the user confirms them:
// exactly the list the record or a sealed copy that reads holds, never an address that cannot be a
// DNS server. Anything else is refused before any prompt, and the machine stays as it was.
TEST_F(DnsAplicar, DnsReporTakesOnlyTheListTheRecordOrTheSealHolds) {
    const auto arquivo_com = [](const char* lista) {
        return std::string(R"({"{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}":)") + lista + "}";
    };
    struct Estado {
        const char* nome;
        std::optional<std::string> registro;
        std::optional<std::string> selo;
    };
    const Estado registro{"registro", arquivo_com(R"(["192.168.0.53","192.168.0.54"])"), std::nullopt};
    const Estado selo{"selo", std::nullopt, "192.168.0.53,192.168.0.54"};
    const Estado ambos{"ambos", arquivo_com(R"(["10.0.0.53"])"), "192.168.0.53,192.168.0.54"};
    const Estado nenhum{"nenhum", std::nullopt, std::nullopt};
    const Estado ilegivel{"selo ilegível", arquivo_com(R"(["192.168.0.53","192.168.0.54"])"), "192.168.0.53;192.168.0.54"};
    // A DNS proxy on the PC itself, set by hand before the first switch.
    const Estado loopback{"registro com loopback", arquivo_com(R"(["127.0.0.1"])"), std::nullopt};
    // Records another program wrote: addresses no DNS server has.
    const Estado impossivel{"registro multicast", arquivo_com(R"(["224.0.0.1"])"), std::nullopt};
    const Estado repetido{"registro repetido", arquivo_com(R"(["192.168.0.53","192.168.0.53"])"), std::nullopt};

    const std::vector<std::string> pihole{"192.168.0.53", "192.168.0.54"};
    const struct {
        const Estado& estado;
        std::vector<std::string> lista;
        bool aceito;
        bool apaga_selo;     // the sealed copy goes with its servers
        bool registro_fica;  // a copy that reads holds other servers
    } casos[] = {
        {registro, pihole, true, false, false},
        {registro, {"192.168.0.54", "192.168.0.53"}, false, false, false},
        {registro, {"192.168.0.53"}, false, false, false},
        {registro, {"6.6.6.6"}, false, false, false},
        {selo, pihole, true, true, false},
        {selo, {"6.6.6.6"}, false, false, false},
        {ambos, pihole, true, true, false},
        {ambos, {"10.0.0.53"}, true, false, true},
        {ambos, {"10.0.0.53", "192.168.0.53"}, false, false, false},
        {ilegivel, pihole, true, false, false},
        {ilegivel, {"6.6.6.6"}, false, false, false},
        {nenhum, pihole, false, false, false},
        {nenhum, {"6.6.6.6"}, false, false, false},
        {nenhum, {"0.0.0.0"}, false, false, false},
        {nenhum, {"255.255.255.255"}, false, false, false},
        {nenhum, {"224.0.0.1"}, false, false, false},
        {nenhum, {"127.0.0.1"}, false, false, false},
        {nenhum, {}, false, false, false},
        {nenhum, {"192.168.0.53 & calc"}, false, false, false},
        {loopback, {"127.0.0.1"}, true, false, false},
        {impossivel, {"224.0.0.1"}, false, false, false},
        {repetido, {"192.168.0.53", "192.168.0.53"}, false, false, false},
        {repetido, {"192.168.0.53"}, false, false, false},
        {registro, {"192.168.0.53", "192.168.0.54", "192.168.0.55", "192.168.0.56", "192.168.0.57"}, false, false, false},
    };
    for (const auto& c : casos) {
        std::string lista_texto;
        for (const auto& t : c.lista) lista_texto += (lista_texto.empty() ? "" : ",") + t;
        SCOPED_TRACE(std::string(c.estado.nome) + ": " + lista_texto);
        testing::TempMachine maquina;
        sim::set_prompt_policy("accept");
        nameserver("1.1.1.1,1.0.0.1");  // switched to Cloudflare
        if (c.estado.registro) gravar_registro(*c.estado.registro);
        if (c.estado.selo) selar(kGuid, *c.estado.selo);
        const std::string arquivo_antes = arquivo(), selo_antes = selado();

        auto r = dns_repor(c.lista);
        if (!c.aceito) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "servidores de DNS inválidos");
            EXPECT_TRUE(linhas().empty());
            EXPECT_EQ(prompts(), 0);
            EXPECT_EQ(nameserver(), "1.1.1.1,1.0.0.1");
            EXPECT_EQ(arquivo(), arquivo_antes);
            EXPECT_EQ(selado(), selo_antes);
            // Servers that cannot go on the card, but that the record names: the user can still
            // let them go.
            if (&c.estado == &impossivel || &c.estado == &repetido) {
                const bool do_registro = c.lista.size() == (&c.estado == &impossivel ? 1u : 2u);
                EXPECT_EQ(static_cast<bool>(dns_esquecer(c.lista)), do_registro);
                EXPECT_EQ(arquivo(), do_registro ? "(nenhum)" : arquivo_antes);
            }
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        std::vector<Ipv4> ips;
        for (const auto& t : c.lista) ips.push_back(troca_ip(t.c_str()));
        EXPECT_EQ(linhas().back(), dns_linha_voltar(12, ips) + (c.apaga_selo ? " && " + dns_comando_esquecer(kGuid) : ""));
        EXPECT_EQ(nameserver(), lista_texto);
        EXPECT_EQ(texto(*r), c.lista);
        EXPECT_EQ(selado(), c.apaga_selo ? "(nenhum)" : selo_antes);
        EXPECT_EQ(arquivo(), c.registro_fica ? arquivo_antes : "(nenhum)");
        EXPECT_EQ(prompts(), 1);
    }
}

// "Voltar ao automático" without a sealed copy that reads gives the automatic servers and keeps
// the record: after a restart its servers are still offered, and go back with the user's "Sim", or
// are let go with the user's "no".
TEST_F(DnsAplicar, AutoWithoutASealKeepsTheRecordUntilItsServersAreBackOrLetGo) {
    const std::string com_pihole = R"({"{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}":["192.168.0.53"]})";
    for (const bool repor : {true, false}) {
        SCOPED_TRACE(repor ? "Pôr de volta" : "não era esse");
        testing::TempMachine maquina;
        sim::set_prompt_policy("accept");
        nameserver("192.168.0.53");  // a Pi-hole set by hand
        ASSERT_TRUE(dns_aplicar("cloudflare"));
        ASSERT_EQ(selado(), "192.168.0.53");
        ASSERT_TRUE(reg::delete_value(reg::Hive::LocalMachine, kChaveDnsSelado, kGuid));

        auto r = dns_aplicar("auto");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(linhas().back(), dns_linha_voltar(12, {}));
        EXPECT_EQ(nameserver(), "");
        EXPECT_EQ(texto(*r), std::vector<std::string>{"192.168.0.1"});
        EXPECT_EQ(arquivo(), com_pihole);
        // Nor does a second "auto" let it go.
        ASSERT_TRUE(dns_aplicar("auto"));
        EXPECT_EQ(arquivo(), com_pihole);

        // The program starts again: it knows only what the machine holds.
        DnsMedirSondas medir = dns_medir_sondas_do_sistema();
        medir.latencia = [](Ipv4) { return std::optional<double>(); };
        const DnsMedicao m = dns_medir(medir);
        EXPECT_TRUE(m.pode_voltar);
        EXPECT_EQ(json::dump(dns_placa_json(*m.volta)),
                  R"({"selo":"ausente","selado":null,"registro":["192.168.0.53"],)"
                  R"("placa":{"nome":"Ethernet","internet":true,"estaticos":[],"daTroca":false,"pelaMetade":false}})");
        const int antes = prompts();
        const size_t linhas_antes = linhas().size();
        // Only the servers the record names.
        EXPECT_EQ(dns_esquecer({"192.168.0.54"}).error(), "servidores de DNS inválidos");
        EXPECT_EQ(dns_repor({"192.168.0.54"}).error(), "servidores de DNS inválidos");
        EXPECT_EQ(arquivo(), com_pihole);
        if (repor) {
            r = dns_repor({"192.168.0.53"});
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(linhas().back(), dns_linha_voltar(12, {troca_ip("192.168.0.53")}));
            EXPECT_EQ(nameserver(), "192.168.0.53");
            EXPECT_EQ(texto(*r), std::vector<std::string>{"192.168.0.53"});
            EXPECT_EQ(prompts(), antes + 1);
        } else {
            ASSERT_TRUE(dns_esquecer({"192.168.0.53"}));
            EXPECT_EQ(nameserver(), "");
            EXPECT_EQ(linhas().size(), linhas_antes);
            EXPECT_EQ(prompts(), antes);
        }
        EXPECT_EQ(arquivo(), "(nenhum)");
        EXPECT_EQ(selado(), "(nenhum)");
        EXPECT_FALSE(dns_medir(medir).pode_voltar);
    }
}

// The Wi-Fi switched, then the traffic moves to an Ethernet card whose DNS the user set by hand:
// the way back goes to the Wi-Fi, and the Ethernet card is never changed.
TEST_F(DnsAplicar, TheWayBackBelongsToTheCardThatWasSwitched) {
    const std::string wifi = "{7D2B8E16-3F5A-49C0-A8D4-6E1B2C9F0A57}";
    const std::string chave_wifi = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + wifi;
    const std::string esquecer_wifi = " && " + dns_comando_esquecer(wifi);
    enum class Volta { Auto, AutoSemSelo, Repor };
    const struct {
        const char* nome;
        std::string wifi_antes;  // the Wi-Fi's NameServer before the switch
        Volta volta;
        std::string linha;       // the way back's command line
        std::string wifi_depois;
    } casos[] = {
        {"Wi-Fi no automático", "", Volta::Auto, dns_linha_voltar(18, {}) + esquecer_wifi, ""},
        {"Wi-Fi com Pi-hole", "192.168.15.53", Volta::Auto, dns_linha_voltar(18, {troca_ip("192.168.15.53")}) + esquecer_wifi,
         "192.168.15.53"},
        {"Wi-Fi com Pi-hole, selo perdido, automático", "192.168.15.53", Volta::AutoSemSelo, dns_linha_voltar(18, {}), ""},
        {"Wi-Fi com Pi-hole, selo perdido, Pôr de volta", "192.168.15.53", Volta::Repor,
         dns_linha_voltar(18, {troca_ip("192.168.15.53")}), "192.168.15.53"},
    };
    const auto ler = [](const std::string& chave) {
        auto v = reg::get_value(reg::Hive::LocalMachine, chave, "NameServer");
        return v ? v->as_string().value_or("?") : "?";
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        testing::TempMachine maquina;
        sim::set_prompt_policy("accept");
        // The Wi-Fi first in the machine's list and carrying the traffic.
        sim::with_state([&](json::Json& s, bool& mudou) {
            auto& adaptadores = s["network"]["adapters"];
            adaptadores.insert(adaptadores.begin(), json::Json{{"index", 18}, {"luid", 19984723346456576ULL}, {"guid", wifi},
                                                               {"type", 71}, {"alias", "Wi-Fi"}, {"nextHop", "192.168.15.1"},
                                                               {"dhcpDns", json::Json::array({"192.168.15.1"})}});
            s["network"]["route"] = 18;
            mudou = true;
        });
        ASSERT_TRUE(reg::create_key(reg::Hive::LocalMachine, chave_wifi));
        ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, chave_wifi, "NameServer", reg::Value::sz(c.wifi_antes)));
        nameserver("");
        ASSERT_TRUE(dns_aplicar("cloudflare"));
        ASSERT_EQ(linhas().back().find("name=18 "), linhas().back().find("name="));
        ASSERT_EQ(ler(chave_wifi), "1.1.1.1,1.0.0.1");

        // The traffic moves to the Ethernet card, on a server the user set by hand.
        nameserver("10.0.0.53");
        sim::with_state([](json::Json& s, bool& mudou) {
            s["network"]["route"] = 12;
            mudou = true;
        });
        if (c.volta != Volta::Auto) {
            ASSERT_TRUE(reg::delete_value(reg::Hive::LocalMachine, kChaveDnsSelado, wifi));
        }

        DnsMedirSondas medir = dns_medir_sondas_do_sistema();
        medir.latencia = [](Ipv4) { return std::optional<double>(); };
        const DnsMedicao m = dns_medir(medir);
        ASSERT_TRUE(m.volta);
        EXPECT_TRUE(m.pode_voltar);
        EXPECT_EQ(m.volta->guid, wifi);
        EXPECT_EQ(m.volta->indice, 18u);
        EXPECT_FALSE(m.volta->da_internet);
        EXPECT_EQ(m.volta->nome, "Wi-Fi");
        // Cloudflare reads "atual": it is first in the PC's list, from the Wi-Fi.
        for (const auto& l : m.linhas) EXPECT_EQ(l.atual, l.provedor->id == "cloudflare") << l.provedor->id;

        const int antes = prompts();
        auto r = c.volta == Volta::Repor ? dns_repor({"192.168.15.53"}) : dns_aplicar("auto");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(linhas().back(), c.linha);
        EXPECT_EQ(prompts(), antes + 1);
        EXPECT_EQ(ler(chave_wifi), c.wifi_depois);
        EXPECT_EQ(nameserver(), "10.0.0.53");
        EXPECT_EQ(selado(), "(nenhum)");
        if (c.volta == Volta::AutoSemSelo) {
            // The Pi-hole not back: still named, for the Wi-Fi.
            EXPECT_EQ(arquivo(), R"({"{7D2B8E16-3F5A-49C0-A8D4-6E1B2C9F0A57}":["192.168.15.53"]})");
            EXPECT_EQ(dns_medir(medir).volta->guid, wifi);
            ASSERT_TRUE(dns_esquecer({"192.168.15.53"}));
        }
        EXPECT_EQ(arquivo(), "(nenhum)");

        // Nothing switched is left: the Ethernet card's own server is not the program's to undo.
        const size_t n = linhas().size();
        const DnsMedicao depois = dns_medir(medir);
        EXPECT_FALSE(depois.pode_voltar);
        EXPECT_TRUE(depois.volta->da_internet);
        r = dns_aplicar("auto");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "o Zantor não trocou o DNS desta placa de rede: os servidores dela ficam como estão");
        EXPECT_EQ(linhas().size(), n);
        EXPECT_EQ(nameserver(), "10.0.0.53");
        EXPECT_EQ(dns_repor({"10.0.0.53"}).error(), "servidores de DNS inválidos");
        EXPECT_EQ(linhas().size(), n);
    }
}

// With no card switched, "Voltar ao automático" still gives the automatic servers to a card on
// what a switch of the program sets (a switch whose records are both lost) or already on them;
// resolvers the user set in another way are the user's.
TEST_F(DnsAplicar, AutoOnACardNeverSwitchedOnlyFromWhatASwitchSets) {
    sim::set_prompt_policy("accept");
    nameserver("1.1.1.1,1.0.0.1");
    ASSERT_TRUE(dns_aplicar("auto"));
    EXPECT_EQ(linhas().back(), dns_linha_voltar(12, {}));
    EXPECT_EQ(nameserver(), "");
    for (const char* proprio : {"1.1.1.1,192.168.0.53", "1.1.1.1 8.8.8.8", "9.9.9.9"}) {
        nameserver(proprio);
        auto r = dns_aplicar("auto");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "o Zantor não trocou o DNS desta placa de rede: os servidores dela ficam como estão");
        EXPECT_EQ(nameserver(), proprio);
    }
    EXPECT_EQ(prompts(), 1);
}

// The way back belongs to a switch that happened, and holds what the user set last: journeys of
// the DNS card, each ending in what the card then offers and what "Voltar ao automático" does to
// the machine. A card whose servers Zantor did not set is never changed, and no server the user
// set is lost.
TEST_F(DnsAplicar, EveryJourneyKeepsTheUsersServersAndNeverChangesACardZantorDidNotSet) {
    const std::string pihole = "192.168.0.53";
    const std::string com_pihole = R"({"{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}":["192.168.0.53"]})";
    const auto medir = [] {
        DnsMedirSondas m = dns_medir_sondas_do_sistema();
        m.latencia = [](Ipv4) { return std::optional<double>(); };
        return dns_medir(m);
    };
    const auto aceitar = [] { sim::set_prompt_policy("accept"); };
    const auto sem_selo = [] { ASSERT_TRUE(reg::delete_value(reg::Hive::LocalMachine, kChaveDnsSelado, kGuid)); };
    // netsh refusing with the card as it was (the seal's "reg add" before it runs).
    const auto netsh_recusa = [](bool recusa) {
        sim::with_state([recusa](json::Json& st, bool& c) {
            if (recusa) st["network"]["netsh"] = {{"exitCode", 5}};
            else st["network"].erase("netsh");
            c = true;
        });
    };
    struct Jornada {
        const char* nome;
        std::function<void()> caminho;  // from the Pi-hole set by hand
        bool pode_voltar;                // what the card offers after it
        bool volta_aceita;               // "Voltar ao automático" runs
        std::string depois;              // the card's servers after "Voltar ao automático"
    };
    const std::vector<Jornada> jornadas = {
        {"o aviso recusado na primeira troca",
         [&] {
             sim::set_prompt_policy("decline");
             ASSERT_FALSE(dns_aplicar("cloudflare"));
             aceitar();
         },
         false, false, pihole},
        {"um registro igual aos servidores da placa, sem cópia selada (uma troca que não aconteceu)",
         [&] { gravar_registro(com_pihole); }, false, false, pihole},
        {"o Windows recusou a troca, com a placa como estava",
         [&] {
             netsh_recusa(true);
             ASSERT_FALSE(dns_aplicar("cloudflare"));
             ASSERT_EQ(arquivo(), "(nenhum)");
             netsh_recusa(false);
         },
         false, false, pihole},
        {"a recusa, depois uma troca que acontece",
         [&] {
             netsh_recusa(true);
             ASSERT_FALSE(dns_aplicar("cloudflare"));
             netsh_recusa(false);
             ASSERT_TRUE(dns_aplicar("google"));
         },
         true, true, pihole},
        {"o registro mantido sem cópia selada, um servidor novo à mão",
         [&] {
             ASSERT_TRUE(dns_aplicar("cloudflare"));
             sem_selo();
             ASSERT_TRUE(dns_aplicar("auto"));
             ASSERT_EQ(arquivo(), com_pihole);
             nameserver("9.9.9.9");
         },
         false, false, "9.9.9.9"},
        {"o registro mantido sem cópia selada, um servidor novo à mão, uma troca",
         [&] {
             ASSERT_TRUE(dns_aplicar("cloudflare"));
             sem_selo();
             ASSERT_TRUE(dns_aplicar("auto"));
             nameserver("9.9.9.9");
             ASSERT_TRUE(dns_aplicar("cloudflare"));
             EXPECT_EQ(selado(), "9.9.9.9");
             EXPECT_EQ(arquivo(), R"({"{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}":["9.9.9.9"]})");
         },
         true, true, "9.9.9.9"},
        {"a cópia selada intacta, um servidor novo à mão, uma troca",
         [&] {
             ASSERT_TRUE(dns_aplicar("cloudflare"));
             nameserver("9.9.9.9");
             ASSERT_FALSE(medir().pode_voltar);
             ASSERT_TRUE(dns_aplicar("google"));
             EXPECT_EQ(selado(), "9.9.9.9");
         },
         true, true, "9.9.9.9"},
        {"o DNS automático escolhido à mão depois da troca, e outra troca",
         [&] {
             ASSERT_TRUE(dns_aplicar("cloudflare"));
             nameserver("");
             ASSERT_TRUE(dns_aplicar("google"));
             EXPECT_EQ(selado(), "dhcp");
         },
         true, true, ""},
        {"a volta selada cortada entre a linha de comando e a remoção do registro",
         [&] {
             ASSERT_TRUE(dns_aplicar("cloudflare"));
             const std::string registro = arquivo();
             ASSERT_TRUE(dns_aplicar("auto"));
             ASSERT_EQ(nameserver(), pihole);
             gravar_registro(registro);  // the end came before the record went
         },
         false, false, pihole},
        {"\"Pôr de volta\" cortado entre a linha de comando e a remoção do registro",
         [&] {
             ASSERT_TRUE(dns_aplicar("cloudflare"));
             sem_selo();
             ASSERT_TRUE(dns_aplicar("auto"));
             ASSERT_TRUE(dns_repor({pihole}));
             ASSERT_EQ(nameserver(), pihole);
             gravar_registro(com_pihole);
         },
         false, false, pihole},
    };
    for (const auto& j : jornadas) {
        SCOPED_TRACE(j.nome);
        testing::TempMachine maquina;
        aceitar();
        nameserver(pihole);
        j.caminho();
        if (HasFatalFailure()) return;

        const DnsMedicao m = medir();
        EXPECT_EQ(m.pode_voltar, j.pode_voltar) << json::dump(dns_placa_json(*m.volta));
        if (!j.pode_voltar) {
            // Nothing that no longer stands for a switch is kept.
            EXPECT_EQ(arquivo(), "(nenhum)");
        }
        const std::string antes = nameserver();
        const size_t n = linhas().size();
        auto r = dns_aplicar("auto");
        EXPECT_EQ(static_cast<bool>(r), j.volta_aceita) << (r ? "" : r.error());
        if (!j.volta_aceita) {
            EXPECT_EQ(r.error(), "o Zantor não trocou o DNS desta placa de rede: os servidores dela ficam como estão");
            EXPECT_EQ(linhas().size(), n);
            EXPECT_EQ(nameserver(), antes);
        }
        EXPECT_EQ(nameserver(), j.depois);
        EXPECT_EQ(arquivo(), "(nenhum)");
        EXPECT_FALSE(medir().pode_voltar);
    }
}

// A switch or a way back cut at each of its commands (the command interpreter stops at the first
// that fails, as "&&" does), on a card on the automatic servers or on servers of the user's own,
// alone or beside another card: the user's servers stay on the card or are offered back, the
// words say what the card holds, and neither "Voltar ao automático" nor a second switch loses them.
TEST_F(DnsAplicar, ASwitchOrAWayBackCutAtAnyCommandKeepsTheUsersServers) {
    const std::string wifi = "{7D2B8E16-3F5A-49C0-A8D4-6E1B2C9F0A57}";
    const std::string wifi_key = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + wifi;
    const std::vector<std::string> servers_before = {"", "192.168.0.53", "192.168.0.53,192.168.0.54"};
    // What the card holds after the cut: its servers from before the line, the first servers of
    // what the line sets alone, or all of them.
    enum class Holds { Before, FirstOnly, Target };
    const struct Cut {
        const char* name;
        bool on_way_back;        // the way back is cut (after a whole switch), else the switch
        const char* call;  // the command that fails: its program
        const char* part;   // and a piece of its text
        Holds holds;
        bool record;        // "dns_anterior.json" names the user's servers after it
        bool seal;            // the sealed copy holds them
        bool offers_way_back;     // dns_medir offers the way back
    } cuts[] = {
        {"a troca, no selo", false, "cmd.reg", "DnsAnterior", Holds::Before, false, false, false},
        {"a troca, na nota do par", false, "cmd.reg", "DnsTroca", Holds::Before, false, true, false},
        {"a troca, no set", false, "cmd.netsh", "set dnsservers", Holds::Before, false, true, false},
        {"a troca, no add", false, "cmd.netsh", "add dnsservers", Holds::FirstOnly, true, true, true},
        {"a troca, no flushdns", false, "cmd.ipconfig", "", Holds::Target, true, true, true},
        {"a volta, no set", true, "cmd.netsh", "set dnsservers", Holds::Before, true, true, true},
        {"a volta, no add", true, "cmd.netsh", "add dnsservers", Holds::FirstOnly, true, true, true},
        {"a volta, no flushdns", true, "cmd.ipconfig", "", Holds::Target, false, true, false},
        {"a volta, na remoção do selo", true, "cmd.reg", "delete", Holds::Target, false, true, false},
    };
    const auto read_servers = [](const std::string& key) {
        auto v = reg::get_value(reg::Hive::LocalMachine, key, "NameServer");
        return v ? v->as_string().value_or("?") : "?";
    };
    const auto route_to = [](uint32_t index) {
        sim::with_state([index](json::Json& st, bool& changed) {
            st["network"]["route"] = index;
            changed = true;
        });
    };
    const auto measure = [] {
        DnsMedirSondas m = dns_medir_sondas_do_sistema();
        m.latencia = [](Ipv4) { return std::optional<double>(); };
        return dns_medir(m);
    };
    const std::string google_pair = "8.8.8.8,8.8.4.4";
    for (const bool two_cards : {false, true}) {
        // The card switched: the Wi-Fi beside an Ethernet card on a server the user set by hand, or
        // the only one. One machine for every journey, set again before each.
        testing::TempMachine machine_of_layout;
        sim::set_prompt_policy("accept");
        if (two_cards) {
            sim::with_state([&](json::Json& st, bool& changed) {
                auto& adapters = st["network"]["adapters"];
                adapters.insert(adapters.begin(),
                                   json::Json{{"index", 18}, {"luid", 19984723346456576ULL}, {"guid", wifi}, {"type", 71},
                                              {"alias", "Wi-Fi"}, {"nextHop", "192.168.15.1"},
                                              {"dhcpDns", json::Json::array({"192.168.15.1"})}});
                changed = true;
            });
            ASSERT_TRUE(reg::create_key(reg::Hive::LocalMachine, wifi_key));
        }
        const std::string guid = two_cards ? wifi : kGuid;
        const std::string key = two_cards ? wifi_key : kChave;
        const auto card_seal = [&] {
            auto v = reg::get_value(reg::Hive::LocalMachine, std::string(kChaveDnsSelado), guid);
            return v ? v->as_string().value_or("?") : "(nenhum)";
        };
        for (const auto& before : servers_before) {
            const std::vector<Ipv4> users_servers = dns_servidores_do_valor(before);
            const std::string users_seal = before.empty() ? "dhcp" : before;
            const std::string users_record = R"({")" + guid + R"(":[)" +
                                              [&] {
                                                  std::string ips;
                                                  for (const auto& a : users_servers) ips += (ips.empty() ? "\"" : ",\"") + a.text() + "\"";
                                                  return ips;
                                              }() +
                                              "]}";
            for (const auto& c : cuts) {
                if (c.holds == Holds::FirstOnly && c.on_way_back && users_servers.size() < 2) continue;  // one command to put them back
                for (const bool second_switch_first : {false, true}) {
                    SCOPED_TRACE(std::string(c.name) + " | placa: \"" + before + "\"" + (two_cards ? " | duas placas" : "") +
                                 (second_switch_first ? " | outra troca logo depois" : " | Voltar ao automático"));
                    // Nothing of an earlier journey left: no record, no sealed copy, no note.
                    (void)fs::remove_file(dns_anterior_caminho());
                    for (const auto zantor_key : {kChaveDnsSelado, kSwitchNoteKey})
                        (void)reg::delete_value(reg::Hive::LocalMachine, std::string(zantor_key), guid);
                    route_to(two_cards ? 18 : 12);
                    if (two_cards) nameserver("10.0.0.53");
                    ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, key, "NameServer", reg::Value::sz(before)));

                    // The cut.
                    if (c.on_way_back) {
                        ASSERT_TRUE(dns_aplicar("google"));
                        if (two_cards) route_to(12);  // the traffic moved on: the way back is still the Wi-Fi's
                    }
                    sim::inject_failure(c.call, 1, c.part, 1);
                    const std::string before_line = read_servers(key);
                    auto r = dns_aplicar(c.on_way_back ? "auto" : "google");
                    sim::clear_failures();
                    const std::string target = c.on_way_back ? before : google_pair;
                    const std::string holds = c.holds == Holds::Before ? before_line
                                             : c.holds == Holds::Target ? target
                                                                   : target.substr(0, target.find(','));
                    EXPECT_EQ(read_servers(key), holds);
                    if (c.holds == Holds::Target) {
                        ASSERT_TRUE(r) << r.error();
                    } else if (c.holds == Holds::Before) {
                        ASSERT_FALSE(r);
                        EXPECT_EQ(r.error(), "o Windows recusou a troca do DNS (código 1)");
                    } else if (!c.on_way_back) {
                        ASSERT_FALSE(r);
                        EXPECT_EQ(r.error(), "o Windows parou a troca do DNS no meio (código 1): a placa de rede ficou só "
                                             "com 8.8.8.8, o primeiro dos dois servidores do Google");
                    } else {
                        ASSERT_FALSE(r);
                        EXPECT_EQ(r.error(), std::string("o Windows parou a volta do DNS no meio (código 1): ") +
                                                 (two_cards ? "a placa de rede “Wi-Fi”" : "a placa de rede") +
                                                 " ficou só com 192.168.0.53, sem 192.168.0.54");
                    }
                    EXPECT_EQ(arquivo(), c.record ? users_record : "(nenhum)");
                    EXPECT_EQ(card_seal(), c.seal ? users_seal : "(nenhum)");
                    if (two_cards) {
                        EXPECT_EQ(nameserver(), "10.0.0.53");
                    }

                    // What the card offers now, the traffic gone to the other card.
                    if (two_cards) route_to(12);
                    const DnsMedicao m = measure();
                    ASSERT_TRUE(m.volta);
                    EXPECT_EQ(m.pode_voltar, c.offers_way_back) << json::dump(dns_placa_json(*m.volta));
                    if (c.offers_way_back) {
                        EXPECT_EQ(m.volta->guid, guid);
                        EXPECT_EQ(m.volta->volta.selo == DnsVolta::Selo::Lido ? m.volta->volta.selado : std::vector<Ipv4>{}, users_servers);
                        EXPECT_EQ(json::dump(dns_placa_json(*m.volta)["placa"]["pelaMetade"]), c.holds == Holds::FirstOnly ? "true" : "false");
                    }

                    const auto go_back = [&] {
                        const bool route_card_automatic = !two_cards && before.empty();  // the route's card on the automatic servers
                        auto v = dns_aplicar("auto");
                        if (m.pode_voltar || route_card_automatic) {
                            ASSERT_TRUE(v) << v.error();
                        } else {
                            ASSERT_FALSE(v);
                            EXPECT_EQ(v.error(), "o Zantor não trocou o DNS desta placa de rede: os servidores dela ficam como estão");
                        }
                        EXPECT_EQ(read_servers(key), before);
                        EXPECT_EQ(arquivo(), "(nenhum)");
                    };
                    const auto second_switch = [&] {
                        if (two_cards) route_to(18);
                        ASSERT_TRUE(dns_aplicar("quad9"));
                        EXPECT_EQ(read_servers(key), "9.9.9.9,149.112.112.112");
                        EXPECT_EQ(arquivo(), users_record);
                        EXPECT_EQ(card_seal(), users_seal);
                        if (two_cards) route_to(12);
                        auto v = dns_aplicar("auto");
                        ASSERT_TRUE(v) << v.error();
                        EXPECT_EQ(read_servers(key), before);
                        EXPECT_EQ(arquivo(), "(nenhum)");
                        EXPECT_EQ(card_seal(), "(nenhum)");
                    };
                    if (second_switch_first) {
                        second_switch();
                    } else {
                        go_back();
                        if (HasFatalFailure()) return;
                        second_switch();
                    }
                    if (HasFatalFailure()) return;
                    if (two_cards) {
                        EXPECT_EQ(nameserver(), "10.0.0.53");
                    }
                    EXPECT_FALSE(measure().pode_voltar);
                }
            }
        }
    }
}

// A card with the first server alone of what a change of the program sets reads as that change
// cut short only where the program knows it began it: the pair its last switch noted, under a
// sealed copy, or the first servers of the way back's own list.
TEST(DnsTroca, WhatReadsAsAChangeCutShort) {
    const auto ips = [](std::initializer_list<const char*> t) {
        std::vector<Ipv4> out;
        for (const char* a : t) out.push_back(troca_ip(a));
        return out;
    };
    const auto way_back = [](std::optional<std::vector<Ipv4>> sealed, std::optional<std::vector<Ipv4>> record,
                          std::vector<Ipv4> noted) {
        DnsVolta v;
        if (sealed) {
            v.selo = DnsVolta::Selo::Lido;
            v.selado = std::move(*sealed);
        }
        v.registro = std::move(record);
        v.noted_pair = std::move(noted);
        return v;
    };
    const auto quad9_pair = ips({"9.9.9.9", "149.112.112.112"});
    const auto pihole_pair = ips({"192.168.0.53", "192.168.0.54"});
    const struct {
        const char* name;
        std::vector<Ipv4> servers;
        DnsVolta v;
        bool cut_short;
    } cases[] = {
        {"a troca para o Quad9 cortada", ips({"9.9.9.9"}), way_back(pihole_pair, pihole_pair, quad9_pair), true},
        {"o Quad9 posto à mão depois de trocar para o Cloudflare", ips({"9.9.9.9"}),
         way_back(pihole_pair, pihole_pair, ips({"1.1.1.1", "1.0.0.1"})), false},
        {"sem a nota do par", ips({"9.9.9.9"}), way_back(pihole_pair, pihole_pair, {}), false},
        {"sem cópia selada, só o registro", ips({"9.9.9.9"}), way_back(std::nullopt, pihole_pair, quad9_pair), false},
        {"o segundo do par sozinho", ips({"149.112.112.112"}), way_back(pihole_pair, pihole_pair, quad9_pair), false},
        {"a volta cortada", ips({"192.168.0.53"}), way_back(pihole_pair, pihole_pair, quad9_pair), true},
        {"a volta sem cópia selada cortada", ips({"192.168.0.53"}), way_back(std::nullopt, pihole_pair, {}), true},
        {"a volta inteira", pihole_pair, way_back(pihole_pair, pihole_pair, quad9_pair), false},
        {"o segundo servidor de antes sozinho", ips({"192.168.0.54"}), way_back(pihole_pair, pihole_pair, quad9_pair), false},
        {"o servidor de antes, que era só o primeiro do Quad9", ips({"9.9.9.9"}),
         way_back(ips({"9.9.9.9"}), ips({"9.9.9.9"}), quad9_pair), false},
        {"o DNS automático", {}, way_back(std::vector<Ipv4>{}, std::vector<Ipv4>{}, quad9_pair), false},
        {"nada trocado", ips({"9.9.9.9"}), way_back(std::nullopt, std::nullopt, quad9_pair), false},
    };
    for (const auto& c : cases) EXPECT_EQ(dns_cut_short(c.servers, c.v), c.cut_short) << c.name;

    EXPECT_EQ(dns_switch_note_command("{A}", *dns_provedor("quad9")),
              "reg add HKLM\\SOFTWARE\\Zantor\\DnsTroca /v {A} /t REG_SZ /d 9.9.9.9,149.112.112.112 /f /reg:64");
    EXPECT_EQ(dns_switch_note_from_text("9.9.9.9,149.112.112.112"), quad9_pair);
    for (const char* other : {"149.112.112.112,9.9.9.9", "9.9.9.9", "9.9.9.9,8.8.4.4", "dhcp", "", "9.9.9.9,149.112.112.112,"})
        EXPECT_TRUE(dns_switch_note_from_text(other).empty()) << other;
}

TEST(DnsTroca, TheSealedCopyReadsOnlyAsWritten) {
    const struct {
        const char* texto;
        std::optional<std::vector<Ipv4>> lido;
    } cases[] = {
        {"dhcp", std::vector<Ipv4>{}},
        {"10.0.0.1", std::vector<Ipv4>{troca_ip("10.0.0.1")}},
        {"10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4", std::vector<Ipv4>{troca_ip("10.0.0.1"), troca_ip("10.0.0.2"), troca_ip("10.0.0.3"), troca_ip("10.0.0.4")}},
        {"10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4,10.0.0.5", std::nullopt},
        {"", std::nullopt},
        {"10.0.0.1,", std::nullopt},
        {"10.0.0.1 & calc", std::nullopt},
        {"DHCP", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dns_selado_de_texto(c.texto), c.lido) << c.texto;
    EXPECT_EQ(dns_comando_selar("{A}", {}), "reg add HKLM\\SOFTWARE\\Zantor\\DnsAnterior /v {A} /t REG_SZ /d dhcp /f /reg:64");
}

}  // namespace
}  // namespace zt::quick_tools
