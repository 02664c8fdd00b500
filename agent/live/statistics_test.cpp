// The trend statistics, checked against numpy.
#include "agent/live/statistics.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zt::live {
namespace {

TEST(LiveStatistics, TheilSenKendallAndMediansMatchNumpy) {
    // Expected values computed with numpy 1.24 (np.median of the pairwise slopes, np.sign sums).
    constexpr size_t n = 40;
    // Forty points make 40 * 39 / 2 = 780 pairs, the most slopes theil_sen_slope can store here.
    double x[n], y[n], scratch[780];
    for (size_t i = 0; i < n; ++i) {
        // The offset cycles through 0, 7 and 14, so the steps are uneven, yet x keeps growing: the
        // smallest step is 600 - 14 = 586.
        x[i] = static_cast<double>(i) * 600.0 + static_cast<double>(i % 3) * 7.0;
        y[i] = 100.0 + 3.5 * static_cast<double>(i) + static_cast<double>((i * 7919) % 13) - 6.0 + (i % 4 == 0 ? 0.25 : 0);
    }
    EXPECT_NEAR(theil_sen_slope(x, y, n, scratch), 0.005920120070040857, 1e-15);
    EXPECT_NEAR(theil_sen_slope(x, y, 20, scratch), 0.006439551308683008, 1e-15);
    EXPECT_NEAR(theil_sen_slope(x + 20, y + 20, 20, scratch), 0.006099006697331388, 1e-15);
    EXPECT_NEAR(kendall_tau(y, n), 0.9564102564102565, 1e-15);
    double c[n];
    std::copy(y, y + n, c);
    EXPECT_DOUBLE_EQ(median_f64(c, n), 168.75);
    // Copied afresh because the call above reordered c; the first 37 values must be those of y.
    std::copy(y, y + n, c);
    EXPECT_DOUBLE_EQ(median_f64(c, 37), 165.25);
    EXPECT_EQ(median_f64(c, 0), 0);
    const double same[3] = {5, 5, 5};
    EXPECT_EQ(theil_sen_slope(same, y, 3, scratch), 0) << "no pair with x growing";
}

}  // namespace
}  // namespace zt::live
