/*
 * Checks how the chart picks its rounds and thins their frames. The inputs are built so that the
 * right answer follows from an index: ramps, a single spike, and rounds whose frame times tell
 * them apart.
 */
#include "agent/proof/chart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zt::proof {
namespace {

// Only the average frame rate is set, the one field that the choice of the median round reads.
std::vector<Estatisticas> com_fps(std::vector<double> fps) {
    std::vector<Estatisticas> v;
    for (double f : fps) v.push_back({.avg_fps = f});
    return v;
}

TEST(PontosGrafico, UpTo240FramesEachAsAFloat) {
    EXPECT_TRUE(pontos_grafico(std::vector<double>{}).empty());
    std::vector<double> f(240);
    for (size_t i = 0; i < f.size(); ++i) f[i] = 16.7 + 0.01 * static_cast<double>(i);
    const auto p = pontos_grafico(f);
    ASSERT_EQ(p.size(), 240u);
    for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(p[i], static_cast<float>(f[i]));
}

TEST(PontosGrafico, BucketsKeepTheirLargestFrame) {
    // 241 frames: bucket i covers floor(241 i / 240) up to floor(241 (i + 1) / 240); one holds two.
    std::vector<double> f(241);
    // Each value is its own index, so a bucket's maximum is its last frame, fim - 1, and a wrong
    // bound shows at once.
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<double>(i);
    const auto p = pontos_grafico(f);
    ASSERT_EQ(p.size(), 240u);
    size_t dobrados = 0;
    for (size_t i = 0; i < 240; ++i) {
        const size_t fim = (i + 1) * 241 / 240;
        EXPECT_EQ(p[i], static_cast<float>(fim - 1)) << i;
        // Only the last bucket, i = 239, holds two frames: 239 and 240.
        if (fim - i * 241 / 240 == 2) ++dobrados;
    }
    EXPECT_EQ(dobrados, 1u);

    // 2400 frames of 16 ms with one spike of 80: every point the maximum of 10 frames.
    std::vector<double> g(2400, 16.0);
    // With ten frames to a point, frame 1234 falls in point 123.
    g[1234] = 80.0;
    const auto q = pontos_grafico(g);
    ASSERT_EQ(q.size(), 240u);
    for (size_t i = 0; i < 240; ++i) EXPECT_EQ(q[i], i == 123 ? 80.0f : 16.0f) << i;

    // Not-a-number frames are ignored; a bucket of them alone is 0.
    std::vector<double> h(480, std::numeric_limits<double>::quiet_NaN());
    // 480 frames give two to a point, so frame 3 shares point 1 with a NaN, while point 0 has NaN
    // only.
    h[3] = 5;
    const auto r = pontos_grafico(h);
    EXPECT_EQ(r[1], 5.0f);
    EXPECT_EQ(r[0], 0.0f);
}

TEST(PontosGrafico, ManyFramesStillGive240Points) {
    std::vector<double> f(1'000'003);
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<double>(i % 1000);
    const auto p = pontos_grafico(f);
    ASSERT_EQ(p.size(), 240u);
    // Each bucket holds over 4000 frames, more than a full cycle of 1000, so each contains a 999.
    for (float v : p) EXPECT_EQ(v, 999.0f);
}

TEST(IndiceMediano, UpperMiddleOfTheSortedRounds) {
    EXPECT_EQ(indice_mediano(com_fps({})), std::nullopt);
    EXPECT_EQ(indice_mediano(com_fps({100, 101, 99, 102, 98, 103})), 1u);  // 98 99 100 101 102 103: 101
    EXPECT_EQ(indice_mediano(com_fps({120, 110, 130, 100, 140})), 0u);     // the third lowest
    EXPECT_EQ(indice_mediano(com_fps({50})), 0u);
    EXPECT_EQ(indice_mediano(com_fps({60, 60, 60, 60})), 2u);  // equal values keep their order
}

TEST(SerieGrafico, MedianRoundOfEachSide) {
    std::vector<DadosRodada> a(3), d(2);
    for (size_t i = 0; i < a.size(); ++i) a[i].frames_ms.assign(10, 10.0 + static_cast<double>(i));
    for (size_t i = 0; i < d.size(); ++i) d[i].frames_ms.assign(5, 20.0 + static_cast<double>(i));
    // The rates, not the frame times, decide the round; the frame times only show which one was
    // taken.
    const auto g = serie_grafico(a, com_fps({90, 100, 80}), d, com_fps({70, 60}));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->antes, std::vector<float>(10, 10.0f));  // 80 90 100: the round at 90
    EXPECT_EQ(g->depois, std::vector<float>(5, 20.0f));  // 60 70: the upper middle, 70
    EXPECT_EQ(serie_grafico(a, com_fps({90, 100, 80}), {}, {}), std::nullopt);
    EXPECT_EQ(serie_grafico({}, {}, d, com_fps({70, 60})), std::nullopt);
}

}  // namespace
}  // namespace zt::proof
