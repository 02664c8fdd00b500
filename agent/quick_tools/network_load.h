// The network load test: how much the ping to 1.1.1.1 grows while four downloads fill the
// downlink and then two uploads fill the uplink (bufferbloat), graded from A+ to F with a
// Portuguese explanation and advice. About 25 s on the blocking pool.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "agent/quick_tools/network_stats.h"
#include "common/ipv4.h"
#include "common/json_fwd.h"
#include "common/result.h"
#include "common/url.h"
#include "platform/cancel.h"
#include "platform/clock.h"
#include "platform/netinfo.h"

namespace zt::quick_tools {

// The public speed-test service: "/__down?bytes=N" answers N bytes, "/__up" takes a POST body.
inline constexpr const char* kCargaServidor = "https://speed.cloudflare.com";
inline constexpr uint64_t kCargaLimiteDown = 320'000'000;
inline constexpr uint64_t kCargaPedidoDown = 25'000'000;
inline constexpr uint64_t kCargaLimiteUp = 80'000'000;
inline constexpr uint64_t kCargaCorpoUp = 2'000'000;
inline constexpr size_t kCargaBuffer = 65536;

struct CargaNota {
    double aumento_ms = 0;
    std::string nota;   // "A+", "A", "B", "C", "D", "F"
    std::string nivel;  // "ok", "atencao", "ruim"
    std::string frase;
};

struct CargaResultado {
    RedeEstatisticas parado;
    RedeEstatisticas baixando;
    RedeEstatisticas enviando;
    double down_mbps = 0;
    double up_mbps = 0;
    CargaNota nota;
};

// The grade of the three phases (the idle one has a median).
CargaNota carga_nota(const RedeEstatisticas& parado, const RedeEstatisticas& baixando,
                     const RedeEstatisticas& enviando, bool wifi);

// Shared by the workers of one loaded phase.
struct CargaFluxo {
    // The phase's end (or the program's): the workers stop, their transfers are let go.
    cancel::Token parar;
    std::atomic<uint64_t> bytes{0};
    // Notes the first moment the workers' byte limit was reached: the bytes stopped flowing then.
    void marcar_cheio();
    std::optional<clk::MonoTime> cheio() const;

private:
    mutable std::mutex m_;
    std::optional<clk::MonoTime> cheio_;
};
using CargaTrabalhador = std::function<void(CargaFluxo&)>;

// Pings the target every 200 ms (900 ms time-out) until the time has passed or `parar` is set.
RedeEstatisticas carga_ping(netinfo::Icmp& icmp, Ipv4 alvo, std::chrono::milliseconds duracao,
                            const cancel::Token& parar = cancel::never());
// One loaded phase: the workers start, 1.5 s later the pings run for the time given while the
// bytes are counted; then the workers are told to stop and awaited. The throughput in Mbit/s
// over the time the bytes flowed: the pings' time, up to the moment the byte limit was reached;
// when a fast line reached it before the pings began, all the bytes over the time it took.
// `parar` set ends the phase at once, its workers with it.
std::pair<RedeEstatisticas, double> carga_medir(netinfo::Icmp& icmp, Ipv4 alvo, std::chrono::milliseconds duracao,
                                                int trabalhadores, const CargaTrabalhador& trabalho,
                                                const cancel::Token& parar = cancel::never());

// Mbit/s of a phase: inicio when the workers started, t0 and t1 the pings' start and end, b0 and
// b1 the bytes counted then, cheio the moment the byte limit was reached, if it was.
double carga_vazao(clk::MonoTime inicio, clk::MonoTime t0, clk::MonoTime t1, uint64_t b0, uint64_t b1,
                   std::optional<clk::MonoTime> cheio);

// GETs of 25,000,000 bytes read 64 KiB at a time until told to stop or 320,000,000 bytes were
// counted by all; a failed request is retried after 300 ms.
void carga_download(CargaFluxo& f, const url::Url& servidor);
// POSTs of 2,000,000 bytes of 'Z' until told to stop or 80,000,000 bytes were sent by all.
void carga_upload(CargaFluxo& f, const url::Url& servidor);

// The whole test against the service at `servidor` (an https origin). `parar` set (the program
// ends) stops it within a ping's time-out, with cancel::kEncerrando.
Result<CargaResultado, std::string> rede_carga(const std::string& servidor = kCargaServidor,
                                               const cancel::Token& parar = cancel::never());

// Keys "parado", "baixando", "enviando" ("ms", "jitter", "perda", "amostras"), "down_mbps",
// "up_mbps", "aumento_ms", "nota", "nivel", "frase".
json::Json carga_json(const CargaResultado& r);

}  // namespace zt::quick_tools
