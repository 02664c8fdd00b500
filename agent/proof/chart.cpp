/*
 * Finds the round with the median average frame rate on each side and thins its frame times to a
 * bounded series, taking each bucket's maximum so that a spike survives.
 */
#include "agent/proof/chart.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace zt::proof {

std::optional<size_t> indice_mediano(std::span<const Estatisticas> rodadas) {
    if (rodadas.empty()) return std::nullopt;
    std::vector<size_t> idx(rodadas.size());
    std::iota(idx.begin(), idx.end(), size_t{0});
    std::stable_sort(idx.begin(), idx.end(),
                     [&](size_t a, size_t b) { return menor_total(rodadas[a].avg_fps, rodadas[b].avg_fps); });
    return idx[idx.size() / 2];
}

std::vector<float> pontos_grafico(std::span<const double> frames_ms) {
    const size_t n = frames_ms.size();
    std::vector<float> out;
    if (n <= kPontosGrafico) {
        out.reserve(n);
        for (double f : frames_ms) out.push_back(static_cast<float>(f));
        return out;
    }
    out.reserve(kPontosGrafico);
    for (size_t i = 0; i < kPontosGrafico; ++i) {
        // Both bounds come from the same floor division, so each bucket ends where the next
        // begins. With n = 241, bucket 238 holds frame 238 alone and bucket 239 holds frames 239
        // and 240.
        const size_t ini = i * n / kPontosGrafico;
        const size_t fim = std::min(n, std::max((i + 1) * n / kPontosGrafico, ini + 1));
        double maior = 0.0;
        for (size_t j = ini; j < fim; ++j)
            if (!std::isnan(frames_ms[j])) maior = std::max(maior, frames_ms[j]);
        out.push_back(static_cast<float>(maior));
    }
    return out;
}

std::optional<Grafico> serie_grafico(std::span<const DadosRodada> rodadas_antes, std::span<const Estatisticas> stats_antes,
                                     std::span<const DadosRodada> rodadas_depois,
                                     std::span<const Estatisticas> stats_depois) {
    const auto a = indice_mediano(stats_antes);
    const auto d = indice_mediano(stats_depois);
    // The index comes from the statistics but is used on the rounds, so it is checked against
    // their count too; an index past it gives no chart.
    if (!a || !d || *a >= rodadas_antes.size() || *d >= rodadas_depois.size()) return std::nullopt;
    return Grafico{pontos_grafico(rodadas_antes[*a].frames_ms), pontos_grafico(rodadas_depois[*d].frames_ms)};
}

}  // namespace zt::proof
