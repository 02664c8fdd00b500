#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt {
namespace {

TEST(SimThreadName, TheSystemShowsTheNameCutToFifteenBytes) {
    std::string shown;
    std::thread([&] {
        thread::set_current_name("pravik-wmi-watcher");
        char buf[32] = {};
        ASSERT_EQ(::pthread_getname_np(::pthread_self(), buf, sizeof buf), 0);
        shown = buf;
    }).join();
    EXPECT_EQ(shown, "pravik-wmi-watc");
}

}  // namespace
}  // namespace zt

namespace zt {
namespace {

// A thread that stays alive until told to end, having named itself (or not).
class Parked {
public:
    explicit Parked(std::string name) {
        t_ = std::thread([this, name = std::move(name)] {
            if (!name.empty()) thread::set_current_name(name);
            {
                std::lock_guard l(m_);
                tid_ = static_cast<uint32_t>(::gettid());
            }
            cv_.notify_all();
            std::unique_lock l(m_);
            cv_.wait(l, [&] { return done_; });
        });
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return tid_ != 0; });
    }
    ~Parked() {
        {
            std::lock_guard l(m_);
            done_ = true;
        }
        cv_.notify_all();
        t_.join();
    }
    uint32_t tid() const { return tid_; }

private:
    std::mutex m_;
    std::condition_variable cv_;
    uint32_t tid_ = 0;
    bool done_ = false;
    std::thread t_;
};

TEST(SimThreads, OwnThreadsWithTheirWholeNamesAndTimes) {
    Parked named("pravik-setup-scan");
    Parked unnamed("");
    const auto ids = thread::own_thread_ids();
    EXPECT_NE(std::find(ids.begin(), ids.end(), named.tid()), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), unnamed.tid()), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), static_cast<uint32_t>(::gettid())), ids.end());

    auto a = thread::thread_cpu_info(named.tid());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->description, u"pravik-setup-scan");
    EXPECT_GE(a->cpu_time_100ns, 0);
    auto b = thread::thread_cpu_info(unnamed.tid());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->description, u"");
    EXPECT_FALSE(thread::thread_cpu_info(0xFFFFFFF0u));
}

TEST(SimThreads, InjectedFailures) {
    zt::testing::TempMachine machine("gaming-pc");
    Parked named("zantor-teste");
    sim::inject_failure("thread.open", 5, std::to_string(named.tid()), 1);
    EXPECT_FALSE(thread::thread_cpu_info(named.tid()));
    EXPECT_TRUE(thread::thread_cpu_info(named.tid()));
    sim::inject_failure("thread.times", 5, {}, 1);
    EXPECT_FALSE(thread::thread_cpu_info(named.tid()));
    sim::inject_failure("thread.snapshot", 5, {}, 1);
    EXPECT_TRUE(thread::own_thread_ids().empty());
    EXPECT_FALSE(thread::own_thread_ids().empty());
}

TEST(SimThreads, LongDescriptionsAreCutAndOtherProcessesThreadsWork) {
    const std::string long_name(300, 'x');
    Parked named(long_name);
    auto a = thread::thread_cpu_info(named.tid());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->description, std::u16string(thread::kMaxThreadDescriptionUnits, u'x'));
    // The function does not check the owner: a thread of another process reads the same way.
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    auto other = thread::thread_cpu_info(static_cast<uint32_t>(child));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->description, u"");
    EXPECT_GE(other->cpu_time_100ns, 0);
}

TEST(SimThreads, TheCurrentThreadsOwnProcessorTime) {
    auto a = thread::current_thread_cpu_100ns();
    ASSERT_TRUE(a);
    volatile uint64_t x = 0;
    for (uint64_t i = 0; i < 50'000'000; ++i) x = x + i;
    auto b = thread::current_thread_cpu_100ns();
    ASSERT_TRUE(b);
    EXPECT_GT(*b, *a);
}

TEST(Parker, AWakeBeforeTheParkIsKeptAndAFakeClockEndsAPark) {
    thread::Parker p;
    p.unpark();
    EXPECT_TRUE(p.park_until(clk::MonoTime::max()));
    clk::FakeClock clock;
    clk::ScopedClock use{clock};
    std::atomic<int> result{-1};
    // The deadline is read here: a thread that starts late must not count it from a later clock.
    const auto deadline = clk::mono_after(std::chrono::seconds(60));
    std::thread t([&] { result = p.park_until(deadline) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), -1) << "parked";
    clock.advance(std::chrono::seconds(59));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), -1) << "not yet";
    clock.advance(std::chrono::seconds(1));
    t.join();
    EXPECT_EQ(result.load(), 0) << "the deadline passed";
    std::thread u([&] { result = p.park_until(clk::MonoTime::max()) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.unpark();
    u.join();
    EXPECT_EQ(result.load(), 1);
}

TEST(FakeClock, SleepMovesTheWallAndMonotonicClocksNotTheAwakeTime) {
    clk::FakeClock c;
    const auto w = c.wall();
    const auto m = c.mono();
    const uint64_t a = c.awake_100ns();
    const int64_t p = c.perf_counter();
    c.advance(std::chrono::seconds(2));
    EXPECT_EQ(c.awake_100ns() - a, 20'000'000u);
    c.machine_sleep(std::chrono::seconds(30));
    EXPECT_EQ(c.wall() - w, std::chrono::seconds(32));
    EXPECT_EQ(c.mono() - m, std::chrono::seconds(32));
    EXPECT_EQ(c.awake_100ns() - a, 20'000'000u);
    EXPECT_EQ(c.perf_counter() - p, 32 * c.perf_frequency());
    EXPECT_EQ(clk::mono_after(std::chrono::nanoseconds::max()), clk::MonoTime::max());
}

}  // namespace
}  // namespace zt
