/*
 * Keeps two fixed-size stores over time: a ring of samples averaged over a trailing window, and a
 * set of bucket minimums read as a baseline. Reading changes neither store. Buckets carry absolute
 * ids, so old minimums expire by comparison and nothing has to clear them on a timer.
 */
#include "agent/live/history.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zt::live {

namespace {

constexpr double kMinWeight = 0.001;
constexpr double kMinCover = 0.9;

// floor(t / 30) as a signed 64-bit number, saturating; NaN gives 0.
int64_t bucket_id(double t) {
    const double q = std::floor(t / BucketMins::kBucketSeconds);
    if (std::isnan(q)) return 0;
    // The limits are 2^63 as a double; converting a value outside the 64-bit range would be
    // undefined.
    if (q >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (q <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(q);
}

}  // namespace

void MetricHistory::push(double time, double value) {
    if (len_ > 0 && time < time_at(len_ - 1)) clear();
    const size_t at = (head_ + len_) % kCapacity;
    times_[at] = time;
    values_[at] = value;
    if (len_ == kCapacity)
        head_ = (head_ + 1) % kCapacity;
    else
        ++len_;
}

WindowMean window_mean(const MetricHistory& h, double now, double window) {
    WindowMean out;
    const size_t n = h.size();
    if (n == 0) return out;
    const double from = now - window;
    size_t first = 0;
    while (first < n && !(h.time_at(first) >= from)) ++first;
    if (first == n) return out;
    // Cover matters only when the oldest kept sample is inside the window; an older one proves
    // that the history reaches back past its start.
    if (first == 0) {
        const double cover = std::max(0.0, (now - h.time_at(0)) / window);
        if (!(cover >= kMinCover)) return out;
    }
    double sum = 0, weights = 0;
    for (size_t i = first; i < n; ++i) {
        // A sample stands for the gap before it. The oldest has no known gap and weighs 1, and the
        // floor keeps samples with equal times from weighing nothing.
        const double w = i == 0 ? 1.0 : std::max(h.time_at(i) - h.time_at(i - 1), kMinWeight);
        sum += w * h.value_at(i);
        weights += w;
    }
    if (!(weights > 0)) return out;
    out.valid = true;
    out.mean = sum / weights;
    return out;
}

void BucketMins::clear() {
    last_time_.reset();
    last_value_ = 0;
    buckets_.fill(Bucket{});
    count_ = 0;
}

void bucket_min_push(BucketMins& b, double t, double v) {
    if (!std::isfinite(t) || !std::isfinite(v)) return;
    if (b.last_time_ && t < *b.last_time_) {
        b.buckets_.fill(BucketMins::Bucket{});
        b.count_ = 0;
    }
    b.last_time_ = t;
    b.last_value_ = v;
    const int64_t id = bucket_id(t);
    const int64_t k = static_cast<int64_t>(BucketMins::kBuckets);
    // The remainder of a negative id is negative: time -45 has id -2, which the correction moves
    // to slot 19.
    const size_t slot = static_cast<size_t>(((id % k) + k) % k);
    auto& bucket = b.buckets_[slot];
    // Ids 0 and 21 share slot 0, so the id tells a current minimum from one to be replaced.
    if (bucket.filled && bucket.id == id) {
        bucket.min = std::min(bucket.min, v);
    } else {
        bucket = {true, id, v};
        b.count_ = std::min<uint64_t>(b.count_ + 1, BucketMins::kBuckets);
    }
}

std::optional<double> bucket_baseline(const BucketMins& b) {
    if (!b.last_time_) return std::nullopt;
    // Age is measured from the last push, not from a clock, so the baseline stands still while
    // nothing is recorded.
    const int64_t now_id = bucket_id(*b.last_time_);
    std::optional<double> best;
    for (const auto& bucket : b.buckets_) {
        if (!bucket.filled || bucket.id > now_id) continue;
        int64_t age = 0;
        // Saturated ids can lie too far apart for a 64-bit difference; an overflow counts as too
        // old.
        if (__builtin_sub_overflow(now_id, bucket.id, &age) || age > static_cast<int64_t>(BucketMins::kBuckets) - 1)
            continue;
        if (!best || bucket.min < *best) best = bucket.min;
    }
    return best;
}

}  // namespace zt::live
