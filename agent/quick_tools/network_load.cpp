/*
 * Measures how much a loaded connection slows the ping and turns that into a grade, a sentence and
 * JSON. rede_carga runs three phases in order over one ICMP handle: idle pings, pings under four
 * download workers, pings under two upload workers. In a loaded phase the workers and the pinging
 * thread share one CargaFluxo, whose counter gives the throughput and whose token ends the
 * transfers. The idle phase comes first, as its median is the baseline carga_nota subtracts from
 * the others.
 */
#include "agent/quick_tools/network_load.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "agent/quick_tools/network_monitor.h"
#include "common/json.h"
#include "platform/clock.h"
#include "platform/https.h"

namespace zt::quick_tools {

namespace {

using namespace std::chrono_literals;

constexpr auto kParado = 6000ms;
constexpr auto kBaixando = 9000ms;
constexpr auto kEnviando = 7000ms;
constexpr auto kAquecimento = 1500ms;
constexpr auto kIntervaloPing = 200ms;
constexpr auto kRetentativa = 300ms;
constexpr auto kTempoCliente = 20s;

json::Json fase_json(const RedeEstatisticas& e) {
    json::Json j = json::Json::object();
    j["ms"] = e.mediana ? json::number_or_null(*e.mediana) : json::Json(nullptr);
    j["jitter"] = json::number_or_null(e.jitter);
    j["perda"] = json::number_or_null(e.perda);
    j["amostras"] = e.amostras;
    return j;
}

url::Url endereco(const url::Url& servidor, std::string_view alvo) {
    url::Url u = servidor;
    u.target = std::string(alvo);
    return u;
}

}  // namespace

CargaNota carga_nota(const RedeEstatisticas& parado, const RedeEstatisticas& baixando,
                     const RedeEstatisticas& enviando, bool wifi) {
    const double m0 = parado.mediana.value_or(0);
    auto subida = [&](const RedeEstatisticas& f) -> std::optional<double> {
        if (!f.mediana) return std::nullopt;
        return std::max(*f.mediana - m0, 0.0);
    };
    const auto sb = subida(baixando);
    const auto se = subida(enviando);
    // The worse of the two rises counts, and a phase without a median is passed over: idle 10 ms,
    // no download median and upload 25 ms give 15. With neither median the rise is set to 1000,
    // which lands in F.
    const double n = sb && se ? std::max(*sb, *se) : sb ? *sb : se ? *se : 1000.0;
    const double l = std::max(baixando.perda, enviando.perda);
    const double j = std::max(baixando.jitter, enviando.jitter);

    std::string_view nota;
    if (n < 5) {
        nota = l >= 10 ? "C" : (l >= 2 || j > 30) ? "B" : "A+";
    } else {
        nota = n < 30 ? "A" : n < 60 ? "B" : n < 200 ? "C" : n < 400 ? "D" : "F";
        // Loss of 10% or more can only worsen the grade to C: a rise of 45 ms with 12% loss drops
        // from B to C, while 250 ms with the same loss stays D.
        if (l >= 10) {
            if (nota == "A" || nota == "B") nota = "C";
        } else if ((l >= 2 || j > 30) && nota == "A") {
            nota = "B";
        }
    }
    CargaNota r;
    r.aumento_ms = n;
    r.nota = std::string(nota);
    r.nivel = (nota == "A+" || nota == "A") ? "ok" : nota == "B" ? "atencao" : "ruim";

    // Loss outweighs the rise when naming the worse phase; at equal loss the greater rise decides,
    // and a full tie names the download.
    const bool upload_pior = enviando.perda > baixando.perda ||
                             (enviando.perda == baixando.perda && se.value_or(0) > sb.value_or(0));
    const char* fase = upload_pior ? "enviando (live, upload, nuvem)" : "baixando (download, vídeo, atualização)";

    std::string detalhes = fmt::format("o ping subiu {:.0f} ms", n);
    if (l >= 2) detalhes += fmt::format(", {:.0f}% dos pings não voltaram em 0,9 s", l);
    if (j > 30) detalhes += fmt::format(", a oscilação foi a {:.0f} ms (parado: {:.0f} ms)", j, parado.jitter);
    const char* obs_wifi = wifi ? " No Wi-Fi a fila do rádio também pesa: teste no cabo." : "";

    if (r.nivel == "ok") {
        r.frase = fmt::format("Sua conexão segura bem: com a internet cheia {}. Download na casa não deve atrapalhar o jogo.",
                              detalhes);
    } else if (r.nivel == "atencao") {
        r.frase = fmt::format("Com a conexão cheia {}, {}. Dá para jogar, mas evite downloads e uploads grandes durante a "
                              "partida.{}",
                              fase, detalhes, obs_wifi);
    } else {
        r.frase = fmt::format("Bufferbloat: com a conexão cheia {}, {}. O que resolve: ativar QoS/SQM (ou \"prioridade "
                              "para jogos\") no roteador e limitar a banda um pouco abaixo do contratado.{}",
                              fase, detalhes, obs_wifi);
    }
    return r;
}

// Several workers can cross the limit, as each may have a transfer under way; keeping the first
// moment stops a late one from stretching the time the throughput is divided by.
void CargaFluxo::marcar_cheio() {
    std::lock_guard l(m_);
    if (!cheio_) cheio_ = clk::mono();
}

std::optional<clk::MonoTime> CargaFluxo::cheio() const {
    std::lock_guard l(m_);
    return cheio_;
}

// Echoes go out one after another, so a lost one holds up the next until its time-out: at 900 ms
// each, 6 s of silence yield 7 samples, not 30. The token is looked at between echoes, so a stop
// can wait for the one under way.
RedeEstatisticas carga_ping(netinfo::Icmp& icmp, Ipv4 alvo, std::chrono::milliseconds duracao,
                            const cancel::Token& parar) {
    std::vector<Amostra> amostras;
    const auto fim = clk::mono() + duracao;
    while (clk::mono() < fim && !parar.requested()) {
        const auto inicio = clk::mono();
        amostras.push_back(amostra_do_eco(icmp.echo(alvo, carga_do_eco(), kLimiteEco)));
        const auto passado = clk::mono() - inicio;
        if (passado < kIntervaloPing) (void)parar.sleep_for(kIntervaloPing - passado);
    }
    return rede_estatisticas(std::span<const Amostra>(amostras));
}

// Example: 10,000,000 bytes at t0 and 100,000,000 at t1, 9 s apart, are 90,000,000 times 8 bits
// over 9 s, or 80 Mbit/s.
double carga_vazao(clk::MonoTime inicio, clk::MonoTime t0, clk::MonoTime t1, uint64_t b0, uint64_t b1,
                   std::optional<clk::MonoTime> cheio) {
    // The bytes over the time they flowed.
    uint64_t bytes = b1 - b0;
    auto de = t0;
    auto ate = t1;
    if (cheio) {
        // The limit fell in the warm-up, so b1 - b0 would be close to nothing. All bytes since the
        // workers started are used instead: 320,000,000 in 1 s give 2560 Mbit/s.
        if (*cheio <= t0) {
            bytes = b1;
            de = inicio;
        }
        // A worker can reach the limit after t1 was taken but before it is joined, so the end is
        // held to t1.
        ate = std::min(*cheio, t1);
    }
    const double segundos = std::chrono::duration<double>(ate - de).count();
    return segundos > 0 ? static_cast<double>(bytes) * 8.0 / 1'000'000.0 / segundos : 0.0;
}

std::pair<RedeEstatisticas, double> carga_medir(netinfo::Icmp& icmp, Ipv4 alvo, std::chrono::milliseconds duracao,
                                                int trabalhadores, const CargaTrabalhador& trabalho,
                                                const cancel::Token& parar) {
    CargaFluxo fluxo;
    // Passes the caller's stop on to the phase's own token, the one the workers and pings watch.
    // It is declared after fluxo and so destroyed before it, which keeps the captured reference
    // valid.
    const cancel::Token::Hook fim_do_programa(parar, [&fluxo] { fluxo.parar.request(); });
    const auto inicio = clk::mono();
    std::vector<std::thread> threads;
    for (int i = 0; i < trabalhadores; ++i) {
        try {
            threads.emplace_back([&] { trabalho(fluxo); });
        } catch (const std::system_error&) {
            break;  // fewer workers fill less of the line; the figures still hold
        }
    }
    (void)fluxo.parar.sleep_for(kAquecimento);
    // The clock is read before the counter here and after it at the end, so the bytes counted all
    // fall between t0 and t1.
    const auto t0 = clk::mono();
    const uint64_t b0 = fluxo.bytes.load();
    RedeEstatisticas e = carga_ping(icmp, alvo, duracao, fluxo.parar);
    const uint64_t b1 = fluxo.bytes.load();
    const auto t1 = clk::mono();
    fluxo.parar.request();
    // The workers hold references to fluxo and trabalho, so they must end before this returns; the
    // join also makes sure cheio() is final.
    for (auto& t : threads) t.join();

    const double mbps = carga_vazao(inicio, t0, t1, b0, b1, fluxo.cheio());
    return {e, mbps};
}

void carga_download(CargaFluxo& f, const url::Url& servidor) {
    auto sessao = https::Session::open(kTempoCliente, f.parar);
    if (!sessao) return;
    const url::Url u = endereco(servidor, fmt::format("/__down?bytes={}", kCargaPedidoDown));
    bool cheio = false;
    const std::function<bool(std::span<const char>)> ler = [&](std::span<const char> pedaco) {
        if (f.parar.requested()) return false;
        if (f.bytes.fetch_add(pedaco.size()) + pedaco.size() >= kCargaLimiteDown) {
            f.marcar_cheio();
            cheio = true;
            return false;
        }
        return true;
    };
    while (!f.parar.requested() && !cheio && f.bytes.load() < kCargaLimiteDown) {
        if (!sessao->get(u, kCargaBuffer, ler)) (void)f.parar.sleep_for(kRetentativa);
    }
}

// A body counts only once the server has answered 2xx, all 2,000,000 bytes at once, so 40 accepted
// posts reach the limit. A post still under way when the pings end is missing from b1.
void carga_upload(CargaFluxo& f, const url::Url& servidor) {
    auto sessao = https::Session::open(kTempoCliente, f.parar);
    if (!sessao) return;
    const url::Url u = endereco(servidor, "/__up");
    const std::string corpo(kCargaCorpoUp, 'Z');
    while (!f.parar.requested() && f.bytes.load() <= kCargaLimiteUp - 1) {
        auto r = sessao->post(u, corpo);
        if (!r || *r < 200 || *r > 299) {
            (void)f.parar.sleep_for(kRetentativa);
        } else if (f.bytes.fetch_add(kCargaCorpoUp) + kCargaCorpoUp >= kCargaLimiteUp) {
            f.marcar_cheio();
        }
    }
}

Result<CargaResultado, std::string> rede_carga(const std::string& servidor, const cancel::Token& parar) {
    auto base = url::parse(servidor);
    if (!base) return err(std::move(base).error());
    const url::Url origem = *base;

    bool wifi = false;
    if (auto rota = netinfo::best_route(kCloudflareDns)) {
        auto tipo = netinfo::interface_type(rota->interface_index);
        wifi = tipo && *tipo == netinfo::kIfTypeIeee80211;
    }
    auto icmp = netinfo::Icmp::open();
    if (!icmp) return err(std::string("o Windows não deixou medir o ping (ICMP)"));

    const auto cancelado = [] { return err(std::string(cancel::kEncerrando)); };
    CargaResultado r;
    r.parado = carga_ping(*icmp, kCloudflareDns, kParado, parar);
    // Checked before the median, because a phase cut short may have no samples and would otherwise
    // be reported as a ping without answers.
    if (parar.requested()) return cancelado();
    if (!r.parado.mediana)
        return err(std::string("1.1.1.1 não respondeu ao ping. Sem internet ou com o ping bloqueado, o teste não tem como "
                               "medir."));
    std::tie(r.baixando, r.down_mbps) =
        carga_medir(*icmp, kCloudflareDns, kBaixando, 4, [&](CargaFluxo& f) { carga_download(f, origem); }, parar);
    if (parar.requested()) return cancelado();
    std::tie(r.enviando, r.up_mbps) =
        carga_medir(*icmp, kCloudflareDns, kEnviando, 2, [&](CargaFluxo& f) { carga_upload(f, origem); }, parar);
    if (parar.requested()) return cancelado();
    // One working direction is enough for a grade: 0.3 down with 87.25 up goes on.
    if (r.down_mbps < 0.5 && r.up_mbps < 0.5)
        return err(std::string("não consegui encher a conexão (o servidor de teste da Cloudflare não respondeu). Tente de "
                               "novo em instantes."));
    r.nota = carga_nota(r.parado, r.baixando, r.enviando, wifi);
    return r;
}

json::Json carga_json(const CargaResultado& r) {
    json::Json j = json::Json::object();
    j["parado"] = fase_json(r.parado);
    j["baixando"] = fase_json(r.baixando);
    j["enviando"] = fase_json(r.enviando);
    j["down_mbps"] = json::number_or_null(r.down_mbps);
    j["up_mbps"] = json::number_or_null(r.up_mbps);
    j["aumento_ms"] = json::number_or_null(r.nota.aumento_ms);
    j["nota"] = r.nota.nota;
    j["nivel"] = r.nota.nivel;
    j["frase"] = r.nota.frase;
    return j;
}

}  // namespace zt::quick_tools
