// The game server behind a process: its established IPv4 TCP connections to public addresses,
// read from the system's TCP table by owning process.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/ipv4.h"

namespace zt::quick_tools {

// The raw table call (netinfo::tcp_table or a test's stand-in): buffer, size in and out, code.
using TabelaTcp = std::function<uint32_t(uint8_t*, uint32_t&)>;

// Asks for the size, then reads into a zero-filled buffer 4096 bytes larger than asked; a failed
// read is retried with the size reported then, at most three reads in all. None when all fail.
std::optional<std::vector<uint8_t>> ler_tabela_tcp(const TabelaTcp& chamada);

struct ParTcp {
    Ipv4 ip;
    uint16_t porta = 0;
};

// The established connections of the process, in table order: remote address and port. Rows
// past the buffer's end are not read, whatever count the table claims.
std::vector<ParTcp> pares_estabelecidos(std::span<const uint8_t> tabela, uint32_t pid);

// Not 0/8's first octet 10 or 127, 172.16/12, 192.168/16, 169.254/16, 100.64/10, multicast,
// 0.0.0.0 nor 255.255.255.255.
bool endereco_publico(Ipv4 a);

struct ServidorJogo {
    Ipv4 ip;
    uint16_t porta = 0;
    bool estimado = false;  // only web ports (443, 80) were left
};

// The first public peer on a port other than 443 and 80; else the first public one on those.
std::optional<ServidorJogo> escolher_servidor(const std::vector<ParTcp>& pares);

}  // namespace zt::quick_tools
