// The phone panel's view of the network: which peers it serves and which local address it shows.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/net.h"

namespace zt::panel {

// IPv4 peers in 10.0.0.0/8, 127.0.0.0/8, 169.254.0.0/16, 172.16.0.0/12 and 192.168.0.0/16, and
// the IPv6 loopback ::1; nothing else.
bool peer_permitido(const net::Peer& peer);

// A home-network address: 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
bool endereco_de_casa(uint32_t ipv4);

// The local-network address probe: the route's local address when it is a home-network one.
std::optional<uint32_t> lan_ipv4();

std::string ipv4_texto(uint32_t ipv4);

}  // namespace zt::panel
