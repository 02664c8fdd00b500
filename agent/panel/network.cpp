#include "agent/panel/network.h"

namespace zt::panel {

namespace {

bool in(uint32_t a, uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); }

}  // namespace

bool endereco_de_casa(uint32_t a) {
    return in(a, 0x0A000000u, 8) || in(a, 0xAC100000u, 12) || in(a, 0xC0A80000u, 16);
}

bool peer_permitido(const net::Peer& peer) {
    if (peer.family == 6) return peer.ipv6_loopback;
    if (peer.family != 4) return false;
    const uint32_t a = peer.ipv4;
    return endereco_de_casa(a) || in(a, 0x7F000000u, 8) || in(a, 0xA9FE0000u, 16);
}

std::optional<uint32_t> lan_ipv4() {
    auto a = net::route_local_ipv4();
    if (!a || !endereco_de_casa(*a)) return std::nullopt;
    return a;
}

std::string ipv4_texto(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) + "." +
           std::to_string(a & 255);
}

}  // namespace zt::panel
