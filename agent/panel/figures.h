// The panel's data document ("/dados") and the figures cache behind it.
#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace zt::panel {

// The last figures the panel saw: refreshed by the monitor on visible ticks or by a sample the
// panel asked for.
struct PainelCache {
    std::mutex m;
    std::optional<clk::MonoTime> quando;
    std::optional<float> cpu;  // none until the monitor has read it
    std::optional<float> gpu;
    float mem_usada_gib = 0;
    float mem_total_gib = 0;
};

PainelCache& painel_cache();
// The figures the live monitor hands the panel: a processor or GPU figure it has not read yet is
// none.
struct PanelFigures {
    std::optional<float> cpu;
    std::optional<float> gpu;
    float mem_usada_gib = 0;
    float mem_total_gib = 0;
};
// Stores them at now.
void painel_cache_guardar(const PanelFigures& f);
// Whether the cache is older than 3 s (or empty) at now.
bool painel_cache_velho();

// Everything "/dados" shows.
struct PainelLeitura {
    std::optional<float> cpu;  // none: not read yet, written as null
    std::optional<float> gpu;
    float mem_usada_gib = 0;
    float mem_total_gib = 0;
    bool turbo = false;
    std::string modo;
    std::string jogo;
    std::optional<double> fps;
    std::optional<double> input_ms;
    std::string fps_estado = "desligado";
    std::string fps_detalhe;
    std::optional<double> ping_ms;
    std::optional<double> perda;
};

// The figures now in the cache into a reading.
void painel_cache_ler(PainelLeitura& l);

// The compact JSON object, keys in ascending byte order, numbers with a decimal point, a number
// that is not finite as null.
std::string painel_dados_json(const PainelLeitura& l);

}  // namespace zt::panel
