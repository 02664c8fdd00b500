/*
 * Finds the server a process is talking to by passing data through plain functions that share no
 * state. ler_tabela_tcp fetches the raw table bytes, pares_estabelecidos turns one process's rows
 * into address and port pairs, and escolher_servidor picks one pair, with endereco_publico as its
 * filter.
 */
#include "agent/quick_tools/tcp_peers.h"

#include <cstring>

#include "platform/netinfo.h"

namespace zt::quick_tools {

namespace {

// Does no bounds check: the caller must know that at + 4 lies within the span. memcpy makes no
// demand on alignment.
uint32_t u32_at(std::span<const uint8_t> b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

}  // namespace

std::optional<std::vector<uint8_t>> ler_tabela_tcp(const TabelaTcp& chamada) {
    uint32_t pedido = 0;
    (void)chamada(nullptr, pedido);
    for (int leitura = 0; leitura < 3; ++leitura) {
        // Added in 64 bits, so a reported size near UINT32_MAX cannot wrap to a tiny buffer.
        const uint64_t tamanho = static_cast<uint64_t>(pedido) + 4096;
        if (tamanho > 64u * 1024 * 1024) return std::nullopt;  // no table is that large
        std::vector<uint8_t> buf(static_cast<size_t>(tamanho), 0);
        uint32_t n = static_cast<uint32_t>(tamanho);
        if (chamada(buf.data(), n) == 0) return buf;
        pedido = n;
    }
    return std::nullopt;
}

std::vector<ParTcp> pares_estabelecidos(std::span<const uint8_t> tabela, uint32_t pid) {
    std::vector<ParTcp> out;
    if (tabela.size() < netinfo::kTcpTableHeader) return out;
    // Counts whole rows only: with a 4-byte header and 24-byte rows, 51 bytes leave 47, so one
    // row.
    const uint64_t cabem = (tabela.size() - netinfo::kTcpTableHeader) / netinfo::kTcpRowSize;
    const uint64_t linhas = std::min<uint64_t>(u32_at(tabela, 0), cabem);
    for (uint64_t i = 0; i < linhas; ++i) {
        const size_t at = netinfo::kTcpTableHeader + static_cast<size_t>(i) * netinfo::kTcpRowSize;
        if (u32_at(tabela, at + netinfo::kTcpRowOwningPid) != pid) continue;
        if (u32_at(tabela, at + netinfo::kTcpRowState) != netinfo::kTcpStateEstablished) continue;
        ParTcp p;
        p.ip = Ipv4::from_network_dword(u32_at(tabela, at + netinfo::kTcpRowRemoteAddr));
        // The port in network byte order in the field's first two bytes.
        const uint8_t* porta = tabela.data() + at + netinfo::kTcpRowRemotePort;
        p.porta = static_cast<uint16_t>((porta[0] << 8) | porta[1]);
        out.push_back(p);
    }
    return out;
}

bool endereco_publico(Ipv4 a) {
    const auto& o = a.o;
    if (o[0] == 10 || o[0] == 127) return false;
    // The mask keeps the high four bits, so 16 to 31 match.
    if (o[0] == 172 && (o[1] & 0xF0) == 16) return false;
    if (o[0] == 192 && o[1] == 168) return false;
    if (o[0] == 169 && o[1] == 254) return false;
    // The mask keeps the top two bits, so 64 to 127 match.
    if (o[0] == 100 && (o[1] & 0xC0) == 64) return false;
    if (o[0] >= 224 && o[0] <= 239) return false;
    if (a.is_zero() || a == Ipv4{{255, 255, 255, 255}}) return false;
    return true;
}

std::optional<ServidorJogo> escolher_servidor(const std::vector<ParTcp>& pares) {
    std::optional<ServidorJogo> web;
    for (const auto& p : pares) {
        if (!endereco_publico(p.ip)) continue;
        // Returns at once, so table order decides between several such peers.
        if (p.porta != 443 && p.porta != 80) return ServidorJogo{p.ip, p.porta, false};
        if (!web) web = ServidorJogo{p.ip, p.porta, true};
    }
    return web;
}

}  // namespace zt::quick_tools
