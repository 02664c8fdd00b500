// Test helper: synthetic frame captures in the frame-capture program's current column set, round by
// round, with a deterministic jitter, for the proof's tests and benchmarks.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace zt::testing {

struct TrechoSintetico {
    double segundos = 27;                 // capture time this stretch lasts
    double frame_ms = 10;                 // mean frame time
    double ruido = 0;                     // jitter: each frame x (1 + ruido x u), u uniform in [-1, 1)
    std::optional<double> gpu_fracao;     // GPU busy time as a share of the frame time
    std::optional<double> latencia_ms;    // input-to-photon latency of every frame
};

struct OpcoesCaptura {
    std::string jogo = "game.exe";
    double inicio_s = 0;           // the first frame's time on the capture's clock
    bool carimbos_ms = true;       // CPUStartTime in milliseconds; false: no time-stamp column
    bool outro_processo = false;   // a row of another process after every 8th frame
    bool colunas_completas = false;  // every column of the current set, as the program writes them
    uint64_t semente = 0x9E3779B97F4A7C15ull;
};

class GeradorSintetico {
public:
    explicit GeradorSintetico(uint64_t s) : x_(s ? s : 1) {}
    // Uniform in [-1, 1).
    double proximo() {
        x_ ^= x_ << 13, x_ ^= x_ >> 7, x_ ^= x_ << 17;
        return static_cast<double>(x_ >> 11) * 0x1.0p-52 - 1.0;
    }

private:
    uint64_t x_;
};

// The frames of each stretch one after another; frame times written with 4 decimals (as the
// program writes them), the time stamps following the written frame times.
inline std::string captura_sintetica(const std::vector<TrechoSintetico>& trechos, const OpcoesCaptura& o = {}) {
    std::string out;
    if (o.colunas_completas)
        out += "Application,ProcessID,SwapChainAddress,PresentRuntime,SyncInterval,PresentFlags,AllowsTearing,"
               "PresentMode,FrameType,CPUStartTime,MsBetweenSimulationStart,MsBetweenPresents,MsBetweenDisplayChange,"
               "MsInPresentAPI,MsRenderPresentLatency,MsUntilDisplayed,MsPCLatency,MsCPUBusy,MsCPUWait,MsGPULatency,"
               "MsGPUTime,MsGPUBusy,MsGPUWait,MsVideoBusy,MsAnimationError,AnimationTime,MsAllInputToPhotonLatency,"
               "MsClickToPhotonLatency\n";
    else
        out += o.carimbos_ms ? "Application,CPUStartTime,MsBetweenPresents,MsGPUBusy,MsAllInputToPhotonLatency\n"
                             : "Application,MsBetweenPresents,MsGPUBusy,MsAllInputToPhotonLatency\n";
    GeradorSintetico g(o.semente);
    double t_ms = o.inicio_s * 1000;
    uint64_t n = 0;
    const auto opt = [](const std::optional<double>& v) { return v ? fmt::format("{:.4f}", *v) : std::string("NA"); };
    for (const auto& tr : trechos) {
        const double fim_ms = t_ms + tr.segundos * 1000;
        while (t_ms < fim_ms) {
            const double f = tr.frame_ms * (1 + tr.ruido * g.proximo());
            const std::string fs = fmt::format("{:.4f}", f);
            const double fw = std::stod(fs);
            std::optional<double> gpu;
            if (tr.gpu_fracao) gpu = fw * *tr.gpu_fracao;
            if (o.colunas_completas) {
                fmt::format_to(std::back_inserter(out),
                               "{},7720,0x0000017C4E8B2A10,DXGI,0,512,1,Hardware: Independent Flip,Application,{:.4f},"
                               "NA,{},{},0.0911,3.9000,5.0011,NA,1.2032,2.9628,0.3110,3.8012,{},0.3759,0.0000,NA,"
                               "{:.4f},{},NA\n",
                               o.jogo, t_ms, fs, fs, opt(gpu), t_ms, opt(tr.latencia_ms));
            } else if (o.carimbos_ms) {
                fmt::format_to(std::back_inserter(out), "{},{:.4f},{},{},{}\n", o.jogo, t_ms, fs, opt(gpu),
                               opt(tr.latencia_ms));
            } else {
                fmt::format_to(std::back_inserter(out), "{},{},{},{}\n", o.jogo, fs, opt(gpu), opt(tr.latencia_ms));
            }
            if (o.outro_processo && ++n % 8 == 0) out += "Discord.exe,1,16.6667,NA,NA\n";
            t_ms += fw;
        }
    }
    return out;
}

// The run's marks for `rodadas` rounds of `segundos` each from `inicio` (seconds).
inline std::vector<double> marcas_rodadas(size_t rodadas, double segundos = 27, double inicio = 0) {
    std::vector<double> m;
    for (size_t i = 0; i <= rodadas; ++i) m.push_back(inicio + segundos * static_cast<double>(i));
    return m;
}

}  // namespace zt::testing
