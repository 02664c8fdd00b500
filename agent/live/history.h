// Time series of the live monitor's rules: a circular history of the last 640 samples of one
// metric with a time-weighted window mean, and the per-30-s minimums of one metric that give its
// ten-minute baseline. Times are awake seconds (time asleep does not count). Both have a fixed
// size and never allocate; a push is constant time, a window mean walks the history once.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zt::live {

class MetricHistory {
public:
    static constexpr size_t kCapacity = 640;

    // A sample older than the newest one empties the history first.
    void push(double time, double value);
    void clear() {
        head_ = 0;
        len_ = 0;
    }
    size_t size() const { return len_; }
    // Sample i, 0 the oldest.
    double time_at(size_t i) const { return times_[(head_ + i) % kCapacity]; }
    double value_at(size_t i) const { return values_[(head_ + i) % kCapacity]; }

private:
    std::array<double, kCapacity> times_{};
    std::array<double, kCapacity> values_{};
    size_t head_ = 0;
    size_t len_ = 0;
};

struct WindowMean {
    bool valid = false;
    double mean = 0;
};

// The time-weighted mean over the last `window` seconds before now. Not valid on an empty
// history, when no sample lies in the window, or when the history (nothing older kept) covers
// less than 90 % of the window.
WindowMean window_mean(const MetricHistory& h, double now, double window);

class BucketMins {
public:
    static constexpr size_t kBuckets = 21;
    static constexpr double kBucketSeconds = 30;

    void clear();
    const std::optional<double>& last_time() const { return last_time_; }
    double last_value() const { return last_value_; }
    uint64_t count() const { return count_; }

private:
    friend void bucket_min_push(BucketMins& b, double t, double v);
    friend std::optional<double> bucket_baseline(const BucketMins& b);
    struct Bucket {
        bool filled = false;
        int64_t id = 0;
        double min = 0;
    };
    std::optional<double> last_time_;
    double last_value_ = 0;
    std::array<Bucket, kBuckets> buckets_{};
    uint64_t count_ = 0;
};

// Records v in the 30-s bucket of t. Not a finite t or v: nothing changes. A t earlier than the
// last one empties every bucket first.
void bucket_min_push(BucketMins& b, double t, double v);
// The lowest value of the current 30-s bucket and the 20 before it; none without one.
std::optional<double> bucket_baseline(const BucketMins& b);

}  // namespace zt::live
