#include "platform/simulated/shared_clock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "platform/shell.h"
#include "tests/support/accelerated.h"
#include "tests/support/child_mode.h"
#include "tests/support/temp_machine.h"

namespace zt::sim {
namespace {

using namespace std::chrono_literals;
using Real = std::chrono::steady_clock;

// Writes the monotonic clock this child reads (ns since its epoch) to the file named.
int child_reads_the_clock(const std::vector<std::string>& args) {
    std::ofstream(args.at(0)) << clk::mono().time_since_epoch().count();
    return 0;
}
ZT_CHILD_MODE("clock-read", child_reads_the_clock);

// Paces the clock and sleeps on it in steps of 100 ms until killed.
int child_paces(const std::vector<std::string>&) {
    SharedClock* c = shared_clock_in_use();
    if (!c) return 3;
    c->pace_this_thread();
    for (;;) clk::sleep_for(100ms);
}
ZT_CHILD_MODE("clock-pacer", child_paces);

// Makes a clock of its own, then is killed before it can remove its file.
int child_makes_a_clock_and_is_killed(const std::vector<std::string>&) {
    auto c = SharedClock::create(10, {});
    if (!c) return 3;
    ::raise(SIGKILL);
    return 4;
}
ZT_CHILD_MODE("clock-made-then-killed", child_makes_a_clock_and_is_killed);

// Clock time and real time over one stretch, the clock read inside the real one.
struct Stretch {
    Real::time_point r0 = Real::now();
    clk::MonoTime t0 = clk::mono();
    std::chrono::nanoseconds clock() const { return clk::mono() - t0; }
    // The clock's time then the real time, read in that order.
    std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> both() const {
        const auto c = clock();
        return {c, Real::now() - r0};
    }
};

// Waits (real time, at most 30 s) until the number of pacing slots is n.
bool pacing_becomes(SharedClock& c, size_t n) {
    const auto limit = Real::now() + 30s;
    while (c.pacing_now() != n && Real::now() < limit) clk::sleep_for(10ms);
    return c.pacing_now() == n;
}

TEST(SharedClock, EveryProcessOfTheRunReadsOneTime) {
    testing::TempMachine m;
    testing::Accelerated fast(100);
    clk::sleep_for(10s);  // this process's clock is well ahead of the real one now
    const auto before = clk::mono();
    const std::string file = ::testing::TempDir() + "/clock-read-" + std::to_string(::getpid());
    auto child = shell::spawn_self({"--zt-child", "clock-read", file});
    ASSERT_TRUE(child) << child.error().text();
    auto code = child->wait(std::chrono::hours(1));
    ASSERT_TRUE(code && code->has_value());
    EXPECT_EQ(**code, 0u);
    const auto after = clk::mono();
    int64_t read = 0;
    std::ifstream(file) >> read;
    std::remove(file.c_str());
    EXPECT_GE(read, before.time_since_epoch().count());
    EXPECT_LE(read, after.time_since_epoch().count());
}

// A pacing thread's work runs at real time; its sleep, with nobody else pacing, fast.
TEST(SharedClock, APacersWorkCostsRealTimeItsSleepTheClocksTime) {
    testing::Accelerated fast(100);
    fast.clock->pace_this_thread();
    const Stretch work;
    std::this_thread::sleep_for(100ms);  // work, as far as the clock can tell
    const auto [c, r] = work.both();
    EXPECT_LE(c, r);
    const Stretch sleep;
    clk::sleep_for(20s);
    const auto [c2, r2] = sleep.both();
    EXPECT_GE(c2, 20s);
    EXPECT_LT(r2, 20s) << "faster than real time";
}

// A pacer whose sleep is over holds the clock to real time until it runs: the clock never gets
// ahead of a process that is not scheduled (here: stopped).
TEST(SharedClock, ASleepThatIsOverHoldsTheClockUntilItsThreadRuns) {
    testing::TempMachine m;
    testing::Accelerated fast(100);
    auto child = shell::spawn_self({"--zt-child", "clock-pacer"});
    ASSERT_TRUE(child) << child.error().text();
    const auto pid = static_cast<pid_t>(child->pid());
    ASSERT_TRUE(pacing_becomes(*fast.clock, 1));
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const Stretch stopped;
    std::this_thread::sleep_for(300ms);
    // At most the rest of its 100 ms step, then real time; unpaced it would be 30 s.
    const auto [c, r] = stopped.both();
    EXPECT_LE(c, r + 100ms);
    ::kill(pid, SIGKILL);
    (void)child->wait(std::chrono::hours(1));
    // Once it has ended it paces no more: the clock runs fast again.
    ASSERT_TRUE(pacing_becomes(*fast.clock, 0));
    const Stretch fast_again;
    clk::sleep_for(20s);
    const auto [c2, r2] = fast_again.both();
    EXPECT_GE(c2, 20s);
    EXPECT_LT(r2, 20s);
}

// A child paces from its start until it takes up the clock: a start costs real time.
TEST(SharedClock, AChildsStartPacesUntilItTakesUpTheClock) {
    testing::TempMachine m;
    testing::Accelerated fast(100);
    // A child that never takes up the clock paces as long as it runs.
    auto start = fast.clock->reserve_start();
    ASSERT_TRUE(start);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::usleep(300'000);
        ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    fast.clock->started(*start, pid);
    const Stretch starting;
    std::this_thread::sleep_for(100ms);
    const auto [c, r] = starting.both();
    EXPECT_LE(c, r);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(pacing_becomes(*fast.clock, 0));
    // A start that failed paces no more.
    start = fast.clock->reserve_start();
    ASSERT_TRUE(start);
    EXPECT_EQ(fast.clock->pacing_now(), 1u);
    fast.clock->cancel_start(*start);
    EXPECT_EQ(fast.clock->pacing_now(), 0u);
    // The program's own copy takes up the clock as it starts.
    const std::string file = ::testing::TempDir() + "/clock-start-" + std::to_string(::getpid());
    auto child = shell::spawn_self({"--zt-child", "clock-read", file});
    ASSERT_TRUE(child) << child.error().text();
    auto code = child->wait(std::chrono::hours(1));
    ASSERT_TRUE(code && code->has_value());
    std::remove(file.c_str());
    EXPECT_EQ(fast.clock->pacing_now(), 0u);
}

// A program killed on the accelerated clock leaves its clock file; the next clock made removes it,
// and only files whose process has ended.
TEST(SharedClock, ClockFilesOfEndedProcessesAreRemovedAtTheNextStart) {
    testing::TempMachine m;
    const std::string dir = ::testing::TempDir() + "/relogios-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(std::filesystem::create_directories(dir));
    const char* had = std::getenv("TMPDIR");
    const std::optional<std::string> old_tmp = had ? std::optional<std::string>(had) : std::nullopt;
    ::setenv("TMPDIR", dir.c_str(), 1);
    const auto files = [&dir] {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
        return out;
    };

    std::set<std::string> left;  // each killed copy leaves its own; the next one removes the earlier
    for (int i = 0; i < 2; ++i) {
        auto child = shell::spawn_self({"--zt-child", "clock-made-then-killed"});
        ASSERT_TRUE(child) << child.error().text();
        auto code = child->wait(std::chrono::hours(1));
        ASSERT_TRUE(code && code->has_value());
        const auto now = files();
        ASSERT_EQ(now.size(), 1u);
        EXPECT_FALSE(left.contains(*now.begin()));
        left = now;
    }
    auto live = SharedClock::create(10, {});
    ASSERT_TRUE(live);
    EXPECT_EQ(files(), (std::set<std::string>{std::filesystem::path(live->path()).filename().string()}));
    const std::string live_name = std::filesystem::path(live->path()).filename().string();
    for (const char* other : {"zantor-clock-Ab12Cd", "zantor-clock-1-2-3", "outro-arquivo"})
        std::ofstream(dir + "/" + other) << "x";
    auto next = SharedClock::create(10, {});
    ASSERT_TRUE(next);
    const std::string next_name = std::filesystem::path(next->path()).filename().string();
    EXPECT_EQ(files(), (std::set<std::string>{live_name, next_name, "zantor-clock-Ab12Cd", "zantor-clock-1-2-3",
                                               "outro-arquivo"}));
    next.reset();
    live.reset();
    if (old_tmp) ::setenv("TMPDIR", old_tmp->c_str(), 1);
    else ::unsetenv("TMPDIR");
    std::filesystem::remove_all(dir);
}

TEST(SharedClock, AThreadThatEndsPacesNoMore) {
    testing::Accelerated fast(100);
    std::thread([&] { fast.clock->pace_this_thread(); }).join();
    EXPECT_TRUE(pacing_becomes(*fast.clock, 0));
}

}  // namespace
}  // namespace zt::sim
