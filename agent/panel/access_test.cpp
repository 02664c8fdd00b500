#include "agent/panel/access.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "platform/processes.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::panel {
namespace {

using json::Json;

constexpr uint16_t kPorta = 47878;

TEST(PainelAcesso, PortLists) {
    const std::pair<const char*, bool> cases[] = {
        {"*", true},          {"47878", true},       {" 47878 ", true},   {"80,443,47878", true},
        {"47000-48000", true}, {"47879-48000", false}, {"80,443", false}, {"RPC", false},
        {"", false},           {"47878-", false},     {"-47878", false},   {"99999", false},
        {"4787a", false},      {"1-65535", true},
    };
    for (const auto& [lista, sim] : cases) EXPECT_EQ(portas_incluem(lista, kPorta), sim) << lista;
}

// The firewall of one current profile, as machine.json holds it.
Json perfil(int tipo, bool ligado = true, bool padrao_entra = false, bool bloqueia_tudo = false) {
    return Json{{"type", tipo}, {"enabled", ligado}, {"defaultInboundAllow", padrao_entra}, {"blockAllInbound", bloqueia_tudo}};
}

Json regra(const std::string& programa, bool permite, int perfis = 2, const char* portas = "*", int protocolo = 6) {
    return Json{{"name", "Zantor"}, {"application", programa}, {"localPorts", portas}, {"protocol", protocolo},
                {"inbound", true},   {"enabled", true},          {"allow", permite},    {"profiles", perfis}};
}

// Each row: the machine's network list and firewall (null: the call fails), and what the panel says.
TEST(PainelAcesso, WhatThePanelSaysOnTheSimulatedMachine) {
    zt::testing::TempMachine m;
    const std::string exe = proc::current_exe_path();
    ASSERT_FALSE(exe.empty());
    const Json casa = Json::array({Json{{"name", "Casa"}, {"category", 1}}});
    const Json publica = Json::array({Json{{"name", "Casa"}, {"category", 0}}});
    // The fixture's route to outside addresses leaves by this adapter: the address the panel shows.
    const Json rota = "{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}";
    const Json outra = "{0B7E1D44-95A2-4E0F-8C3B-61D2F0A9E5C7}";
    auto network = [](const char* nome, int categoria, const Json& adaptador) {
        return Json{{"name", nome}, {"category", categoria}, {"adapters", Json::array({adaptador})}};
    };
    const Json vpn_e_casa = Json::array({network("VPN", 0, outra), network("Casa", 1, rota)});
    const Json vpn_e_wifi_publico = Json::array({network("Empresa", 2, outra), network("Casa", 0, rota)});
    const Json vpn_privada_e_wifi_publico = Json::array({network("VPN", 1, outra), network("Casa", 0, rota)});
    const Json duas_sem_adaptador = Json::array({Json{{"name", "VPN"}, {"category", 1}}, Json{{"name", "Casa"}, {"category", 0}}});
    auto fw = [](int atuais, Json perfis, Json regras) {
        return Json{{"currentProfiles", atuais}, {"profiles", std::move(perfis)}, {"rules", std::move(regras)}};
    };
    const Json permitido = fw(2, Json::array({perfil(2)}), Json::array({regra(exe, true)}));
    struct Case {
        const char* nome;
        Json redes;
        Json firewall;
        Acesso esperado;
    };
    const Case cases[] = {
        {"private, the program allowed", casa, permitido, Acesso::Livre},
        {"private, the port allowed for every program", casa, fw(2, Json::array({perfil(2)}), Json::array({regra("", true, 2, "47000-48000")})), Acesso::Livre},
        {"private, the firewall off", casa, fw(2, Json::array({perfil(2, false)}), Json::array()), Acesso::Livre},
        {"a public VPN beside the private home network", vpn_e_casa, fw(6, Json::array({perfil(2), perfil(4)}), Json::array({regra(exe, true)})), Acesso::Livre},
        // The firewall gives each interface its own network's profile: the public Wi-Fi the
        // panel's address is on keeps the phone out, whatever the VPN beside it allows.
        {"a domain VPN beside a public Wi-Fi", vpn_e_wifi_publico, fw(5, Json::array({perfil(1), perfil(4)}), Json::array({regra(exe, true, 1)})), Acesso::RedePublica},
        {"a private VPN beside a public Wi-Fi", vpn_privada_e_wifi_publico, fw(6, Json::array({perfil(2), perfil(4)}), Json::array({regra(exe, true, 2)})), Acesso::RedePublica},
        {"a private VPN beside a public Wi-Fi that allows it", vpn_privada_e_wifi_publico, fw(6, Json::array({perfil(2), perfil(4)}), Json::array({regra(exe, true, 6)})), Acesso::Livre},
        {"two networks, their adapters unread, one keeps the phone out", duas_sem_adaptador, fw(6, Json::array({perfil(2), perfil(4)}), Json::array({regra(exe, true, 2)})), Acesso::Desconhecido},
        {"two networks, their adapters unread, both let it in", duas_sem_adaptador, fw(6, Json::array({perfil(2), perfil(4)}), Json::array({regra(exe, true, 6)})), Acesso::Livre},
        // A rule as "netsh advfirewall" or an installer writes it names the program through a variable.
        {"private, the program named through %ProgramFiles%", casa, fw(2, Json::array({perfil(2)}), Json::array({regra("%ProgramFiles%\\zantor\\ZANTOR.EXE", true)})), Acesso::Livre},
        {"private, a block rule named through %ProgramFiles%", casa, fw(2, Json::array({perfil(2)}), Json::array({regra(exe, true), regra("%ProgramFiles%\\Zantor\\Zantor.exe", false)})), Acesso::FirewallBloqueia},
        {"private, a rule for another program", casa, fw(2, Json::array({perfil(2)}), Json::array({regra("%ProgramFiles%\\Outro\\Zantor.exe", true)})), Acesso::FirewallBloqueia},
        {"public", publica, fw(4, Json::array({perfil(4)}), Json::array({regra(exe, true, 2)})), Acesso::RedePublica},
        {"public, the firewall unread", publica, nullptr, Acesso::Desconhecido},
        {"public, but the program allowed there too", publica, fw(4, Json::array({perfil(4)}), Json::array({regra(exe, true, 6)})), Acesso::Livre},
        {"private, no rule: blocked by default", casa, fw(2, Json::array({perfil(2)}), Json::array()), Acesso::FirewallBloqueia},
        {"private, Cancelar left a block rule", casa, fw(2, Json::array({perfil(2)}), Json::array({regra(exe, true), regra(exe, false)})), Acesso::FirewallBloqueia},
        {"private, the rule for UDP only", casa, fw(2, Json::array({perfil(2)}), Json::array({regra(exe, true, 2, "*", 17)})), Acesso::FirewallBloqueia},
        {"private, the rule for another port", casa, fw(2, Json::array({perfil(2)}), Json::array({regra(exe, true, 2, "80")})), Acesso::FirewallBloqueia},
        {"private, every inbound blocked", casa, fw(2, Json::array({perfil(2, true, true, true)}), Json::array({regra(exe, true)})), Acesso::FirewallBloqueia},
        {"private, the firewall unread", casa, nullptr, Acesso::Desconhecido},
        {"nothing read", nullptr, nullptr, Acesso::Desconhecido},
        {"networks unread, the firewall allows", nullptr, permitido, Acesso::Livre},
        {"networks unread, the firewall blocks", nullptr, fw(2, Json::array({perfil(2)}), Json::array()), Acesso::FirewallBloqueia},
        {"no network connected, the firewall unread", Json::array(), nullptr, Acesso::Desconhecido},
    };
    for (const Case& c : cases) {
        sim::with_state([&](Json& s, bool& changed) {
            Json& net = s["network"];
            net.erase("networkList");
            net.erase("firewall");
            if (!c.redes.is_null()) net["networkList"] = c.redes;
            if (!c.firewall.is_null()) net["firewall"] = c.firewall;
            changed = true;
        });
        const AcessoPainel a = ler_acesso(kPorta);
        EXPECT_EQ(acesso_chave(a.acesso), acesso_chave(c.esperado)) << c.nome;
        switch (c.esperado) {
            case Acesso::Livre: EXPECT_EQ(a.frase, "") << c.nome; break;
            case Acesso::RedePublica:
                EXPECT_NE(a.frase.find("A rede “Casa” está marcada como Pública"), std::string::npos) << a.frase;
                EXPECT_NE(a.frase.find("escolha Privada"), std::string::npos) << a.frase;
                break;
            case Acesso::FirewallBloqueia:
                EXPECT_NE(a.frase.find("O Firewall do Windows não deixa o celular entrar no painel (porta 47878)"),
                          std::string::npos)
                    << a.frase;
                EXPECT_NE(a.frase.find("Permita o Zantor"), std::string::npos) << a.frase;
                break;
            case Acesso::Desconhecido:
                if (c.redes == duas_sem_adaptador) {
                    EXPECT_NE(a.frase.find("mais de uma rede"), std::string::npos) << a.frase;
                    EXPECT_NE(a.frase.find("A rede “Casa” está marcada como Pública"), std::string::npos) << a.frase;
                    break;
                }
                EXPECT_NE(a.frase.find("Não deu para conferir"), std::string::npos) << a.frase;
                EXPECT_EQ(a.frase.find("Pública") != std::string::npos, c.redes == publica) << a.frase;
                break;
        }
    }
}

TEST(PainelAcesso, AFailedCallReadsAsUnknownNeverAsBlocked) {
    zt::testing::TempMachine m;
    sim::with_state([&](Json& s, bool& changed) {
        s["network"]["networkList"] = Json::array({Json{{"name", "Casa"}, {"category", 1}}});
        s["network"]["firewall"] = Json{{"currentProfiles", 2}, {"profiles", Json::array({perfil(2)})}, {"rules", Json::array()}};
        changed = true;
    });
    ASSERT_EQ(ler_acesso(kPorta).acesso, Acesso::FirewallBloqueia);
    sim::inject_failure("net.firewall", 0x80004001u);  // E_NOTIMPL
    EXPECT_EQ(ler_acesso(kPorta).acesso, Acesso::Desconhecido);
    sim::inject_failure("net.networklist", 0x80004001u, {}, 1);
    EXPECT_EQ(ler_acesso(kPorta).acesso, Acesso::Desconhecido);
}

}  // namespace
}  // namespace zt::panel
