/*
 * Works out whether a phone on the local network can reach the panel's TCP port, and writes the
 * sentence that tells the user which Windows setting to change. ler_acesso collects the networks,
 * the firewall policy, the program path and the panel's interface, and decidir_acesso judges them.
 * For each firewall profile that matters it asks entrada_no_perfil, which filters the rules
 * through regra_vale. A policy that could not be read leads to Acesso::Desconhecido, a note
 * instead of a verdict.
 */
#include "agent/panel/access.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "common/text.h"
#include "common/unicode_lower.h"
#include "platform/env.h"
#include "platform/netinfo.h"
#include "platform/processes.h"

namespace zt::panel {

namespace {

std::string_view aparado(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// The whole text has to be one number: from_chars stops at the first other character, so "80a"
// fails the test on p, while 70000 fits in v but fails the port range.
std::optional<uint32_t> numero_do_texto(std::string_view s) {
    s = aparado(s);
    uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v > 65535) return std::nullopt;
    return v;
}

// Tells only whether a rule concerns this program, port and profile; whether it allows or blocks
// is left to entrada_no_perfil. A rule without an application applies to every program.
bool regra_vale(const firewall::Rule& r, uint32_t perfil, std::string_view programa, uint16_t porta) {
    if (!r.enabled || !r.inbound || (r.profiles & perfil) == 0) return false;
    if (r.protocol != firewall::kProtocolTcp && r.protocol != firewall::kProtocolAny) return false;
    if (!r.application.empty() && !mesmo_programa(r.application, programa)) return false;
    return portas_incluem(r.local_ports, porta);
}

// A category that is neither domain nor private is judged by the public profile.
uint32_t perfil_da_categoria(uint32_t categoria) {
    if (categoria == firewall::kCategoryDomain) return firewall::kProfileDomain;
    if (categoria == firewall::kCategoryPrivate) return firewall::kProfilePrivate;
    return firewall::kProfilePublic;
}

constexpr std::string_view kComoPermitir =
    "Permita o Zantor nas redes privadas: Segurança do Windows > Firewall e proteção de rede > Permitir um "
    "aplicativo pelo firewall > Alterar configurações, e marque o Zantor na coluna Privada (pede administrador)";

std::string frase_publica(const std::string& nome) {
    const std::string subject = nome.empty() ? std::string("A rede deste PC") : fmt::format("A rede “{}”", nome);
    return fmt::format(
        "{} está marcada como Pública, e nela o Windows não deixa o celular chegar ao PC. Se é a rede da sua casa, "
        "marque-a como privada: Configurações > Rede e Internet > Wi-Fi (ou Ethernet) > {}, e em Tipo de perfil de "
        "rede escolha Privada.",
        subject, nome.empty() ? std::string("a rede") : nome);
}

std::string frase_firewall(uint16_t porta) {
    return fmt::format("O Firewall do Windows não deixa o celular entrar no painel (porta {}). {}.", porta, kComoPermitir);
}

constexpr std::string_view kNotaVariasRedes =
    "O PC está em mais de uma rede, e não deu para saber por qual delas o celular chega.";

constexpr std::string_view kNotaDesconhecido =
    "Não deu para conferir a rede e o firewall deste PC. Se o celular não abrir a página, marque a rede como "
    "privada e permita o Zantor no Firewall do Windows.";

}  // namespace

std::string_view acesso_chave(Acesso a) {
    switch (a) {
        case Acesso::Livre: return "livre";
        case Acesso::RedePublica: return "rede-publica";
        case Acesso::FirewallBloqueia: return "firewall";
        case Acesso::Desconhecido: return "desconhecido";
    }
    return "desconhecido";
}

// With "80, 8000-8100" and port 8080, the first item does not match; the second splits at the dash
// and 8000 <= 8080 <= 8100 holds. An item that is neither a number nor a range of numbers matches
// nothing.
bool portas_incluem(std::string_view lista, uint16_t porta) {
    if (aparado(lista) == "*") return true;
    while (!lista.empty()) {
        const size_t virgula = lista.find(',');
        const std::string_view item = lista.substr(0, virgula);
        lista = virgula == std::string_view::npos ? std::string_view() : lista.substr(virgula + 1);
        const size_t traco = item.find('-');
        if (traco == std::string_view::npos) {
            if (auto n = numero_do_texto(item); n && *n == porta) return true;
            continue;
        }
        const auto de = numero_do_texto(item.substr(0, traco));
        const auto ate = numero_do_texto(item.substr(traco + 1));
        if (de && ate && *de <= porta && porta <= *ate) return true;
    }
    return false;
}

Entrada entrada_no_perfil(const firewall::Policy& p, uint32_t perfil, std::string_view programa, uint16_t porta) {
    const firewall::Profile* f = nullptr;
    for (const auto& x : p.profiles)
        if (x.type == perfil) f = &x;
    if (!f) return Entrada::Desconhecida;
    // The order matters: a disabled firewall lets everything in, and block_all_inbound overrides
    // allow rules, so both are settled before the rules are read.
    if (!f->enabled) return Entrada::Entra;
    if (f->block_all_inbound) return Entrada::Barrada;
    bool permitida = false;
    for (const auto& r : p.rules) {
        if (!regra_vale(r, perfil, programa, porta)) continue;
        if (!r.allow) return Entrada::Barrada;  // a block rule wins over any allow rule
        // No early return here, because a block rule may still follow.
        permitida = true;
    }
    return permitida || f->default_inbound_allow ? Entrada::Entra : Entrada::Barrada;
}

// The rule's path may hold environment variables, so it is expanded first; the comparison then
// ignores case, as Windows does for paths.
bool mesmo_programa(std::string_view da_regra, std::string_view programa) {
    return text::to_lower_unicode(env::expand(da_regra)) == text::to_lower_unicode(programa);
}

// Tries the most exact source first: the network of the given interface, then networks that share
// one category, then all networks together. Without a network list it falls back on the current
// firewall profiles.
AcessoPainel decidir_acesso(const OsResult<std::vector<firewall::Network>>& redes,
                            const OsResult<firewall::Policy>& politica, std::string_view programa, uint16_t porta,
                            const std::optional<std::array<uint8_t, 16>>& interface) {
    auto entrada = [&](uint32_t perfil) {
        return politica ? entrada_no_perfil(*politica, perfil, programa, porta) : Entrada::Desconhecida;
    };
    const AcessoPainel livre{Acesso::Livre, {}};
    const AcessoPainel desconhecido{Acesso::Desconhecido, std::string(kNotaDesconhecido)};
    // What one network lets through, said as the user's change.
    auto pela_rede = [&](const firewall::Network& network) -> AcessoPainel {
        const Entrada e = entrada(perfil_da_categoria(network.category));
        if (e == Entrada::Entra) return livre;
        const bool publica = network.category == firewall::kCategoryPublic;
        if (e == Entrada::Barrada)
            return publica ? AcessoPainel{Acesso::RedePublica, frase_publica(network.name)}
                           : AcessoPainel{Acesso::FirewallBloqueia, frase_firewall(porta)};
        // The firewall unread (Wine answers the list with nameless public networks): only a note.
        if (publica) return {Acesso::Desconhecido, std::string(kNotaDesconhecido) + " " + frase_publica(network.name)};
        return desconhecido;
    };
    if (redes && !redes->empty()) {
        // The network of the panel's interface: its profile is the one the phone meets.
        if (interface) {
            // An interface found in no network is not an error; the decision then passes to the
            // categories below.
            for (const auto& n : *redes)
                if (std::find(n.adapters.begin(), n.adapters.end(), *interface) != n.adapters.end()) return pela_rede(n);
        }
        bool uma_categoria = true;
        for (const auto& n : *redes) uma_categoria = uma_categoria && n.category == redes->front().category;
        // Equal categories lead to the same profile and so to the same verdict, whichever network
        // the phone is on.
        if (uma_categoria) return pela_rede(redes->front());
        // A VPN or a second adapter beside the home network, and no telling which one the phone
        // shares: free only when every one lets it in.
        std::optional<AcessoPainel> barrada;
        bool todas = true;
        for (const auto& n : *redes) {
            const AcessoPainel a = pela_rede(n);
            todas = todas && a.acesso == Acesso::Livre;
            if (!barrada && (a.acesso == Acesso::RedePublica || a.acesso == Acesso::FirewallBloqueia)) barrada = a;
        }
        if (todas) return livre;
        // The phone may be on a network that lets it in, so the result stays Desconhecido, yet it
        // carries the advice for the first barred network.
        if (barrada) return {Acesso::Desconhecido, std::string(kNotaVariasRedes) + " " + barrada->frase};
        return desconhecido;
    }
    // The networks unread: what every current profile says, when they agree.
    if (!politica || politica->current_profiles == 0) return desconhecido;
    // Empty until the first current profile is judged. Domain and private both letting in gives
    // livre; one letting in and the other barring gives desconhecido, since nothing tells which
    // profile the phone meets.
    std::optional<Entrada> todas;
    for (uint32_t perfil : {firewall::kProfileDomain, firewall::kProfilePrivate, firewall::kProfilePublic}) {
        if ((politica->current_profiles & perfil) == 0) continue;
        const Entrada e = entrada(perfil);
        if (todas && *todas != e) return desconhecido;
        todas = e;
    }
    if (todas == Entrada::Entra) return livre;
    if (todas == Entrada::Barrada) return {Acesso::FirewallBloqueia, frase_firewall(porta)};
    // Reached when the profiles agree on Desconhecida, or when current_profiles has none of the
    // three bits.
    return desconhecido;
}

// Takes the interface that carries the route to a public address as the panel's own. If any step
// fails the result is none, and decidir_acesso then compares the networks instead.
std::optional<std::array<uint8_t, 16>> interface_do_painel() {
    auto rota = netinfo::best_route(Ipv4{{1, 1, 1, 1}});
    if (!rota) return std::nullopt;
    auto luid = netinfo::interface_luid(rota->interface_index);
    if (!luid) return std::nullopt;
    auto guid = netinfo::interface_guid(*luid);
    if (!guid) return std::nullopt;
    return *guid;
}

// Reads everything anew at each call. Failed network and policy reads are passed on as errors,
// which decidir_acesso handles.
AcessoPainel ler_acesso(uint16_t porta) {
    return decidir_acesso(firewall::connected_networks(), firewall::policy(), proc::current_exe_path(), porta,
                          interface_do_painel());
}

}  // namespace zt::panel
