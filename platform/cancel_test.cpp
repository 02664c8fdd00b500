#include "platform/cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"

namespace zt::cancel {
namespace {

using namespace std::chrono_literals;

TEST(CancelToken, ASleepOnAFakeClockMovesItAsTheClocksOwnSleepDoes) {
    clk::FakeClock fake;
    clk::ScopedClock scoped(fake);
    Token t;
    const auto before = clk::mono();
    EXPECT_TRUE(t.sleep_for(90s));
    EXPECT_EQ(clk::mono() - before, 90s);
    t.request();
    EXPECT_FALSE(t.sleep_for(90s));
    EXPECT_EQ(clk::mono() - before, 90s);  // a set token does not sleep at all
}

TEST(CancelToken, TheRequestEndsSleepsOfEveryKindAtOnce) {
    // An hour's sleep on the real clock and an hour's real-time pause: each ends at the request.
    for (int kind = 0; kind < 2; ++kind) {
        Token t;
        std::atomic<int> ended{0};
        std::thread sleeper([&] {
            const bool whole = kind == 0 ? t.sleep_for(1h) : t.pause_for(1h);
            ended = whole ? 2 : 1;
        });
        std::this_thread::sleep_for(20ms);
        const auto asked = std::chrono::steady_clock::now();
        t.request();
        sleeper.join();
        EXPECT_EQ(ended.load(), 1) << kind;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << kind;
    }
}

TEST(CancelToken, HooksRunOnceAtTheRequestOrAtOnceWhenItCameBefore) {
    Token t;
    int early = 0, gone = 0;
    {
        Token::Hook dropped(t, [&] { ++gone; });
    }
    Token::Hook hook(t, [&] { ++early; });
    EXPECT_EQ(early, 0);
    t.request();
    t.request();
    EXPECT_EQ(early, 1);
    EXPECT_EQ(gone, 0);  // a hook dropped before the request never runs
    int late = 0;
    Token::Hook after(t, [&] { ++late; });
    EXPECT_EQ(late, 1);
    EXPECT_TRUE(t.requested());
    EXPECT_FALSE(never().requested());
}

}  // namespace
}  // namespace zt::cancel
