#include "agent/quick_tools/dns_switch.h"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "agent/base/data_dir.h"
#include "agent/base/elevated_launch.h"
#include "agent/base/json_file.h"
#include "agent/scan/registry_read.h"
#include "common/json.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/netinfo.h"
#include "platform/registry.h"
#include "platform/system_info.h"

namespace zt::quick_tools {

namespace {

constexpr uint64_t kMaiorArquivo = 1024 * 1024;

// Two switches may write at once; their temporary files must not mix.
std::mutex& gravacao_m() {
    static std::mutex m;
    return m;
}

// A switch, a way back or a let-go runs alone, from reading the record to its last write: what
// the card holds meanwhile is theirs to judge, and a reading that finds one under way drops no
// record.
std::mutex& troca_m() {
    static std::mutex m;
    return m;
}

json::Json lista_json(const std::vector<Ipv4>& l) {
    json::Json j = json::Json::array();
    for (const auto& a : l) j.push_back(a.text());
    return j;
}

}  // namespace

std::string texto_guid(const std::array<uint8_t, 16>& b) {
    const uint32_t d1 = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
                        (static_cast<uint32_t>(b[3]) << 24);
    const unsigned d2 = static_cast<unsigned>(b[4] | (b[5] << 8));
    const unsigned d3 = static_cast<unsigned>(b[6] | (b[7] << 8));
    return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}", d1, d2, d3, b[8], b[9],
                       b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::optional<std::string> interface_guid(uint32_t indice) {
    auto luid = netinfo::interface_luid(indice);
    if (!luid) return std::nullopt;
    auto guid = netinfo::interface_guid(*luid);
    if (!guid) return std::nullopt;
    return texto_guid(*guid);
}

std::optional<std::array<uint8_t, 16>> guid_de_texto(std::string_view t) {
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
    if (t.size() != 38 || t.front() != '{' || t.back() != '}') return std::nullopt;
    std::array<uint8_t, 16> texto{};  // the bytes in the order they are written
    size_t n = 0;
    for (size_t i = 1; i + 1 < t.size(); i += 2) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (t[i] != '-') return std::nullopt;
            ++i;
        }
        uint8_t b = 0;
        for (size_t k = i; k < i + 2; ++k) {
            const char c = t[k];
            const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (v < 0) return std::nullopt;
            b = static_cast<uint8_t>(b * 16 + v);
        }
        texto[n++] = b;
    }
    // Data1 to Data3 little-endian in memory, Data4 as written.
    constexpr size_t ordem[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::array<uint8_t, 16> b{};
    for (size_t k = 0; k < 16; ++k) b[k] = texto[ordem[k]];
    return b;
}

std::optional<uint32_t> interface_indice(std::string_view guid) {
    auto bytes = guid_de_texto(guid);
    if (!bytes) return std::nullopt;
    auto luid = netinfo::interface_luid_of_guid(*bytes);
    if (!luid) return std::nullopt;
    auto indice = netinfo::interface_index(*luid);
    if (!indice || *indice == 0) return std::nullopt;
    return *indice;
}

std::optional<std::string> interface_nome(uint32_t indice) {
    auto luid = netinfo::interface_luid(indice);
    if (!luid) return std::nullopt;
    auto nome = netinfo::interface_alias(*luid);
    if (!nome || nome->empty()) return std::nullopt;
    return std::move(*nome);
}

std::optional<Adaptador> adaptador_da_internet() {
    auto rota = netinfo::best_route(Ipv4{{1, 1, 1, 1}});
    if (!rota || rota->interface_index == 0) return std::nullopt;
    auto guid = interface_guid(rota->interface_index);
    if (!guid) return std::nullopt;
    return Adaptador{rota->interface_index, std::move(*guid)};
}

std::string dns_anterior_caminho() { return winpath::join(data_subdir("state"), "dns_anterior.json"); }

DnsAnterior dns_anterior_de_texto(std::string_view texto) {
    auto doc = json::parse_document(texto);
    if (!doc || !doc->root.is_object()) return {};
    DnsAnterior mapa;
    for (auto it = doc->root.begin(); it != doc->root.end(); ++it) {
        if (!it.value().is_array()) return {};
        std::vector<Ipv4> lista;
        for (const auto& v : it.value()) {
            if (!v.is_string()) return {};
            auto a = parse_ipv4(v.get_ref<const std::string&>());
            if (!a) return {};
            lista.push_back(*a);
        }
        mapa[it.key()] = std::move(lista);
    }
    return mapa;
}

DnsAnterior dns_anterior_ler() {
    const std::string caminho = dns_anterior_caminho();
    auto meta = fs::metadata(caminho);
    if (!meta || meta->is_dir || meta->size > kMaiorArquivo) return {};
    auto texto = fs::read_file(caminho);
    if (!texto || texto->size() > kMaiorArquivo) return {};
    return dns_anterior_de_texto(*texto);
}

std::string dns_anterior_texto(const DnsAnterior& mapa) {
    json::Json j = json::Json::object();
    for (const auto& [guid, lista] : mapa) {  // ascending byte order of the keys
        json::Json l = json::Json::array();
        for (const auto& a : lista) l.push_back(a.text());
        j[guid] = std::move(l);
    }
    return json::dump(j);
}

Result<void, std::string> dns_anterior_gravar(const DnsAnterior& mapa) {
    std::lock_guard g(gravacao_m());
    const std::string caminho = dns_anterior_caminho();
    if (mapa.empty()) {
        (void)fs::remove_file(caminho);
        return {};
    }
    auto r = json_write_atomic(caminho, dns_anterior_texto(mapa), WriteSequence::Simple);
    if (!r) {
        if (r.error().step == WriteStep::CreateFolders) return err(r.error().os.text());
        return err(fmt::format("não deu para guardar o DNS atual: {}", r.error().os.text()));
    }
    return {};
}

bool dns_da_troca(const std::vector<Ipv4>& estaticos) {
    if (estaticos.size() != 2) return false;
    for (const auto& p : dns_provedores()) {
        if (estaticos[0] == p.primario && estaticos[1] == p.secundario) return true;
    }
    return false;
}

std::vector<Ipv4> dns_servidores_a_guardar(std::string_view nameserver) {
    std::vector<Ipv4> out = dns_servidores_do_valor(nameserver);
    if (dns_da_troca(out)) out.clear();
    return out;
}

std::vector<Ipv4> dns_servidores_do_valor(std::string_view nameserver) {
    std::vector<Ipv4> out;
    size_t i = 0;
    while (i <= nameserver.size() && out.size() < 4) {
        size_t fim = nameserver.find_first_of(", ", i);
        if (fim == std::string_view::npos) fim = nameserver.size();
        // Each piece trimmed of the white space the separators leave.
        std::string_view peca = nameserver.substr(i, fim - i);
        while (!peca.empty() && (peca.front() == '\t' || peca.front() == '\r' || peca.front() == '\n')) peca.remove_prefix(1);
        while (!peca.empty() && (peca.back() == '\t' || peca.back() == '\r' || peca.back() == '\n')) peca.remove_suffix(1);
        if (auto a = parse_ipv4(peca)) out.push_back(*a);
        i = fim + 1;
    }
    return out;
}

bool dns_pode_ser_servidor(Ipv4 a) { return a.o[0] != 0 && a.o[0] < 224; }

std::optional<std::vector<Ipv4>> dns_lista_de_servidores(const std::vector<std::string>& textos) {
    if (textos.empty() || textos.size() > 4) return std::nullopt;
    std::vector<Ipv4> lista;
    for (const auto& t : textos) {
        auto a = parse_ipv4(t);
        if (!a || !dns_pode_ser_servidor(*a) || std::find(lista.begin(), lista.end(), *a) != lista.end())
            return std::nullopt;
        lista.push_back(*a);
    }
    return lista;
}

std::string dns_linha_trocar(uint32_t indice, const DnsProvedor& p) {
    return fmt::format(
        "/d /c netsh interface ipv4 set dnsservers name={0} source=static address={1} register=primary validate=no "
        "&& netsh interface ipv4 add dnsservers name={0} address={2} index=2 validate=no && ipconfig /flushdns",
        indice, p.primario.text(), p.secundario.text());
}

std::string dns_linha_voltar(uint32_t indice, const std::vector<Ipv4>& anteriores) {
    if (anteriores.empty())
        return fmt::format("/d /c netsh interface ipv4 set dnsservers name={} source=dhcp && ipconfig /flushdns", indice);
    std::string linha = fmt::format(
        "/d /c netsh interface ipv4 set dnsservers name={} source=static address={} register=primary validate=no", indice,
        anteriores[0].text());
    for (size_t k = 1; k < anteriores.size() && k < 4; ++k) {
        linha += fmt::format(" && netsh interface ipv4 add dnsservers name={} address={} index={} validate=no", indice,
                             anteriores[k].text(), k + 1);
    }
    return linha + " && ipconfig /flushdns";
}

std::string dns_comando_selar(std::string_view guid, const std::vector<Ipv4>& anteriores) {
    std::string dados;
    for (size_t k = 0; k < anteriores.size() && k < 4; ++k) dados += (k ? "," : "") + anteriores[k].text();
    return fmt::format("reg add HKLM\\{} /v {} /t REG_SZ /d {} /f /reg:64", kChaveDnsSelado, guid,
                       dados.empty() ? "dhcp" : dados);
}

std::string dns_comando_esquecer(std::string_view guid) {
    return fmt::format("reg delete HKLM\\{} /v {} /f /reg:64", kChaveDnsSelado, guid);
}

std::string dns_switch_note_command(std::string_view guid, const DnsProvedor& p) {
    return fmt::format("reg add HKLM\\{} /v {} /t REG_SZ /d {},{} /f /reg:64", kSwitchNoteKey, guid, p.primario.text(),
                       p.secundario.text());
}

std::vector<Ipv4> dns_switch_note_from_text(std::string_view text) {
    auto pair = dns_selado_de_texto(text);
    if (!pair || !dns_da_troca(*pair)) return {};
    return std::move(*pair);
}

std::optional<std::vector<Ipv4>> dns_selado_de_texto(std::string_view texto) {
    std::vector<Ipv4> out;
    if (texto == "dhcp") return out;
    size_t i = 0;
    while (i <= texto.size()) {
        const size_t fim = std::min(texto.find(',', i), texto.size());
        auto a = parse_ipv4(texto.substr(i, fim - i));
        if (!a || out.size() == 4) return std::nullopt;
        out.push_back(*a);
        i = fim + 1;
    }
    return out;
}

DnsTrocaSondas dns_troca_sondas_do_sistema() {
    DnsTrocaSondas s;
    s.nameserver = [](std::string_view guid) {
        return scan::registry_read_string(
            reg::Hive::LocalMachine,
            "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + std::string(guid), "NameServer");
    };
    s.selado = [](std::string_view guid) {
        return scan::registry_read_string(reg::Hive::LocalMachine, kChaveDnsSelado, guid);
    };
    s.switch_note = [](std::string_view guid) {
        return scan::registry_read_string(reg::Hive::LocalMachine, kSwitchNoteKey, guid);
    };
    s.executar = [](std::string_view exe, std::string_view parametros) { return executar_como_admin(exe, parametros); };
    s.selados = []() -> std::vector<std::string> {
        auto nomes = reg::list_values(reg::Hive::LocalMachine, kChaveDnsSelado);
        return nomes ? std::move(*nomes) : std::vector<std::string>{};
    };
    s.indice = interface_indice;
    s.nome = interface_nome;
    return s;
}

DnsVolta dns_volta(std::string_view guid, const std::optional<std::string>& valor_selado, const DnsAnterior& mapa) {
    DnsVolta v;
    if (valor_selado) {
        if (auto lido = dns_selado_de_texto(*valor_selado)) {
            v.selo = DnsVolta::Selo::Lido;
            v.selado = std::move(*lido);
        } else {
            v.selo = DnsVolta::Selo::Ilegivel;
        }
    }
    if (auto it = mapa.find(std::string(guid)); it != mapa.end()) v.registro = it->second;
    return v;
}

bool dns_cut_short(const std::vector<Ipv4>& servers, const DnsVolta& v) {
    const bool sealed = v.selo == DnsVolta::Selo::Lido;
    if (servers.empty() || !v.ha()) return false;
    if ((sealed && servers == v.selado) || (v.registro && servers == *v.registro)) return false;
    const auto first_of = [&](const std::vector<Ipv4>& l) {
        return servers.size() < l.size() && std::equal(servers.begin(), servers.end(), l.begin());
    };
    if ((sealed && first_of(v.selado)) || (v.registro && first_of(*v.registro))) return true;
    // The first server alone of the pair the last switch began to set, where it left its sealed
    // copy: without the note, or without the copy, it cannot be told from a resolver the user set
    // by hand since.
    return sealed && servers.size() == 1 && v.noted_pair.size() == 2 && servers[0] == v.noted_pair[0];
}

bool dns_registro_vencido(const DnsVolta& v, const std::vector<Ipv4>& estaticos) {
    if (v.selo == DnsVolta::Selo::Lido || !v.registro) return false;
    if (*v.registro == estaticos) return true;
    return !estaticos.empty() && !dns_da_troca(estaticos) && !dns_cut_short(estaticos, v);
}

DnsVolta dns_volta_da_placa(DnsVolta v, const std::vector<Ipv4>& estaticos) {
    if (v.selo == DnsVolta::Selo::Lido) {
        // A switch leaves the card on a resolver of the table, or part way to it or back from it;
        // anything else was set since.
        if (!dns_da_troca(estaticos) && !dns_cut_short(estaticos, v)) v = DnsVolta{};
        return v;
    }
    if (dns_registro_vencido(v, estaticos)) v.registro.reset();
    return v;
}

json::Json dns_volta_json(const DnsVolta& v) {
    json::Json j = json::Json::object();
    j["selo"] = v.selo == DnsVolta::Selo::Lido ? "lido" : v.selo == DnsVolta::Selo::Ilegivel ? "ilegivel" : "ausente";
    j["selado"] = v.selo == DnsVolta::Selo::Lido ? lista_json(v.selado) : json::Json(nullptr);
    j["registro"] = v.registro ? lista_json(*v.registro) : json::Json(nullptr);
    return j;
}

namespace {

std::optional<std::string> valor_selado(const DnsTrocaSondas& sondas, std::string_view guid) {
    return sondas.selado ? sondas.selado(guid) : std::nullopt;
}

// An adapter's way back with the note of its last switch.
DnsVolta way_back_of(const DnsTrocaSondas& sondas, std::string_view guid, const DnsAnterior& mapa) {
    DnsVolta v = dns_volta(guid, valor_selado(sondas, guid), mapa);
    if (sondas.switch_note) {
        if (auto t = sondas.switch_note(guid)) v.noted_pair = dns_switch_note_from_text(*t);
    }
    return v;
}

std::vector<Ipv4> estaticos_de(const DnsTrocaSondas& sondas, std::string_view guid) {
    if (!sondas.nameserver) return {};
    auto v = sondas.nameserver(guid);
    return v ? dns_servidores_do_valor(*v) : std::vector<Ipv4>{};
}

// Takes out of the map the records that no longer stand for a switch; whether any went.
bool soltar_vencidos(DnsAnterior& mapa, const DnsTrocaSondas& sondas) {
    bool algum = false;
    for (auto it = mapa.begin(); it != mapa.end();) {
        if (dns_registro_vencido(way_back_of(sondas, it->first, mapa), estaticos_de(sondas, it->first))) {
            it = mapa.erase(it);
            algum = true;
        } else {
            ++it;
        }
    }
    return algum;
}

}  // namespace

DnsPlaca dns_placa_da_volta(const Adaptador& rota, const DnsTrocaSondas& sondas, const DnsAnterior& mapa) {
    const auto placa = [&](uint32_t indice, const std::string& guid, bool da_internet) {
        DnsPlaca p;
        p.indice = indice;
        p.guid = guid;
        p.da_internet = da_internet;
        p.estaticos = estaticos_de(sondas, guid);
        p.volta = dns_volta_da_placa(way_back_of(sondas, guid, mapa), p.estaticos);
        return p;
    };
    const auto completar = [&](DnsPlaca p) {
        if (sondas.nome) p.nome = sondas.nome(p.indice);
        return p;
    };
    DnsPlaca da_rota = placa(rota.indice, rota.guid, true);
    if (da_rota.volta.ha() || !sondas.indice) return completar(std::move(da_rota));
    // Every other card with a record or a sealed copy, in GUID order.
    std::set<std::string> outras;
    for (const auto& [guid, lista] : mapa) outras.insert(guid);
    if (sondas.selados) {
        for (auto& guid : sondas.selados()) {
            if (guid_de_texto(guid)) outras.insert(std::move(guid));
        }
    }
    for (const auto& guid : outras) {
        if (text::iequals_ascii(guid, rota.guid)) continue;
        DnsPlaca p = placa(0, guid, false);
        if (!p.volta.ha()) continue;
        const auto indice = sondas.indice(guid);
        if (!indice || *indice == rota.indice) continue;
        p.indice = *indice;
        return completar(std::move(p));
    }
    return completar(std::move(da_rota));
}

DnsPlaca dns_volta_da_maquina(const Adaptador& rota, const DnsTrocaSondas& sondas) {
    DnsAnterior mapa = dns_anterior_ler();
    if (std::unique_lock l(troca_m(), std::try_to_lock); l.owns_lock()) {
        if (soltar_vencidos(mapa, sondas)) (void)dns_anterior_gravar(mapa);
    }
    return dns_placa_da_volta(rota, sondas, mapa);
}

json::Json dns_placa_json(const DnsPlaca& p) {
    json::Json j = dns_volta_json(p.volta);
    j["placa"] = json::Json{{"nome", p.nome ? json::Json(*p.nome) : json::Json(nullptr)},
                            {"internet", p.da_internet},
                            {"estaticos", lista_json(p.estaticos)},
                            {"daTroca", dns_da_troca(p.estaticos)},
                            {"pelaMetade", dns_cut_short(p.estaticos, p.volta)}};
    return j;
}

namespace {

// Why a command line did not do its work, and whether it may still be doing it (left running).
struct FalhaDaLinha {
    std::string texto;
    bool nada_rodou = false;   // it never started
    bool ainda_roda = false;   // it was left to finish on its own
    uint32_t exit_code = 0;    // of one that ended with an error
};

// Runs the command interpreter of the system folder (never one an environment variable names) as
// administrator with these parameters, and waits for its success.
Result<void, FalhaDaLinha> executar_linha(const std::string& linha, const DnsTrocaSondas& sondas,
                                          const cancel::Token& parar) {
    auto pasta = sysinfo::system_folder();
    if (!pasta) return err(FalhaDaLinha{fmt::format("não encontrei a pasta do sistema: {}", pasta.error().text()), true});
    if (parar.requested()) return err(FalhaDaLinha{std::string(cancel::kEncerrando), true});
    auto filho = sondas.executar(winpath::join(*pasta, "cmd.exe"), linha);
    if (!filho) return err(FalhaDaLinha{std::move(filho).error(), true});
    auto fim = filho->wait(sondas.espera, parar);
    // An elevated command interpreter cut short could leave the adapter half switched: it is let
    // go to finish, and "dns_anterior.json" still holds the way back.
    if (fim && !*fim && parar.requested()) return err(FalhaDaLinha{std::string(cancel::kEncerrando), false, true});
    if (fim && !*fim) return err(FalhaDaLinha{"o Windows demorou demais para trocar o DNS", false, true});
    const uint32_t codigo = fim ? **fim : 1;
    if (codigo != 0)
        return err(FalhaDaLinha{fmt::format("o Windows recusou a troca do DNS (código {})", codigo), false, false, codigo});
    return {};
}

// What a command line that ended with an error did to the card, by what the card holds then.
enum class LineOutcome {
    Done,       // what the line sets: only a step after the servers failed
    Unchanged,  // as it was
    CutShort,   // the first servers of what the line sets, without the rest
    Other,      // anything else (another program changed it meanwhile)
};

LineOutcome line_outcome(const std::vector<Ipv4>& after, const std::vector<Ipv4>& before, const std::vector<Ipv4>& target) {
    if (after == target) return LineOutcome::Done;
    if (after == before) return LineOutcome::Unchanged;
    if (!after.empty() && after.size() < target.size() && std::equal(after.begin(), after.end(), target.begin()))
        return LineOutcome::CutShort;
    return LineOutcome::Other;
}

// "a", "a e b", "a, b e c".
std::string in_words(const std::vector<Ipv4>& l) {
    std::string out;
    for (size_t k = 0; k < l.size(); ++k) out += (k == 0 ? "" : k + 1 == l.size() ? " e " : ", ") + l[k].text();
    return out;
}

// The card in words: by its name when it does not carry the traffic.
std::string card_in_words(const DnsPlaca& p) {
    if (p.da_internet) return "a placa de rede";
    return p.nome ? fmt::format("a placa de rede “{}”", *p.nome) : std::string("a outra placa de rede");
}

std::string card_now_holds(std::string_view card, const std::vector<Ipv4>& after) {
    return after.empty() ? fmt::format("{} ficou no DNS automático", card)
                         : fmt::format("{} ficou com {}", card, in_words(after));
}

// The failure of a way back (or of putting back the confirmed servers) in words that match the card.
std::string way_back_failure(const FalhaDaLinha& f, LineOutcome outcome, const DnsPlaca& card,
                             const std::vector<Ipv4>& after, const std::vector<Ipv4>& target) {
    if (outcome == LineOutcome::CutShort) {
        const std::vector<Ipv4> missing(target.begin() + static_cast<std::ptrdiff_t>(after.size()), target.end());
        return fmt::format("o Windows parou a volta do DNS no meio (código {}): {} ficou só com {}, sem {}", f.exit_code,
                           card_in_words(card), in_words(after), in_words(missing));
    }
    if (outcome == LineOutcome::Other) return fmt::format("{}: {}", f.texto, card_now_holds(card_in_words(card), after));
    return f.texto;
}

}  // namespace

Result<std::vector<Ipv4>, std::string> dns_aplicar(std::string_view id, const DnsTrocaSondas& sondas,
                                                   const cancel::Token& parar) {
    const auto adaptador = sondas.adaptador();
    if (!adaptador) return err(std::string("não consegui identificar a placa de rede conectada à internet"));
    std::lock_guard troca(troca_m());
    DnsAnterior mapa = dns_anterior_ler();

    const DnsProvedor* provedor = dns_provedor(id);
    if (!provedor && id != "auto") return err(std::string("DNS desconhecido"));

    // Records that no longer stand for a switch go, whatever comes of this one.
    if (soltar_vencidos(mapa, sondas)) (void)dns_anterior_gravar(mapa);
    const DnsAnterior lido = mapa;

    std::string linha;
    if (provedor) {
        const std::string& guid = adaptador->guid;
        const DnsVolta volta = way_back_of(sondas, guid, mapa);
        const bool selado = volta.selo == DnsVolta::Selo::Lido;
        // What the card holds before the switch, as Windows has it.
        const std::vector<Ipv4> agora = estaticos_de(sondas, guid);
        bool selar = false;
        if (dns_da_troca(agora) || dns_cut_short(agora, volta) || (selado && agora == volta.selado)) {
            // Switched already, or part way (a switch or a way back cut short), or back on its
            // sealed servers: the way back is kept as it is. A record lost since is made again from
            // the sealed copy; with neither, what came before the program's resolvers is not known,
            // and the way back is the automatic servers.
            if (!volta.registro) mapa[guid] = selado ? volta.selado : std::vector<Ipv4>{};
        } else if (!selado && volta.registro && agora.empty()) {
            // The automatic servers a way back without a sealed copy gave it: the record's servers
            // are still offered, and the way back is the automatic servers again.
        } else {
            // Servers neither the record's nor the program's: the user's own, the new way back,
            // sealed by the same elevated command line.
            mapa[guid] = agora;
            selar = true;
        }
        if (mapa != lido) {
            if (auto g = dns_anterior_gravar(mapa); !g) return err(std::move(g).error());
        }
        // The way back sealed first, then the note of the pair, then the pair.
        linha = fmt::format("/d /c {}{} && {}", selar ? dns_comando_selar(guid, agora) + " && " : std::string(),
                            dns_switch_note_command(guid, *provedor),
                            std::string_view(dns_linha_trocar(adaptador->indice, *provedor)).substr(std::string_view("/d /c ").size()));
        if (auto r = executar_linha(linha, sondas, parar); !r) {
            // A switch that did not happen (never started, or refused with the card as it was)
            // leaves no way back of its own; one left running may still happen, and keeps it.
            FalhaDaLinha f = std::move(r).error();
            if (f.nada_rodou || f.ainda_roda) {
                if (f.nada_rodou && mapa != lido) (void)dns_anterior_gravar(lido);
                return err(std::move(f.texto));
            }
            const std::vector<Ipv4> after = estaticos_de(sondas, guid);
            switch (line_outcome(after, agora, {provedor->primario, provedor->secundario})) {
                case LineOutcome::Done:
                    break;
                case LineOutcome::Unchanged:
                    if (mapa != lido) (void)dns_anterior_gravar(lido);
                    return err(std::move(f.texto));
                case LineOutcome::CutShort:
                    // The way back recorded and sealed before the first netsh command stays.
                    return err(fmt::format(
                        "o Windows parou a troca do DNS no meio (código {}): a placa de rede ficou só com {}, o primeiro "
                        "dos dois servidores do {}",
                        f.exit_code, provedor->primario.text(), provedor->nome));
                case LineOutcome::Other:
                    return err(fmt::format("{}: {}", f.texto, card_now_holds("a placa de rede", after)));
            }
        }
        return sondas.servidores_atuais();
    }

    // The way back belongs to the card that was switched, whichever carries the traffic now.
    const DnsPlaca placa = dns_placa_da_volta(*adaptador, sondas, mapa);
    const DnsVolta& volta = placa.volta;
    const bool selado = volta.selo == DnsVolta::Selo::Lido;
    // No card switched: the automatic servers only for one that is on them already or on what a
    // switch of the program sets; servers the user chose are not the program's to undo.
    if (!volta.ha() && !placa.estaticos.empty() && !dns_da_troca(placa.estaticos))
        return err(std::string("o Zantor não trocou o DNS desta placa de rede: os servidores dela ficam como estão"));
    // The sealed copy is put back whatever the record says, and deleted once it is; without one
    // that reads, the automatic servers (DHCP), as Windows gives them.
    const std::vector<Ipv4> target = selado ? volta.selado : std::vector<Ipv4>{};
    linha = dns_linha_voltar(placa.indice, target);
    if (selado) linha += " && " + dns_comando_esquecer(placa.guid);

    if (auto r = executar_linha(linha, sondas, parar); !r) {
        const FalhaDaLinha& f = r.error();
        if (f.nada_rodou || f.ainda_roda) return err(f.texto);
        // Servers back with a step after them failed (the flush, the copy's deletion: a copy left
        // holds what the card has, which stands for no switch) is a way back done.
        const std::vector<Ipv4> after = estaticos_de(sondas, placa.guid);
        const LineOutcome outcome = line_outcome(after, placa.estaticos, target);
        if (outcome != LineOutcome::Done) return err(way_back_failure(f, outcome, placa, after, target));
    }
    // The record goes with the servers it names: once the sealed ones are back, or when it names
    // none (the automatic servers were its way back). Servers no copy vouches for stay named
    // until they are put back or the user lets them go.
    const bool cumprido = selado || (volta.registro && volta.registro->empty());
    if (cumprido && mapa.erase(placa.guid) > 0) (void)dns_anterior_gravar(mapa);
    return sondas.servidores_atuais();
}

namespace {

// The servers the page sent back, and the card of the way back they are checked against.
struct Confirmados {
    std::vector<Ipv4> lista;
    DnsAnterior mapa;
    DnsPlaca placa;
};

// `por_na_placa`: the servers go on a card, so each must be one a DNS server can have; a list
// only let go need just be the record's, whatever another program wrote into it.
Result<Confirmados, std::string> confirmados(const std::vector<std::string>& servidores, const DnsTrocaSondas& sondas,
                                             bool por_na_placa) {
    std::optional<std::vector<Ipv4>> lista;
    if (por_na_placa) {
        lista = dns_lista_de_servidores(servidores);
    } else if (!servidores.empty()) {
        lista.emplace();
        for (const auto& t : servidores) {
            auto a = parse_ipv4(t);
            if (!a) return err(std::string("servidores de DNS inválidos"));
            lista->push_back(*a);
        }
    }
    if (!lista) return err(std::string("servidores de DNS inválidos"));
    const auto adaptador = sondas.adaptador();
    if (!adaptador) return err(std::string("não consegui identificar a placa de rede conectada à internet"));
    Confirmados c{std::move(*lista), dns_anterior_ler(), {}};
    if (soltar_vencidos(c.mapa, sondas)) (void)dns_anterior_gravar(c.mapa);
    c.placa = dns_placa_da_volta(*adaptador, sondas, c.mapa);
    return c;
}

}  // namespace

Result<std::vector<Ipv4>, std::string> dns_repor(const std::vector<std::string>& servidores,
                                                 const DnsTrocaSondas& sondas, const cancel::Token& parar) {
    std::lock_guard troca(troca_m());
    auto c = confirmados(servidores, sondas, true);
    if (!c) return err(std::move(c).error());
    const DnsVolta& volta = c->placa.volta;
    const bool selado = volta.selo == DnsVolta::Selo::Lido;
    // Only the very list the card's record or its sealed copy holds: the page offers no other.
    const bool do_selo = selado && volta.selado == c->lista;
    const bool do_registro = volta.registro && *volta.registro == c->lista;
    if (!do_selo && !do_registro) return err(std::string("servidores de DNS inválidos"));
    std::string linha = dns_linha_voltar(c->placa.indice, c->lista);
    if (do_selo) linha += " && " + dns_comando_esquecer(c->placa.guid);

    if (auto r = executar_linha(linha, sondas, parar); !r) {
        const FalhaDaLinha& f = r.error();
        if (f.nada_rodou || f.ainda_roda) return err(f.texto);
        const std::vector<Ipv4> after = estaticos_de(sondas, c->placa.guid);
        const LineOutcome outcome = line_outcome(after, c->placa.estaticos, c->lista);
        if (outcome != LineOutcome::Done) return err(way_back_failure(f, outcome, c->placa, after, c->lista));
    }
    if ((!selado || do_selo) && c->mapa.erase(c->placa.guid) > 0) (void)dns_anterior_gravar(c->mapa);
    return sondas.servidores_atuais();
}

Result<void, std::string> dns_esquecer(const std::vector<std::string>& servidores, const DnsTrocaSondas& sondas) {
    std::lock_guard troca(troca_m());
    auto c = confirmados(servidores, sondas, false);
    if (!c) return err(std::move(c).error());
    const DnsVolta& volta = c->placa.volta;
    // Only a record no sealed copy vouches for, and only the servers the page showed.
    if (volta.selo == DnsVolta::Selo::Lido || !volta.registro || *volta.registro != c->lista)
        return err(std::string("servidores de DNS inválidos"));
    c->mapa.erase(c->placa.guid);
    return dns_anterior_gravar(c->mapa);
}

}  // namespace zt::quick_tools
