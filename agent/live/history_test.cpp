#include "agent/live/history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zt::live {
namespace {

MetricHistory every_2s(double from, double to, double value = 1) {
    MetricHistory h;
    for (double t = from; t <= to + 1e-9; t += 2) h.push(t, value);
    return h;
}

TEST(MetricHistory, CoverDecidesWhetherTheWindowMeanIsValid) {
    // Samples every 2 s since 0; the 60-s mean at `now`: (valid, mean).
    struct Case {
        double now;
        bool valid;
    };
    const Case cases[] = {{50, false}, {52, false}, {53.9, false}, {54, true}, {56, true}, {60, true}, {100, true}};
    for (const auto& c : cases) {
        const MetricHistory h = every_2s(0, c.now);
        const WindowMean m = window_mean(h, c.now, 60);
        EXPECT_EQ(m.valid, c.valid) << c.now;
        if (m.valid) {
            EXPECT_DOUBLE_EQ(m.mean, 1);
        }
    }
    EXPECT_FALSE(window_mean(MetricHistory{}, 10, 60).valid);
    // Nothing inside the window.
    EXPECT_FALSE(window_mean(every_2s(0, 10), 100, 60).valid);
}

TEST(MetricHistory, WeightsAreTheGapsToThePreviousSample) {
    MetricHistory h;
    h.push(0, 10);  // the oldest kept, inside the window: weight 1
    h.push(4, 20);  // weight 4
    h.push(5, 40);  // weight 1
    EXPECT_DOUBLE_EQ(window_mean(h, 5, 5).mean, (10 * 1 + 20 * 4 + 40 * 1) / 6.0);
    // The first sample in the window is not the oldest: its weight is its gap to the one before.
    EXPECT_DOUBLE_EQ(window_mean(h, 5, 2).mean, (20 * 4 + 40 * 1) / 5.0);
    // Two samples at the same time: the second weighs 0.001.
    MetricHistory same;
    same.push(0, 0);
    same.push(10, 100);
    same.push(10, 0);
    EXPECT_NEAR(window_mean(same, 10, 10).mean, (0 * 1 + 100 * 10 + 0 * 0.001) / 11.001, 1e-12);
}

TEST(MetricHistory, KeepsTheLast640AndEmptiesWhenTimeGoesBack) {
    MetricHistory h;
    for (int i = 0; i < 1000; ++i) h.push(i * 2.0, i);
    ASSERT_EQ(h.size(), MetricHistory::kCapacity);
    EXPECT_DOUBLE_EQ(h.time_at(0), (1000 - 640) * 2.0);
    const WindowMean m = window_mean(h, 1998, 60);
    ASSERT_TRUE(m.valid);
    // The 31 samples of the last 60 s (t 1938 .. 1998), each weighing 2.
    EXPECT_DOUBLE_EQ(m.mean, (969 + 999) / 2.0);

    h.push(5, 42);  // earlier than the newest: the history starts again with it
    ASSERT_EQ(h.size(), 1u);
    EXPECT_DOUBLE_EQ(h.value_at(0), 42);
}

TEST(BucketMins, MinimumPerBucketAndTheTenMinuteBaseline) {
    BucketMins b;
    EXPECT_FALSE(bucket_baseline(b));
    bucket_min_push(b, 0, 5);
    bucket_min_push(b, 10, 3);
    bucket_min_push(b, 20, 4);
    EXPECT_EQ(bucket_baseline(b), 3);
    EXPECT_EQ(b.count(), 1u);
    // Higher values later: the old bucket still counts until 20 buckets have passed.
    for (double t = 30; t <= 600; t += 30) bucket_min_push(b, t, 9);
    EXPECT_EQ(bucket_baseline(b), 3) << "600 s later bucket 0 is the 21st";
    bucket_min_push(b, 660, 9);  // 11 minutes after: bucket 0 no longer counts
    EXPECT_EQ(bucket_baseline(b), 9);
    EXPECT_EQ(b.count(), 21u);

    BucketMins lone;
    bucket_min_push(lone, 0, 1);
    bucket_min_push(lone, 21 * 30, std::nan(""));  // ignored: nothing changes
    EXPECT_EQ(bucket_baseline(lone), 1);
    EXPECT_EQ(lone.last_time(), 0);
}

TEST(BucketMins, EdgeValues) {
    BucketMins b;
    bucket_min_push(b, std::numeric_limits<double>::infinity(), 1);
    bucket_min_push(b, 1, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(b.last_time());
    // Negative times fall in slots 0..20 all the same.
    bucket_min_push(b, -45, 7);
    EXPECT_EQ(bucket_baseline(b), 7);
    // Time going back empties the buckets.
    bucket_min_push(b, -100, 8);
    EXPECT_EQ(bucket_baseline(b), 8);
    EXPECT_EQ(b.count(), 1u);
    // A time far beyond any bucket id saturates instead of overflowing.
    bucket_min_push(b, 1e300, 2);
    EXPECT_EQ(bucket_baseline(b), 2);
    b.clear();
    EXPECT_FALSE(bucket_baseline(b));
}

}  // namespace
}  // namespace zt::live
