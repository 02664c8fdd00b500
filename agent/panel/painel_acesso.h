// Whether a phone on the local network can reach the panel: the category of the connected
// networks and the Windows Firewall's inbound policy for this program and port, read before the
// code is shown, and the Portuguese sentence that says what the user must change.
#pragma once
#include <cstdint>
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

// Whether the firewall lets TCP connections in to programa on porta under that one profile:
// off, or no block rule that matches and (an allow rule that matches or inbound allowed by
// default); blocking all inbound blocks. Nothing known of the profile: unknown.
enum class Entrada { Entra, Barrada, Desconhecida };
Entrada entrada_no_perfil(const firewall::Policy& p, uint32_t perfil, std::string_view programa, uint16_t porta);

// The decision from what was read (a failed reading counts as unknown, never as blocked).
AcessoPainel decidir_acesso(const OsResult<std::vector<firewall::Network>>& redes,
                            const OsResult<firewall::Policy>& politica, std::string_view programa, uint16_t porta);

// Reads the network list and the firewall for this program's executable and decides.
AcessoPainel ler_acesso(uint16_t porta);

}  // namespace zt::panel
