/*
 * Checks the figures against cases worked by hand, and the ring at the point where new samples
 * start to replace old ones.
 */
#include "agent/quick_tools/network_stats.h"

#include <gtest/gtest.h>

#include <vector>

namespace zt::quick_tools {
namespace {

constexpr Amostra X = std::nullopt;

TEST(RedeEstatisticas, FiguresOfARing) {
    const struct {
        std::vector<Amostra> amostras;
        std::optional<double> mediana;
        double jitter, perda;
    } cases[] = {
        {{10, X, 30, 20}, 20.0, 15.0, 25.0},  // lost samples are skipped, not gaps
        {{}, std::nullopt, 0, 0},
        {{X, X, X}, std::nullopt, 0, 100},
        {{7}, 7.0, 0, 0},
        {{X, 9, X}, 9.0, 0, 100.0 * 2 / 3},
        {{10, 20, 40, 30}, 25.0, (10 + 20 + 10) / 3.0, 0},  // even count: mean of the two middle values
        {{5, 1, 9}, 5.0, 6.0, 0},
    };
    // The case 5, 1, 9 pins jitter to arrival order: (4 + 8) / 2 = 6, where sorted values would
    // give 4.
    for (const auto& c : cases) {
        const auto e = rede_estatisticas(std::span<const Amostra>(c.amostras));
        EXPECT_EQ(e.mediana, c.mediana);
        EXPECT_DOUBLE_EQ(e.jitter, c.jitter);
        EXPECT_DOUBLE_EQ(e.perda, c.perda);
        EXPECT_EQ(e.amostras, c.amostras.size());
    }
}

TEST(RedeEstatisticas, TheRingKeepsTheLastSixty) {
    Anel a;
    for (uint32_t i = 1; i <= 61; ++i) a.push(i);
    ASSERT_EQ(a.size(), 60u);
    EXPECT_EQ(a[0], Amostra(2));
    EXPECT_EQ(a[59], Amostra(61));
    // A lost sample takes a slot like an answered one, so the 2 drops out, 3 becomes the oldest
    // and the count stays 60.
    a.push(X);
    EXPECT_EQ(a[0], Amostra(3));
    EXPECT_EQ(a.perdidas(), 1u);
    EXPECT_EQ(rede_estatisticas(a).amostras, 60u);
    a.clear();
    EXPECT_TRUE(a.empty());
    EXPECT_FALSE(a.algum_respondido());
}

}  // namespace
}  // namespace zt::quick_tools
