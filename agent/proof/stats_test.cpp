#include "agent/proof/stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace zt::proof {
namespace {

DadosRodada rodada(std::vector<double> frames) {
    DadosRodada r;
    r.frames_ms = std::move(frames);
    r.jogo = "game.exe";
    return r;
}

// Frame times 1, 2, ..., n ms in a shuffled order.
std::vector<double> embaralhados(size_t n) {
    std::vector<double> v(n);
    std::iota(v.begin(), v.end(), 1.0);
    uint32_t x = 2463534242u;
    for (size_t i = n; i > 1; --i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        std::swap(v[i - 1], v[x % i]);
    }
    return v;
}

TEST(EstatisticasRodada, SteadyTenMilliseconds) {
    const auto e = estatisticas_rodada(rodada(std::vector<double>(300, 10.0)));
    EXPECT_EQ(e.frames, 300u);
    EXPECT_EQ(e.seconds, 3.0);
    EXPECT_EQ(e.avg_fps, 100.0);
    EXPECT_EQ(e.median_ms, 10.0);
    EXPECT_EQ(e.p99_ms, 10.0);
    EXPECT_EQ(e.low1_fps, 100.0);
    EXPECT_EQ(e.low01_fps, 100.0);
    EXPECT_EQ(e.stutters, 0u);
    EXPECT_EQ(e.stutters_per_min, 0.0);
    EXPECT_EQ(e.gpu_bound_pct, std::nullopt);
    EXPECT_EQ(e.gpu_ocupada_pct, std::nullopt);
    EXPECT_EQ(e.input_lag_ms, std::nullopt);
}

TEST(EstatisticasRodada, NoFramesGivesZeros) {
    EXPECT_EQ(estatisticas_rodada(rodada({})), Estatisticas{});
}

// The lows average the k slowest frames, the percentile is one element, slowest first.
TEST(EstatisticasRodada, LowsAndPercentileCountFromTheSlowest) {
    const struct {
        size_t n;
        size_t k1, k01, p99_rank;  // p99 is the p99_rank-th slowest
    } casos[] = {
        {300, 3, 1, 4}, {1234, 13, 2, 13}, {1, 1, 1, 1}, {99, 1, 1, 1}, {100, 1, 1, 2}, {101, 2, 1, 2},
        {1000, 10, 1, 11}, {1001, 11, 2, 11}, {2000, 20, 2, 21},
    };
    for (const auto& c : casos) {
        const auto e = estatisticas_rodada(rodada(embaralhados(c.n)));
        const double n = static_cast<double>(c.n);
        // The slowest k of 1..n are n, n-1, ..., n-k+1; their mean is n - (k-1)/2.
        const auto low = [&](size_t k) {
            double s = 0;
            for (size_t i = 0; i < k; ++i) s += n - static_cast<double>(i);
            return 1000 / (s / static_cast<double>(k));
        };
        EXPECT_EQ(e.low1_fps, low(c.k1)) << c.n;
        EXPECT_EQ(e.low01_fps, low(c.k01)) << c.n;
        EXPECT_EQ(e.p99_ms, n + 1 - static_cast<double>(c.p99_rank)) << c.n;
        EXPECT_EQ(e.median_ms, c.n % 2 ? (n + 1) / 2 : (n / 2 + (n / 2 + 1)) / 2) << c.n;
    }
}

TEST(EstatisticasRodada, StuttersNeedTwiceTheMedianAndFiveMillisecondsMore) {
    const auto com = [](double mediana, double f) {
        std::vector<double> v(301, mediana);
        v[150] = f;
        return estatisticas_rodada(rodada(v)).stutters;
    };
    EXPECT_EQ(com(10, 20), 0u);    // not more than twice the median
    EXPECT_EQ(com(10, 20.1), 1u);
    EXPECT_EQ(com(3, 7), 0u);      // twice the median but only 4 ms above it
    EXPECT_EQ(com(3, 8), 1u);      // exactly 5 ms above counts
    const auto e = estatisticas_rodada(rodada([] {
        std::vector<double> v(3000, 10.0);
        for (size_t i = 0; i < 5; ++i) v[i * 500] = 40;
        return v;
    }()));
    EXPECT_EQ(e.stutters, 5u);
    EXPECT_EQ(e.stutters_per_min, 5 / (e.seconds / 60));
}

TEST(EstatisticasRodada, GpuFiguresNeedHalfTheFrames) {
    const auto com_gpu = [](size_t presentes, double g) {
        auto r = rodada(std::vector<double>(300, 10.0));
        r.gpu_ms.assign(300, std::nullopt);
        for (size_t i = 0; i < presentes; ++i) r.gpu_ms[i * 2] = g;
        return estatisticas_rodada(r);
    };
    EXPECT_EQ(com_gpu(149, 9.0).gpu_bound_pct, std::nullopt);
    EXPECT_EQ(com_gpu(149, 9.0).gpu_ocupada_pct, std::nullopt);
    EXPECT_EQ(com_gpu(150, 9.0).gpu_bound_pct, 100.0);  // exactly 0.9 of the frame time is bound
    EXPECT_EQ(com_gpu(150, 9.0).gpu_ocupada_pct, 100 * 9.0 / 10);
    EXPECT_EQ(com_gpu(150, 8.99).gpu_bound_pct, 0.0);
    EXPECT_EQ(com_gpu(150, 25.0).gpu_ocupada_pct, 100.0);  // more than the frame time is 100 %

    // A frame whose GPU time is exactly 0.9 x its frame time, however that rounds.
    auto r = rodada({16.7, 33.3, 7.1, 8.2});
    for (double f : r.frames_ms) r.gpu_ms.push_back(0.9 * f);
    EXPECT_EQ(estatisticas_rodada(r).gpu_bound_pct, 100.0);

    // Mixed: 3 of 4 bound; occupancies 95, 90, 100, 50 -> median (90 + 95) * 0.5.
    auto m = rodada({10, 10, 10, 10});
    m.gpu_ms = {9.5, 9.0, 12.0, 5.0};
    const auto e = estatisticas_rodada(m);
    EXPECT_EQ(e.gpu_bound_pct, 75.0);
    EXPECT_EQ(e.gpu_ocupada_pct, (100 * 9.0 / 10 + 100 * 9.5 / 10) * 0.5);

    // A GPU list longer or shorter than the frames: only the first n frames count.
    auto c = rodada({10, 10});
    c.gpu_ms = {9.5, std::nullopt, 9.5, 9.5};
    EXPECT_EQ(estatisticas_rodada(c).gpu_bound_pct, 100.0);
    c.gpu_ms = {std::nullopt};
    EXPECT_EQ(estatisticas_rodada(c).gpu_bound_pct, std::nullopt);
}

TEST(EstatisticasRodada, InputLagFromThirtyLatencies) {
    auto r = rodada(std::vector<double>(300, 10.0));
    for (int i = 29; i >= 1; --i) r.latencias_ms.push_back(i);
    EXPECT_EQ(estatisticas_rodada(r).input_lag_ms, std::nullopt);
    r.latencias_ms.push_back(30.5);
    EXPECT_EQ(estatisticas_rodada(r).input_lag_ms, (15 + 16) * 0.5);  // even count: the two middle ones
    r.latencias_ms.push_back(0.25);
    EXPECT_EQ(estatisticas_rodada(r).input_lag_ms, 15.0);
}

TEST(Mediana, SortedCopyMiddleAndMinimumCount) {
    const std::vector<double> v = {5, 1, 4, 2};
    EXPECT_EQ(mediana(v, 1), 3.0);
    EXPECT_EQ(mediana(v, 4), 3.0);
    EXPECT_EQ(mediana(v, 5), std::nullopt);
    EXPECT_EQ(v, (std::vector<double>{5, 1, 4, 2}));  // not changed
    EXPECT_EQ(mediana(std::vector<double>{7}, 1), 7.0);
    EXPECT_EQ(mediana(std::vector<double>{}, 0), std::nullopt);
    // Total order: -0 sorts before +0; NaN after every number.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::signbit(*mediana(std::vector<double>{0.0, -0.0, -0.0}, 1)));
    EXPECT_EQ(mediana(std::vector<double>{nan, 1, 2}, 1), 2.0);
    EXPECT_TRUE(menor_total(-0.0, 0.0));
    EXPECT_FALSE(menor_total(0.0, -0.0));
    EXPECT_TRUE(menor_total(std::numeric_limits<double>::infinity(), nan));
    EXPECT_TRUE(menor_total(-nan, -std::numeric_limits<double>::infinity()));
}

TEST(EstatisticasRodadas, OnePerRoundInOrder) {
    const std::vector<DadosRodada> rs = {rodada(std::vector<double>(300, 10.0)), rodada(std::vector<double>(300, 20.0))};
    const auto e = estatisticas_rodadas(rs);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].avg_fps, 100.0);
    EXPECT_EQ(e[1].avg_fps, 50.0);
}

}  // namespace
}  // namespace zt::proof
