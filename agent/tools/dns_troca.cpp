#include "agent/tools/dns_troca.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "agent/common/data_dir.h"
#include "agent/common/elevated_launch.h"
#include "agent/common/json_file.h"
#include "agent/setup/registry_read.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/netinfo.h"
#include "platform/system_info.h"

namespace zt::tools {

namespace {

constexpr uint64_t kMaiorArquivo = 1024 * 1024;

// Two switches may write at once; their temporary files must not mix.
std::mutex& gravacao_m() {
    static std::mutex m;
    return m;
}

bool da_tabela(Ipv4 a) {
    for (const auto& p : dns_provedores()) {
        if (a == p.primario || a == p.secundario) return true;
    }
    return false;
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

std::vector<Ipv4> dns_servidores_a_guardar(std::string_view nameserver) {
    std::vector<Ipv4> out = dns_servidores_do_valor(nameserver);
    if (std::all_of(out.begin(), out.end(), da_tabela)) out.clear();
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
        return setup::registry_read_string(
            reg::Hive::LocalMachine,
            "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + std::string(guid), "NameServer");
    };
    s.selado = [](std::string_view guid) {
        return setup::registry_read_string(reg::Hive::LocalMachine, kChaveDnsSelado, guid);
    };
    s.executar = [](std::string_view exe, std::string_view parametros) { return executar_como_admin(exe, parametros); };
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

json::Json dns_volta_json(const DnsVolta& v) {
    const auto lista = [](const std::vector<Ipv4>& l) {
        json::Json j = json::Json::array();
        for (const auto& a : l) j.push_back(a.text());
        return j;
    };
    json::Json j = json::Json::object();
    j["selo"] = v.selo == DnsVolta::Selo::Lido ? "lido" : v.selo == DnsVolta::Selo::Ilegivel ? "ilegivel" : "ausente";
    j["selado"] = v.selo == DnsVolta::Selo::Lido ? lista(v.selado) : json::Json(nullptr);
    j["registro"] = v.registro ? lista(*v.registro) : json::Json(nullptr);
    return j;
}

namespace {

// Runs the command interpreter of the system folder (never one an environment variable names) as
// administrator with these parameters, and waits for its success.
Result<void, std::string> executar_linha(const std::string& linha, const DnsTrocaSondas& sondas,
                                         const cancel::Token& parar) {
    auto pasta = sysinfo::system_folder();
    if (!pasta) return err(fmt::format("não encontrei a pasta do sistema: {}", pasta.error().text()));
    if (parar.requested()) return err(std::string(cancel::kEncerrando));
    auto filho = sondas.executar(winpath::join(*pasta, "cmd.exe"), linha);
    if (!filho) return err(std::move(filho).error());
    auto fim = filho->wait(sondas.espera, parar);
    // An elevated command interpreter cut short could leave the adapter half switched: it is let
    // go to finish, and "dns_anterior.json" still holds the way back.
    if (fim && !*fim && parar.requested()) return err(std::string(cancel::kEncerrando));
    if (fim && !*fim) return err(std::string("o Windows demorou demais para trocar o DNS"));
    const uint32_t codigo = fim ? **fim : 1;
    if (codigo != 0) return err(fmt::format("o Windows recusou a troca do DNS (código {})", codigo));
    return {};
}

std::optional<std::string> valor_selado(const DnsTrocaSondas& sondas, std::string_view guid) {
    return sondas.selado ? sondas.selado(guid) : std::nullopt;
}

}  // namespace

Result<std::vector<Ipv4>, std::string> dns_aplicar(std::string_view id, const DnsTrocaSondas& sondas,
                                                   const cancel::Token& parar) {
    const auto adaptador = sondas.adaptador();
    if (!adaptador) return err(std::string("não consegui identificar a placa de rede conectada à internet"));
    DnsAnterior mapa = dns_anterior_ler();

    const DnsProvedor* provedor = dns_provedor(id);
    const bool voltar = id == "auto";
    if (!provedor && !voltar) return err(std::string("DNS desconhecido"));

    const DnsVolta volta = dns_volta(adaptador->guid, valor_selado(sondas, adaptador->guid), mapa);
    const bool selado = volta.selo == DnsVolta::Selo::Lido;
    std::string linha;
    if (provedor) {
        const auto valor = sondas.nameserver(adaptador->guid);
        const std::vector<Ipv4> nomeados = valor ? dns_servidores_do_valor(*valor) : std::vector<Ipv4>{};
        const std::vector<Ipv4> agora = valor ? dns_servidores_a_guardar(*valor) : std::vector<Ipv4>{};
        if (!mapa.contains(adaptador->guid)) {
            // A record lost since the first switch is made again from the sealed copy.
            mapa[adaptador->guid] = selado ? volta.selado : agora;
            if (auto g = dns_anterior_gravar(mapa); !g) return err(std::move(g).error());
        }
        linha = dns_linha_trocar(adaptador->indice, *provedor);
        // Sealed by the same elevated command line, and only a record that says what Windows holds
        // now: one another program wrote, or one kept from before a switch without a seal, is not;
        // nor one that stands for resolvers of the table (what came before them is not known).
        const bool so_da_tabela = agora.empty() && !nomeados.empty();
        if (volta.selo != DnsVolta::Selo::Lido && mapa[adaptador->guid] == agora && !so_da_tabela)
            linha = fmt::format("/d /c {} && {}", dns_comando_selar(adaptador->guid, agora),
                                std::string_view(linha).substr(std::string_view("/d /c ").size()));
    } else {
        // The sealed copy is put back whatever the record says, and deleted once it is; without
        // one that reads, the automatic servers (DHCP), as Windows gives them.
        linha = dns_linha_voltar(adaptador->indice, selado ? volta.selado : std::vector<Ipv4>{});
        if (selado) linha += " && " + dns_comando_esquecer(adaptador->guid);
    }

    if (auto r = executar_linha(linha, sondas, parar); !r) return err(std::move(r).error());
    if (voltar && mapa.erase(adaptador->guid) > 0) (void)dns_anterior_gravar(mapa);
    return sondas.servidores_atuais();
}

Result<std::vector<Ipv4>, std::string> dns_repor(const std::vector<std::string>& servidores,
                                                 const DnsTrocaSondas& sondas, const cancel::Token& parar) {
    std::vector<Ipv4> lista;
    for (const auto& t : servidores) {
        auto a = parse_ipv4(t);
        if (!a) return err(std::string("servidores de DNS inválidos"));
        lista.push_back(*a);
    }
    if (lista.empty() || lista.size() > 4) return err(std::string("servidores de DNS inválidos"));
    const auto adaptador = sondas.adaptador();
    if (!adaptador) return err(std::string("não consegui identificar a placa de rede conectada à internet"));

    DnsAnterior mapa = dns_anterior_ler();
    const DnsVolta volta = dns_volta(adaptador->guid, valor_selado(sondas, adaptador->guid), mapa);
    const bool selado = volta.selo == DnsVolta::Selo::Lido;
    std::string linha = dns_linha_voltar(adaptador->indice, lista);
    if (selado && volta.selado == lista) linha += " && " + dns_comando_esquecer(adaptador->guid);

    if (auto r = executar_linha(linha, sondas, parar); !r) return err(std::move(r).error());
    if ((!selado || volta.selado == lista) && mapa.erase(adaptador->guid) > 0) (void)dns_anterior_gravar(mapa);
    return sondas.servidores_atuais();
}

}  // namespace zt::tools
