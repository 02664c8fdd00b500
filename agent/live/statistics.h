// The statistics of the memory-growth trends, over plain arrays: the median, the Theil-Sen slope
// and Kendall's tau, and the keys that order floats by their total order.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

namespace zt::live {

// Keys that order floats by their total order as plain integers.
inline int64_t total_key(double v) {
    const int64_t i = std::bit_cast<int64_t>(v);
    return i ^ static_cast<int64_t>(static_cast<uint64_t>(i >> 63) >> 1);
}
inline int32_t total_key(float v) {
    const int32_t i = std::bit_cast<int32_t>(v);
    return i ^ static_cast<int32_t>(static_cast<uint32_t>(i >> 31) >> 1);
}

// The median by the total order of doubles (values are reordered); 0 for none.
double median_f64(double* values, size_t count);
// Theil-Sen: the median of the pairwise slopes with x[j] > x[i]; 0 when there is none. scratch
// holds count * (count - 1) / 2 values.
double theil_sen_slope(const double* xs, const double* ys, size_t count, double* scratch);
// Kendall's tau over points in x order: (concordant - discordant) / (n (n - 1) / 2).
double kendall_tau(const double* ys, size_t count);

}  // namespace zt::live
