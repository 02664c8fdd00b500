/*
 * Computes trend figures from pairs of points; the slope collects its quotients in the caller's
 * scratch array and hands them to the median, which reorders that array in place.
 */
#include "agent/live/statistics.h"

#include <algorithm>

namespace zt::live {

double median_f64(double* v, size_t n) {
    if (n == 0) return 0;
    auto less = [](double a, double b) { return total_key(a) < total_key(b); };
    const size_t k = n / 2;
    std::nth_element(v, v + k, v + n, less);
    if (n % 2 == 1) return v[k];
    // With an even count the lower middle is the largest value left of v[k]: for 4, 1, 3, 2 that
    // is 2, and the result is 2.5.
    const double lower = *std::max_element(v, v + k, less);
    return (v[k] + lower) / 2;
}

double theil_sen_slope(const double* xs, const double* ys, size_t n, double* scratch) {
    size_t m = 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            const double dx = xs[j] - xs[i];
            if (dx > 0) scratch[m++] = (ys[j] - ys[i]) / dx;
        }
    return m == 0 ? 0 : median_f64(scratch, m);
}

double kendall_tau(const double* ys, size_t n) {
    if (n < 2) return 0;
    int64_t s = 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) s += (ys[j] > ys[i]) - (ys[j] < ys[i]);
    return static_cast<double>(s) / (static_cast<double>(n) * static_cast<double>(n - 1) / 2);
}

}  // namespace zt::live
