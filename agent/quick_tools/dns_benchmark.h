// The DNS benchmark: how fast the machine's current DNS server and six public resolvers answer
// one plain query over UDP port 53, so that the page can offer a faster one.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ipv4.h"
#include "common/json_fwd.h"
#include "platform/cancel.h"

namespace zt::quick_tools {

struct DnsProvedor {
    std::string_view id;
    std::string_view nome;
    Ipv4 primario;
    Ipv4 secundario;
};

// Cloudflare, Google, Quad9, OpenDNS, AdGuard, Control D, in that order.
std::span<const DnsProvedor> dns_provedores();
// The row with exactly that id (case counts), if any.
const DnsProvedor* dns_provedor(std::string_view id);

// The name every query asks for (type A, class IN).
inline constexpr std::string_view kDnsNomeConsulta = "www.google.com";

// The query datagram: the id, recursion desired, one question.
std::string dns_pergunta(uint16_t id);
// A datagram answers the query when it is a response (top bit of its third byte) with the
// query's id and the query's one question (the name compared ignoring ASCII case). Its response
// code and records are not looked at.
bool dns_resposta_confere(std::string_view datagrama, std::string_view pergunta);

// One timed query (ms from send to the first matching answer, at most 1 s after the send). The
// id comes from the system's random source.
std::optional<double> dns_consulta(Ipv4 resolvedor);

using DnsConsulta = std::function<std::optional<double>(Ipv4)>;
// One warm-up query, then four timed ones: the mean of the values at n/2-1 and n/2 of the sorted
// answers; none with fewer than two answers. `parar` set ends it after the query in hand.
std::optional<double> dns_latencia(Ipv4 resolvedor, const DnsConsulta& consulta = dns_consulta,
                                   const cancel::Token& parar = cancel::never());
std::optional<double> dns_figura(std::vector<double> respostas);

// The DNS server list of a GetNetworkParams record (buf holds `size` bytes at its own address):
// at most 8 entries from the first, stopping at one that would not lie inside the buffer; texts
// that are not dotted IPv4 addresses are skipped.
std::vector<Ipv4> dns_lista_de_parametros(const uint8_t* buf, size_t size);
// The DNS servers the machine uses now (at most 8); empty when they cannot be read.
std::vector<Ipv4> dns_servidores_atuais();

struct DnsLinha {
    const DnsProvedor* provedor = nullptr;
    std::optional<double> ms;
    bool atual = false;
};

// An adapter's way back as the program can vouch for it (dns_troca.h): the sealed copy is the
// authority, the user's record only says what it says.
struct DnsVolta {
    enum class Selo : uint8_t { Ausente, Ilegivel, Lido };
    Selo selo = Selo::Ausente;
    std::vector<Ipv4> selado;                   // Lido: what the copy holds (none: the automatic servers)
    std::optional<std::vector<Ipv4>> registro;  // the record's entry for the adapter, if any
    std::vector<Ipv4> noted_pair;               // the pair the last switch began to set (none: not known)
    // Something to go back to ("podeVoltar").
    bool ha() const { return selo == Selo::Lido || registro.has_value(); }
};

// The network card a way back belongs to (dns_placa_da_volta, dns_troca.h): the one the program
// switched, which need not be the one carrying the internet traffic now.
struct DnsPlaca {
    uint32_t indice = 0;
    std::string guid;
    bool da_internet = false;           // the route to 1.1.1.1 goes through it
    std::optional<std::string> nome;    // as Windows names it ("Wi-Fi", "Ethernet 2")
    std::vector<Ipv4> estaticos;        // its own static servers now (none: the automatic ones)
    DnsVolta volta;
};

struct DnsMedicao {
    std::vector<Ipv4> atual;
    std::optional<double> atual_ms;            // the first current server's figure
    std::vector<std::optional<double>> atual_cada_ms;  // every current server's, in their order
    std::vector<DnsLinha> linhas;
    bool pode_voltar = false;
    std::optional<DnsPlaca> volta;  // when the card carrying the traffic is known
};

// What dns_medir measures with: the system, or a test's stand-ins.
struct DnsMedirSondas {
    std::function<std::vector<Ipv4>()> servidores_atuais = dns_servidores_atuais;
    std::function<std::optional<double>(Ipv4)> latencia = [](Ipv4 a) { return dns_latencia(a); };
    // The card of the way back (none without a card carrying the traffic).
    std::function<std::optional<DnsPlaca>()> volta;
};
// The system's, each measurement ending after the query in hand once `parar` is set.
DnsMedirSondas dns_medir_sondas_do_sistema(const cancel::Token& parar = cancel::never());

// All measurements at once (every current server and each row's primary); lines with a figure
// first by ascending ms, then the others in table order.
DnsMedicao dns_medir(const DnsMedirSondas& sondas = dns_medir_sondas_do_sistema());
// Keys "atual", "atualMs", "linhas" ("id", "nome", "ips", "ms", "atual"), "podeVoltar", and
// "atualCadaMs" (every current server's figure, beside "atual": the Windows client goes on to the
// next server when one does not answer, so a switch with a dead first server and a live second
// one still resolves), and "voltar" (dns_placa_json, or null without an adapter): the card the
// way back belongs to, what it puts back, and whether the program can vouch for it. "podeVoltar"
// is true when that card has a sealed copy that reads or a record.
json::Json dns_medicao_json(const DnsMedicao& m);

}  // namespace zt::quick_tools
