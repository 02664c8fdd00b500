// The result page's chart: the frame times of one typical "antes" round and one typical "depois"
// round, each reduced to at most 240 points that keep every spike.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "agent/proof/stats.h"

namespace zt::proof {

inline constexpr size_t kPontosGrafico = 240;

struct Grafico {
    std::vector<float> antes;   // frame times in ms, time order, at most 240
    std::vector<float> depois;
    bool operator==(const Grafico&) const = default;
};

// The round whose avg_fps is the median: indices sorted by avg_fps ascending (total order, equal
// values keep their order), the one at position n / 2 (for an even count the upper middle).
// Nothing for an empty list.
std::optional<size_t> indice_mediano(std::span<const Estatisticas> rodadas);

// n <= 240 frame times: each as a float. More: exactly 240 points, point i the largest frame time
// (NaN ignored, from 0.0) of frames floor(i n / 240) up to, not including,
// min(n, max(floor((i + 1) n / 240), floor(i n / 240) + 1)).
std::vector<float> pontos_grafico(std::span<const double> frames_ms);

// The median round of each side reduced to points; nothing when a side has no round.
// `stats_*[i]` are the statistics of `rodadas_*[i]`.
std::optional<Grafico> serie_grafico(std::span<const DadosRodada> rodadas_antes, std::span<const Estatisticas> stats_antes,
                                     std::span<const DadosRodada> rodadas_depois,
                                     std::span<const Estatisticas> stats_depois);

}  // namespace zt::proof
