// Test helper: the frames the comparison judges in each round of a capture, and how many of them
// belong to the other side. The frames are read by the program's own reader and cut at the marks
// as the comparison cuts them (from 5 s after a round's mark up to the next mark); a frame's side
// is told by its frame time, the nearer of the two sides' (a stutter of three frames' time counts
// as its side's too). Round 1 and every odd round are "antes".
#pragma once
#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/proof/capture_reader.h"
#include "agent/proof/compare.h"

namespace zt::testing {

struct RodadaJulgada {
    size_t quadros = 0;        // frames judged in the round
    size_t do_outro_lado = 0;  // of which the frame time is the other side's
};

inline std::vector<RodadaJulgada> janelas_julgadas(std::string_view captura, std::span<const double> marcas,
                                                   std::string_view jogo, double antes_ms, double depois_ms) {
    std::vector<RodadaJulgada> out(marcas.empty() ? 0 : marcas.size() - 1);
    auto lida = proof::ler_quadros(captura, jogo);
    if (!lida || marcas.empty()) return out;
    const double desvio = std::fabs(lida->inicio_s - marcas[0]) <= proof::kFolgaInicioS ? lida->inicio_s : 0.0;
    const double maior = std::max(antes_ms, depois_ms);
    for (const auto& q : lida->quadros) {
        if (!(q.frame_ms <= 1000)) continue;
        const double t = q.t_s + desvio;
        for (size_t i = 0; i + 1 < marcas.size(); ++i) {
            if (!(t >= marcas[i] + 5.0 && t < marcas[i + 1])) continue;
            const double v = q.frame_ms > 2 * maior ? q.frame_ms / 3 : q.frame_ms;
            const bool antes = std::fabs(v - antes_ms) < std::fabs(v - depois_ms);
            ++out[i].quadros;
            if (antes != (i % 2 == 0)) ++out[i].do_outro_lado;
        }
    }
    return out;
}

}  // namespace zt::testing
