/*
 * Works out the figures of a measurement round from its frame times, GPU times and latencies. Each
 * round is handled alone: its frames are copied, the slowest are brought to the front in order,
 * and the lows, percentile and median are read from that one copy, while the original order serves
 * the sums, stutters and GPU pairs. Ordering uses the bit pattern of the doubles, so equal input
 * gives the same arrangement of values and the same rounding in the sums.
 */
#include "agent/proof/stats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zt::proof {

namespace {

// Read as integers, negative doubles sort backwards, so for them all bits but the sign are
// flipped. Thus -0.0 becomes -1 and lands just below +0.0, which is 0.
int64_t chave_total(double x) {
    int64_t i;
    std::memcpy(&i, &x, sizeof i);
    return i ^ static_cast<int64_t>(static_cast<uint64_t>(i >> 63) >> 1);
}

bool maior_total(double a, double b) { return chave_total(a) > chave_total(b); }

double soma(std::span<const double> v) {
    double s = 0;
    for (double x : v) s += x;
    return s;
}

}  // namespace

bool menor_total(double a, double b) { return chave_total(a) < chave_total(b); }

std::optional<double> mediana(std::span<const double> valores, size_t minimo) {
    if (valores.size() < minimo || valores.empty()) return std::nullopt;
    std::vector<double> v(valores.begin(), valores.end());
    const size_t h = v.size() / 2;
    // After this the lower half stands unsorted before position h, so for an even count the other
    // middle value is its maximum. For {4, 1, 3, 2}, h is 2, alto 3, baixo 2 and the result 2.5.
    std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(h), v.end(), menor_total);
    const double alto = v[h];
    if (v.size() % 2 == 1) return alto;
    const double baixo = *std::max_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(h), menor_total);
    return (baixo + alto) * 0.5;
}

Estatisticas estatisticas_rodada(const DadosRodada& r) {
    Estatisticas e;
    const size_t n = r.frames_ms.size();
    // Returning here keeps the divisions by n and by the total time below from running on zero.
    if (n == 0) return e;
    const double nd = static_cast<double>(n);
    e.frames = n;
    e.seconds = soma(r.frames_ms) / 1000;

    // The slowest frames in order, slowest first, as far as the lows and the percentile reach;
    // the rest only partitioned.
    std::vector<double> d(r.frames_ms.begin(), r.frames_ms.end());
    const size_t k1 = std::max<size_t>(1, static_cast<size_t>(std::ceil(nd * 0.01)));
    const size_t k01 = std::max<size_t>(1, static_cast<size_t>(std::ceil(nd * 0.001)));
    const size_t ip99 = std::min(n - 1, static_cast<size_t>(std::floor(nd * 0.01)));
    // For 2200 frames k1 is 22, k01 is 3 and ip99 is 22, so 23 frames must be in order: the
    // percentile needs one more than the lows.
    const size_t k = std::max({k1, k01, ip99 + 1});
    const auto at = [&](size_t i) { return d.begin() + static_cast<ptrdiff_t>(i); };
    std::nth_element(d.begin(), at(k - 1), d.end(), maior_total);
    std::sort(d.begin(), at(k), maior_total);

    e.p99_ms = d[ip99];
    e.low1_fps = 1000 / (soma(std::span(d).first(k1)) / static_cast<double>(k1));
    e.low01_fps = 1000 / (soma(std::span(d).first(k01)) / static_cast<double>(k01));

    const size_t h = n / 2;
    // The front k are already in place, so only the rest is partitioned around the middle. This is
    // skipped only for a single frame, where h is 0 and k is 1.
    if (h >= k) std::nth_element(at(k), at(h), d.end(), maior_total);
    if (n % 2 == 1) {
        e.median_ms = d[h];
    } else {
        // The element just before h in descending order: the smallest of those placed before it.
        const double antes = h - 1 < k ? d[h - 1] : *std::min_element(at(k), at(h), menor_total);
        e.median_ms = (antes + d[h]) / 2;
    }

    // Both conditions count: at a median of 4 ms a frame of 8.5 ms is more than double but only
    // 4.5 ms above, so it is not a stutter.
    for (double f : r.frames_ms)
        if (f > 2 * e.median_ms && f - e.median_ms >= 5.0) ++e.stutters;

    const size_t com_gpu = std::min(r.gpu_ms.size(), n);
    uint64_t pares = 0, limitados = 0;
    std::vector<double> ocupacao;
    for (size_t i = 0; i < com_gpu; ++i) {
        if (!r.gpu_ms[i]) continue;
        const double g = *r.gpu_ms[i], f = r.frames_ms[i];
        ++pares;
        if (g >= 0.9 * f) ++limitados;
        const double pct = 100 * g / f;
        ocupacao.push_back(pct < 100 ? pct : 100.0);
    }
    // Since n is at least 1 here, passing this test means pares is not zero, so the division is
    // defined and ocupacao has a value.
    if (2 * pares >= n) {
        e.gpu_bound_pct = 100 * static_cast<double>(limitados) / static_cast<double>(pares);
        e.gpu_ocupada_pct = mediana(ocupacao, 1);
    }

    e.input_lag_ms = mediana(r.latencias_ms, 30);
    e.avg_fps = nd / e.seconds;
    e.stutters_per_min = static_cast<double>(e.stutters) / (e.seconds / 60);
    return e;
}

std::vector<Estatisticas> estatisticas_rodadas(std::span<const DadosRodada> rodadas) {
    std::vector<Estatisticas> out;
    out.reserve(rodadas.size());
    for (const auto& r : rodadas) out.push_back(estatisticas_rodada(r));
    return out;
}

}  // namespace zt::proof
