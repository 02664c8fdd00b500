// The DNS switch: points the IPv4 DNS servers of the adapter that carries the internet traffic
// at a resolver of the table, or ("auto") puts back what it used before the first switch. The
// change is one netsh/ipconfig command line run by the command interpreter as administrator.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/quick_tools/dns_benchmark.h"
#include "common/ipv4.h"
#include "common/json_fwd.h"
#include "common/result.h"
#include "platform/cancel.h"
#include "platform/shell.h"

namespace zt::quick_tools {

// Adapter GUID text ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case) -> the servers it
// used before the first switch (at most 4, possibly none).
using DnsAnterior = std::map<std::string, std::vector<Ipv4>>;

// The GUID text of the 16 bytes Windows holds for a GUID, and back (none for any other text).
std::string texto_guid(const std::array<uint8_t, 16>& b);
std::optional<std::array<uint8_t, 16>> guid_de_texto(std::string_view texto);
// The adapter GUID text of an interface index (index -> LUID -> GUID).
std::optional<std::string> interface_guid(uint32_t indice);
// The interface index of an adapter GUID text (GUID -> LUID -> index); none when no card has it.
std::optional<uint32_t> interface_indice(std::string_view guid);
// The card's name as Windows shows it, if it can be read.
std::optional<std::string> interface_nome(uint32_t indice);
// The adapter carrying the route to 1.1.1.1: its interface index and GUID text.
struct Adaptador {
    uint32_t indice = 0;
    std::string guid;
};
std::optional<Adaptador> adaptador_da_internet();

// data_dir()\state\dns_anterior.json
std::string dns_anterior_caminho();
// A missing, unreadable or malformed file (a value that is not a list of dotted IPv4 texts)
// gives an empty map.
DnsAnterior dns_anterior_ler();
DnsAnterior dns_anterior_de_texto(std::string_view texto);
// An empty map deletes the file; otherwise the whole map is written through a temporary file and
// a move. Failures: the folder's system error text, or "não deu para guardar o DNS atual: ...".
Result<void, std::string> dns_anterior_gravar(const DnsAnterior& mapa);
std::string dns_anterior_texto(const DnsAnterior& mapa);

// The servers a NameServer value names: split at commas and spaces, dotted IPv4 texts kept in
// order, at most 4.
std::vector<Ipv4> dns_servidores_do_valor(std::string_view nameserver);
// Whether a card's static servers are what a switch of the program sets: a resolver of the
// table, its first server then its second. Any other list (one of them alone, two resolvers
// mixed, the user's own) was set by someone else.
bool dns_da_troca(const std::vector<Ipv4>& estaticos);
// Whether a card's static servers are a change of the program cut part way, given the way back
// it has (a record or a sealed copy; without either there is no change of the program to be part
// way through): the first server alone of the pair the last switch began to set, where a sealed
// copy reads (a switch stopped after its first netsh command; the copy and the note of the pair
// are written before it, and a resolver the user set by hand since is not that pair's), or the
// first servers of the way back's list without the rest (a way back stopped the same way). A card
// on exactly the way back's servers is not.
bool dns_cut_short(const std::vector<Ipv4>& servers, const DnsVolta& v);
// What a first switch records of them: the same, or none when they are what a switch of the
// program sets (a switch whose records were both lost: what came before it is not known).
std::vector<Ipv4> dns_servidores_a_guardar(std::string_view nameserver);

// Whether an address can be asked as a DNS server at all: not one of 0.0.0.0/8 (a source only),
// multicast (224.0.0.0/4) or the reserved block with the broadcast address (240.0.0.0/4).
bool dns_pode_ser_servidor(Ipv4 a);
// A list of servers the page sends back: 1 to 4 dotted IPv4 texts that can be servers, none twice.
std::optional<std::vector<Ipv4>> dns_lista_de_servidores(const std::vector<std::string>& textos);

// The command interpreter's parameters.
std::string dns_linha_trocar(uint32_t indice, const DnsProvedor& p);
std::string dns_linha_voltar(uint32_t indice, const std::vector<Ipv4>& anteriores);

// The seal of the way back. "dns_anterior.json" lies where the user's programs can write, and its
// addresses go into a command line run as administrator; so the elevated command line that makes
// the first switch also keeps its own copy of them where only administrators write (HKLM, this key,
// 64-bit view; one value per adapter GUID: the addresses joined by commas, "dhcp" for none), and
// "auto" puts back only what that copy holds.
inline constexpr std::string_view kChaveDnsSelado = "SOFTWARE\\Zantor\\DnsAnterior";
// "reg add ..." and "reg delete ..." of an adapter's copy.
std::string dns_comando_selar(std::string_view guid, const std::vector<Ipv4>& anteriores);
std::string dns_comando_esquecer(std::string_view guid);
// The note of the pair a switch sets, written by its command line before its first netsh command
// (this key, 64-bit view, one value per adapter GUID: "primary,secondary"), so that a card left
// with that pair's first server alone reads as the switch cut short, not as the user's own.
inline constexpr std::string_view kSwitchNoteKey = "SOFTWARE\\Zantor\\DnsTroca";
std::string dns_switch_note_command(std::string_view guid, const DnsProvedor& p);
// The note read back: a pair of the resolver table, else none.
std::vector<Ipv4> dns_switch_note_from_text(std::string_view text);
// The copy's text read back: the addresses, or none when it does not read as one the program wrote.
std::optional<std::vector<Ipv4>> dns_selado_de_texto(std::string_view texto);

// An adapter's way back (DnsVolta, dns_medir.h). `valor_selado` is the value under kChaveDnsSelado for the adapter (none when missing).
DnsVolta dns_volta(std::string_view guid, const std::optional<std::string>& valor_selado, const DnsAnterior& mapa);
// Whether a record no sealed copy vouches for no longer stands for a switch, given the static
// servers the card holds now: they are the record's own (a switch that did not happen, or a way
// back whose record outlived it), or servers neither the record's nor the program's nor a change
// of the program cut part way (the user set them since).
bool dns_registro_vencido(const DnsVolta& v, const std::vector<Ipv4>& estaticos);
// The way back a card still has: its sealed copy only while the card holds what a switch of the
// program sets, or a change of the program cut part way (dns_cut_short); a record only while it
// stands for a switch (dns_registro_vencido). A card on servers Zantor did not set has none,
// whatever its copies say.
DnsVolta dns_volta_da_placa(DnsVolta v, const std::vector<Ipv4>& estaticos);
// {"selo": "lido"|"ausente"|"ilegivel", "selado": [...] or null, "registro": [...] or null}
json::Json dns_volta_json(const DnsVolta& v);

// What dns_aplicar acts through: the system, or a test's stand-ins.
struct DnsTrocaSondas {
    std::function<std::optional<Adaptador>()> adaptador = adaptador_da_internet;
    std::function<std::optional<std::string>(std::string_view guid)> nameserver;
    // The sealed copy of an adapter's way back (the value under kChaveDnsSelado); none when missing.
    std::function<std::optional<std::string>(std::string_view guid)> selado;
    // The note of the pair its last switch set (the value under kSwitchNoteKey); none when missing.
    std::function<std::optional<std::string>(std::string_view guid)> switch_note;
    std::function<Result<shell::Child, std::string>(std::string_view exe, std::string_view parametros)> executar;
    std::function<std::vector<Ipv4>()> servidores_atuais = dns_servidores_atuais;
    // The adapter GUIDs that have a sealed copy (the value names under kChaveDnsSelado).
    std::function<std::vector<std::string>()> selados;
    // An adapter GUID's interface index (none: no such card now), and a card's name.
    std::function<std::optional<uint32_t>(std::string_view guid)> indice;
    std::function<std::optional<std::string>(uint32_t indice)> nome;
    std::chrono::milliseconds espera{30'000};
};
DnsTrocaSondas dns_troca_sondas_do_sistema();

// The card the way back belongs to: the one the program switched (dns_volta_da_placa: a record or
// a sealed copy that still stands for a switch), which need not carry the traffic now: `rota` when
// it was switched, else the first other switched card that is still there (in GUID order), else
// `rota` (nothing to go back to).
DnsPlaca dns_placa_da_volta(const Adaptador& rota, const DnsTrocaSondas& sondas, const DnsAnterior& mapa);
// The same from the machine as it is now, for dns_medir: the records that no longer stand for a
// switch are dropped from "dns_anterior.json" on the way, unless a switch runs meanwhile.
DnsPlaca dns_volta_da_maquina(const Adaptador& rota, const DnsTrocaSondas& sondas);
// dns_volta_json and "placa": {"nome": text or null, "internet": bool, "estaticos": [...],
// "daTroca": whether they are what a switch of the program sets, "pelaMetade": whether they are a
// change of the program cut part way (dns_cut_short)}.
json::Json dns_placa_json(const DnsPlaca& p);

// Answers the machine's DNS servers after the change. `parar` set while the command interpreter
// runs (the program ends) leaves it to finish on its own, the record of the servers from before
// kept, and answers cancel::kEncerrando.
// A resolver of the table goes on the card carrying the traffic. Servers the card holds that are
// neither its record's nor the program's (the user's own, or the automatic ones) are its new way
// back, recorded and sealed by the switch's command line; a switch that did not happen (the prompt
// declined, or refused with the card as it was) leaves no way back of its own. "auto" goes to the
// card of the way back (dns_placa_da_volta) and puts back what its sealed copy holds, whatever the
// record says, deleting the copy in the same command line after the servers are back; without a
// copy that reads, the automatic servers (DHCP), the copy (if any) left as it is and the record's
// servers kept until they are put back (dns_repor) or the user lets them go (dns_esquecer). A card
// Zantor did not set (no way back, and servers other than the automatic ones or what a switch of
// the program sets) is left as it is.
// A command line that ends with an error is judged by what the card holds then: exactly what it
// sets (only a step after the servers failed: the cache flush, the sealed copy's deletion) is the
// change done; the card as it was is the refusal; the first servers alone fail with words that
// say the card was left part way ("o Windows parou a troca do DNS no meio (código N): ...") and
// keep the way back.
Result<std::vector<Ipv4>, std::string> dns_aplicar(std::string_view id,
                                                   const DnsTrocaSondas& sondas = dns_troca_sondas_do_sistema(),
                                                   const cancel::Token& parar = cancel::never());

// Puts on the card of the way back the servers the user confirmed on the page (the record's,
// shown as they could not be vouched for): exactly the list its record or its sealed copy holds,
// else "servidores de DNS inválidos" and nothing runs. A sealed copy is deleted only when it
// holds these very servers; the record's entry goes once no copy that reads is left. Answers as
// dns_aplicar.
Result<std::vector<Ipv4>, std::string> dns_repor(const std::vector<std::string>& servidores,
                                                 const DnsTrocaSondas& sondas = dns_troca_sondas_do_sistema(),
                                                 const cancel::Token& parar = cancel::never());
// The user's "no" to the servers of a record no sealed copy vouches for: the record's entry of the
// card of the way back goes when it holds exactly these servers, else "servidores de DNS
// inválidos". Nothing runs.
Result<void, std::string> dns_esquecer(const std::vector<std::string>& servidores,
                                       const DnsTrocaSondas& sondas = dns_troca_sondas_do_sistema());

}  // namespace zt::quick_tools
