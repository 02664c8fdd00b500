#include "agent/quick_tools/dns_benchmark.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

#include "agent/quick_tools/dns_switch.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/dns.h"
#include "platform/net.h"
#include "platform/random.h"

namespace zt::quick_tools {

namespace {

using namespace std::chrono_literals;

constexpr std::array<DnsProvedor, 6> kProvedores{{
    {"cloudflare", "Cloudflare", {{1, 1, 1, 1}}, {{1, 0, 0, 1}}},
    {"google", "Google", {{8, 8, 8, 8}}, {{8, 8, 4, 4}}},
    {"quad9", "Quad9", {{9, 9, 9, 9}}, {{149, 112, 112, 112}}},
    {"opendns", "OpenDNS", {{208, 67, 222, 222}}, {{208, 67, 220, 220}}},
    {"adguard", "AdGuard", {{94, 140, 14, 14}}, {{94, 140, 15, 15}}},
    {"controld", "Control D", {{76, 76, 2, 0}}, {{76, 76, 10, 0}}},
}};

constexpr size_t kCabecalho = 12;
constexpr auto kLimiteResposta = 1000ms;

// The question section: the name as length-prefixed labels and a zero byte, type A, class IN.
std::string questao() {
    std::string q;
    std::string_view nome = kDnsNomeConsulta;
    while (!nome.empty()) {
        const size_t ponto = nome.find('.');
        const std::string_view rotulo = nome.substr(0, ponto);
        q.push_back(static_cast<char>(rotulo.size()));
        q.append(rotulo);
        nome = ponto == std::string_view::npos ? std::string_view() : nome.substr(ponto + 1);
    }
    q.push_back('\0');
    q.append({'\0', '\1', '\0', '\1'});
    return q;
}

double ms_de(clk::MonoTime::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

json::Json numero_opcional(const std::optional<double>& v) {
    return v && std::isfinite(*v) ? json::Json(*v) : json::Json(nullptr);
}

}  // namespace

std::span<const DnsProvedor> dns_provedores() { return kProvedores; }

const DnsProvedor* dns_provedor(std::string_view id) {
    for (const auto& p : kProvedores) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

std::string dns_pergunta(uint16_t id) {
    std::string d;
    d.push_back(static_cast<char>(id >> 8));
    d.push_back(static_cast<char>(id & 0xFF));
    d.append({'\x01', '\x00', '\x00', '\x01', '\x00', '\x00', '\x00', '\x00', '\x00', '\x00'});
    d += questao();
    return d;
}

bool dns_resposta_confere(std::string_view datagrama, std::string_view pergunta) {
    if (datagrama.size() < kCabecalho || pergunta.size() < kCabecalho) return false;
    if (datagrama[0] != pergunta[0] || datagrama[1] != pergunta[1]) return false;
    if ((static_cast<uint8_t>(datagrama[2]) & 0x80) == 0) return false;
    // One question, and it is ours.
    if (datagrama[4] != 0 || datagrama[5] != 1) return false;
    const std::string_view nossa = pergunta.substr(kCabecalho);
    if (datagrama.size() < kCabecalho + nossa.size()) return false;
    return text::iequals_ascii(datagrama.substr(kCabecalho, nossa.size()), nossa);
}

std::optional<double> dns_consulta(Ipv4 resolvedor) {
    auto sock = net::Udp::open();
    if (!sock) return std::nullopt;
    if (!sock->connect(resolvedor, 53)) return std::nullopt;
    uint8_t id_bytes[2] = {};
    if (!rnd::fill(id_bytes, sizeof id_bytes)) return std::nullopt;
    const std::string pergunta = dns_pergunta(static_cast<uint16_t>((id_bytes[0] << 8) | id_bytes[1]));
    const auto envio = clk::mono();
    if (!sock->send(pergunta)) return std::nullopt;
    char buf[512];
    while (true) {
        const auto passado = clk::mono() - envio;
        if (passado > kLimiteResposta) return std::nullopt;
        const auto resta = std::chrono::ceil<std::chrono::milliseconds>(kLimiteResposta - passado);
        auto n = sock->receive(buf, sizeof buf, std::max(resta, std::chrono::milliseconds(1)));
        if (!n) return std::nullopt;
        if (dns_resposta_confere(std::string_view(buf, *n), pergunta)) return ms_de(clk::mono() - envio);
    }
}

std::optional<double> dns_figura(std::vector<double> respostas) {
    if (respostas.size() < 2) return std::nullopt;
    std::sort(respostas.begin(), respostas.end());
    const size_t meio = respostas.size() / 2;
    return (respostas[meio - 1] + respostas[meio]) / 2.0;
}

std::optional<double> dns_latencia(Ipv4 resolvedor, const DnsConsulta& consulta, const cancel::Token& parar) {
    (void)consulta(resolvedor);
    std::vector<double> respostas;
    for (int i = 0; i < 4 && !parar.requested(); ++i) {
        if (auto ms = consulta(resolvedor)) respostas.push_back(*ms);
    }
    return dns_figura(std::move(respostas));
}

std::vector<Ipv4> dns_lista_de_parametros(const uint8_t* buf, size_t size) {
    std::vector<Ipv4> out;
    const auto base = reinterpret_cast<uintptr_t>(buf);
    uintptr_t entrada = base + dns::kFixedInfoDnsServerList;
    for (int i = 0; i < 8; ++i) {
        // The entry must lie wholly inside the buffer.
        if (entrada < base || entrada - base > size || size - (entrada - base) < dns::kIpAddrStringSize) break;
        const uint8_t* e = buf + (entrada - base);
        const uint8_t* texto = e + dns::kIpAddrStringAddress;
        size_t n = 0;
        while (n < dns::kIpAddrStringAddressLength && texto[n] != 0) ++n;
        // Each byte one Latin-1 character: a byte above 0x7F is no digit nor dot, so such a text
        // is refused like any other that is not an address.
        if (auto a = parse_ipv4(std::string_view(reinterpret_cast<const char*>(texto), n))) out.push_back(*a);
        uintptr_t proxima = 0;
        std::memcpy(&proxima, e + dns::kIpAddrStringNext, sizeof proxima);
        if (proxima == 0) break;
        entrada = proxima;
    }
    return out;
}

std::vector<Ipv4> dns_servidores_atuais() {
    const uint32_t size = dns::network_params_size();
    if (size == 0 || size > 1024 * 1024) return {};
    std::vector<uint8_t> buf(size, 0);
    if (!dns::network_params_read(buf.data(), size)) return {};
    return dns_lista_de_parametros(buf.data(), buf.size());
}

DnsMedirSondas dns_medir_sondas_do_sistema(const cancel::Token& parar) {
    DnsMedirSondas s;
    s.latencia = [&parar](Ipv4 a) { return dns_latencia(a, dns_consulta, parar); };
    s.volta = []() -> std::optional<DnsPlaca> {
        const DnsTrocaSondas troca = dns_troca_sondas_do_sistema();
        auto a = troca.adaptador();
        if (!a) return std::nullopt;
        return dns_volta_da_maquina(*a, troca);
    };
    return s;
}

DnsMedicao dns_medir(const DnsMedirSondas& sondas) {
    DnsMedicao m;
    m.atual = sondas.servidores_atuais();

    // Every measurement at once, each on a thread of its own (inline when none can be made).
    std::vector<Ipv4> alvos(m.atual.begin(), m.atual.end());
    for (const auto& p : kProvedores) alvos.push_back(p.primario);
    std::vector<std::optional<double>> figuras(alvos.size());
    std::vector<std::thread> threads;
    threads.reserve(alvos.size());
    for (size_t i = 0; i < alvos.size(); ++i) {
        try {
            threads.emplace_back([&, i] { figuras[i] = sondas.latencia(alvos[i]); });
        } catch (const std::system_error&) {
            figuras[i] = sondas.latencia(alvos[i]);
        }
    }
    for (auto& t : threads) t.join();

    size_t k = 0;
    for (; k < m.atual.size(); ++k) m.atual_cada_ms.push_back(figuras[k]);
    if (!m.atual.empty()) m.atual_ms = m.atual_cada_ms.front();
    for (const auto& p : kProvedores) {
        DnsLinha l;
        l.provedor = &p;
        l.ms = figuras[k++];
        l.atual = !m.atual.empty() && m.atual.front() == p.primario;
        m.linhas.push_back(l);
    }
    std::stable_sort(m.linhas.begin(), m.linhas.end(), [](const DnsLinha& a, const DnsLinha& b) {
        if (a.ms && b.ms) return *a.ms < *b.ms;
        return a.ms.has_value() && !b.ms.has_value();
    });

    if (sondas.volta) {
        m.volta = sondas.volta();
        m.pode_voltar = m.volta && m.volta->volta.ha();
    }
    return m;
}

json::Json dns_medicao_json(const DnsMedicao& m) {
    json::Json j = json::Json::object();
    json::Json atual = json::Json::array();
    for (const auto& a : m.atual) atual.push_back(a.text());
    j["atual"] = std::move(atual);
    j["atualMs"] = numero_opcional(m.atual_ms);
    json::Json linhas = json::Json::array();
    for (const auto& l : m.linhas) {
        json::Json o = json::Json::object();
        o["id"] = std::string(l.provedor->id);
        o["nome"] = std::string(l.provedor->nome);
        o["ips"] = json::Json::array({l.provedor->primario.text(), l.provedor->secundario.text()});
        o["ms"] = numero_opcional(l.ms);
        o["atual"] = l.atual;
        linhas.push_back(std::move(o));
    }
    j["linhas"] = std::move(linhas);
    j["podeVoltar"] = m.pode_voltar;
    json::Json cada = json::Json::array();
    for (const auto& f : m.atual_cada_ms) cada.push_back(numero_opcional(f));
    j["atualCadaMs"] = std::move(cada);
    j["voltar"] = m.volta ? dns_placa_json(*m.volta) : json::Json(nullptr);
    return j;
}

}  // namespace zt::quick_tools
