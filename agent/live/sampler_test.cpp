// The sampler thread: its runs, the restart policy and its messages, and the hand-over of samples
// with a real thread.
#include "agent/live/sampler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "agent/live/live_test_util.h"
#include "common/json.h"

namespace zt::live {
namespace {

using testing::FakePlatform;

struct Events {
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> list;  // event, payload
    std::vector<clk::MonoTime> at;
    SamplerHost host(LivePlatform* p) {
        SamplerHost h;
        h.platform = p;
        h.emit = [this](std::string_view e, std::string payload) {
            std::lock_guard l(m);
            list.emplace_back(std::string(e), std::move(payload));
            at.push_back(clk::mono());
        };
        return h;
    }
    std::vector<std::string> texts() {
        std::lock_guard l(m);
        std::vector<std::string> out;
        for (const auto& [e, p] : list) {
            EXPECT_EQ(e, "agent:error");
            out.push_back(json::Json::parse(p).get<std::string>());
        }
        return out;
    }
};

// Runs the sampler on its own thread; each time it begins a timed wait (the pause between runs),
// the fake clock moves 5 s.
void run_with_moving_clock(clk::FakeClock& clock, const std::function<void()>& body) {
    std::atomic<bool> done{false};
    uint64_t seen = clk::waits_begun();
    std::thread t([&] {
        body();
        done = true;
    });
    while (!done) {
        if (clk::waits_begun() > seen && clk::waiting_now() > 0) {
            seen = clk::waits_begun();
            clock.advance(std::chrono::seconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
}

TEST(SamplerRuns, FiveFailedStartsThenItGivesUp) {
    clk::FakeClock clock;
    clk::ScopedClock use{clock};
    FakePlatform p;
    p.open_fails = counters::kMemoryAllocationFailure;
    MonitorShared shared;
    Events ev;
    run_with_moving_clock(clock, [&] { sampler_run(shared, {}, ev.host(&p)); });
    const std::string start = "amostrador não iniciou: PdhOpenQuery: 0xC0000BBB";
    EXPECT_EQ(ev.texts(), (std::vector<std::string>{start, start, start, start, start,
                                                    "amostrador desativado após falhas repetidas"}));
    // Four pauses of 5 s between the five runs, none after the last.
    ASSERT_EQ(ev.at.size(), 6u);
    for (size_t i = 1; i < 5; ++i) {
        const double gap = std::chrono::duration<double>(ev.at[i] - ev.at[i - 1]).count();
        EXPECT_DOUBLE_EQ(gap, 5) << i;
    }
    EXPECT_LT(ev.at[5] - ev.at[4], std::chrono::seconds(1));
    EXPECT_EQ(p.open_queries, 5u);
}

TEST(SamplerRuns, AFailureInsideTheLoopRestartsFromNothing) {
    clk::FakeClock clock;
    clk::ScopedClock use{clock};
    FakePlatform p;
    p.add_memory_counters();
    p.add_process(4, "System");
    p.throw_at_collect = 6;  // a fault a few passes in, in every run
    MonitorShared shared;
    shared.visible = true;
    Events ev;
    run_with_moving_clock(clock, [&] { sampler_run(shared, {}, ev.host(&p)); });
    const std::string again = "amostrador reiniciado após falha interna";
    EXPECT_EQ(ev.texts(), (std::vector<std::string>{again, again, again, again, again,
                                                    "amostrador desativado após falhas repetidas"}));
    EXPECT_EQ(p.open_queries, p.closed_queries) << "every run closed what it opened";
}

TEST(SamplerRuns, TheFirstTableReadFailing) {
    clk::FakeClock clock;
    clk::ScopedClock use{clock};
    FakePlatform p;
    p.scan_status = static_cast<int32_t>(0xC0000017u);
    MonitorShared shared;
    shared.stop = true;  // a failure with stop set: no pause, no further run
    Events ev;
    const auto before = clock.mono();
    sampler_run(shared, {}, ev.host(&p));
    EXPECT_EQ(ev.texts(), (std::vector<std::string>{"amostrador não iniciou: NtQuerySystemInformation: 0xC0000017",
                                                    "amostrador desativado após falhas repetidas"}));
    EXPECT_EQ(clock.mono(), before);
    EXPECT_EQ(p.open_queries, p.closed_queries);
}

TEST(SamplerRuns, AStopDuringThePauseEndsItAtOnce) {
    FakePlatform p;
    p.open_fails = counters::kMemoryAllocationFailure;
    MonitorShared shared;
    Events ev;
    std::thread t([&] { sampler_run(shared, {}, ev.host(&p)); });
    while (ev.texts().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The text goes out just before the sampler looks at stop and parks: give it time to park, so
    // the stop lands in the pause (a stop before it is the other test's case).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto asked = std::chrono::steady_clock::now();
    shared.stop = true;
    sampler_wake(shared);
    t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2)) << "the real 5-s pause was cut";
    EXPECT_EQ(ev.texts().size(), 1u) << "an orderly end says nothing more";
}

// A running sampler on the real clock: hidden and idle it parks for up to 10 s, so every
// answer below comes from a request's own pass.
struct LiveThread {
    FakePlatform p;
    std::shared_ptr<MonitorShared> shared = std::make_shared<MonitorShared>();
    Events ev;
    std::thread t;
    LiveThread() {
        p.add_memory_counters();
        p.add_process(4, "System");
        p.add_process(p.pid, "Zantor.exe");
        t = std::thread([this] { sampler_thread_main(shared, {}, ev.host(&p)); });
    }
    ~LiveThread() {
        shared->stop = true;
        sampler_wake(*shared);
        t.join();
    }
};

TEST(SampleHandOver, ManyRequestersEachGetAFreshSample) {
    LiveThread live;
    std::atomic<int> got{0}, stale{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < 8; ++i)
        askers.emplace_back([&] {
            for (int k = 0; k < 40; ++k) {
                const double asked = clk::awake_seconds();
                auto s = monitor_sample_wait(*live.shared, 3, 0);
                if (!s) continue;
                ++got;
                if (s->system.awake_s < asked) ++stale;
            }
        });
    for (auto& a : askers) a.join();
    EXPECT_EQ(got, 320) << "every request answered within its limit";
    EXPECT_EQ(stale, 0) << "no sample older than its request";
    EXPECT_FALSE(live.shared->sample_requested.load());
    EXPECT_TRUE(live.ev.texts().empty());
}

TEST(SampleHandOver, ATimedOutRequestLeavesNothingForTheNext) {
    MonitorShared m;
    // Nobody answers: none after the limit, and the request lapses.
    EXPECT_EQ(monitor_sample_wait(m, 0, 1'000'000), nullptr);
    EXPECT_FALSE(m.sample_requested.load());
    // A sample placed for a request that was given up is not handed to a later one.
    const uint64_t old = monitor_sample_ask(m);
    EXPECT_EQ(monitor_sample_finish(m, old), nullptr);
    auto late = std::make_shared<LiveSample>();
    late->seq = 1;
    monitor_sample_place(m, late, old);
    const uint64_t next = monitor_sample_ask(m);
    EXPECT_EQ(monitor_sample_pending(m), next);
    EXPECT_EQ(monitor_sample_finish(m, next), nullptr) << "the earlier sample does not answer it";
    // Two waiting requesters, one pass: both get it.
    const uint64_t a = monitor_sample_ask(m), b = monitor_sample_ask(m);
    EXPECT_EQ(monitor_sample_pending(m), b);
    auto fresh = std::make_shared<LiveSample>();
    fresh->seq = 2;
    monitor_sample_place(m, fresh, monitor_sample_pending(m));
    EXPECT_EQ(monitor_sample_finish(m, a)->seq, 2u);
    EXPECT_EQ(monitor_sample_finish(m, b)->seq, 2u);
    EXPECT_FALSE(m.sample_requested.load());
    EXPECT_EQ(m.sample_seq.load(), 2u);
}

TEST(SampleHandOver, WakesAreKeptUntilTheNextPark) {
    MonitorShared m;
    sampler_wake(m);  // no thread yet: nothing to wake
    auto parker = std::make_shared<thread::Parker>();
    monitor_set_sampler_thread(m, parker);
    sampler_wake(m);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(parker->park_until(clk::mono_after(std::chrono::seconds(30)))) << "the wake given before the park";
    EXPECT_FALSE(parker->park_until(clk::mono_after(std::chrono::milliseconds(20)))) << "taken once";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(m.wakes.load(), 2u);
}

TEST(MonitorLists, TheEngineCallbacksAndTheWatchOnlyHandOver) {
    MonitorShared m;
    ListCopy declared, watch;
    EXPECT_TRUE(monitor_copy_lists(m, declared, watch)) << "the first copy";
    EXPECT_FALSE(monitor_copy_lists(m, declared, watch)) << "nothing changed";
    monitor_names_set(m, {"cs2.exe"});
    monitor_set_watch_only(m, {"FiveM_*.exe"});
    EXPECT_TRUE(monitor_copy_lists(m, declared, watch));
    EXPECT_EQ(declared.items, std::vector<std::string>{"cs2.exe"});
    EXPECT_EQ(watch.items, std::vector<std::string>{"FiveM_*.exe"});
    monitor_names_set(m, {});
    EXPECT_TRUE(monitor_copy_lists(m, declared, watch));
    EXPECT_TRUE(declared.items.empty()) << "deactivating the profile removes every declared game";
    EXPECT_TRUE(monitor_entries_copy(m).empty());
    monitor_set_leak_verdicts(m, {{"R-LEAK-BROWSER-PID", 7, 7020, 4}});
    EXPECT_EQ(monitor_entries_copy(m).size(), 1u);
}

}  // namespace
}  // namespace zt::live
