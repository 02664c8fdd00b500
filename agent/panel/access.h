// Whether a phone on the local network can reach the panel: the category of the connected
// networks and the Windows Firewall's inbound policy for this program and port, read before the
// code is shown, and the Portuguese sentence that says what the user must change.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/firewall.h"

namespace zt::panel {

enum class Acesso {
    Livre,             // a private network, the firewall lets the port in
    RedePublica,       // the network is marked public and its profile keeps the phone out
    FirewallBloqueia,  // the firewall does not let the port in
    Desconhecido,      // the network or the firewall could not be read
};

struct AcessoPainel {
    Acesso acesso = Acesso::Desconhecido;
    std::string frase;  // empty for Livre
};

// The key the page reads: "livre", "rede-publica", "firewall", "desconhecido".
std::string_view acesso_chave(Acesso a);

// Whether a rule's port list ("*", "47878", "80,443,5000-5010"; keywords match nothing) holds port.
bool portas_incluem(std::string_view lista, uint16_t porta);

// Whether a rule's program is programa: its path with its %variables% expanded (a rule may name
// "%ProgramFiles%\Zantor\Zantor.exe"), compared in full Unicode lower case.
bool mesmo_programa(std::string_view da_regra, std::string_view programa);

// Whether the firewall lets TCP connections in to programa on porta under that one profile:
// off, or no block rule that matches and (an allow rule that matches or inbound allowed by
// default); blocking all inbound blocks. Nothing known of the profile: unknown.
enum class Entrada { Entra, Barrada, Desconhecida };
Entrada entrada_no_perfil(const firewall::Policy& p, uint32_t perfil, std::string_view programa, uint16_t porta);

// The decision from what was read (a failed reading counts as unknown, never as blocked). The
// firewall gives each connection its network's profile: the phone reaches the address the panel
// shows, on `interface` (its adapter's GUID), so the network holding that adapter decides. Not
// known, one category for every network decides; networks of different categories that the
// firewall treats differently leave it unknown, with what to change on the one that blocks.
AcessoPainel decidir_acesso(const OsResult<std::vector<firewall::Network>>& redes,
                            const OsResult<firewall::Policy>& politica, std::string_view programa, uint16_t porta,
                            const std::optional<std::array<uint8_t, 16>>& interface = std::nullopt);

// The interface of the route the panel's address comes from (the route towards 1.1.1.1, as
// net::route_local_ipv4 takes it): its adapter's GUID; none when it cannot be read.
std::optional<std::array<uint8_t, 16>> interface_do_painel();

// Reads the network list, the firewall and the panel's interface for this program's executable
// and decides.
AcessoPainel ler_acesso(uint16_t porta);

}  // namespace zt::panel
