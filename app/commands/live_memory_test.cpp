// The program's memory over live view: the monitor, its judgement and the window host's event
// service together, on the virtual clock. After a warm-up (the event backlog full, the growth
// trackers and the verdicts running), an hour of live view at 500 ms with 500 more processes
// (processes ending and starting, browsers growing) holds no more memory than before.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/live/judge.h"
#include "agent/live/live_test_util.h"
#include "agent/live/sampler.h"
#include "agent/live/virtual_run.h"
#include "host/events.h"
#include "tests/support/alloc_count.h"

namespace zt::app {
namespace {

using live::testing::FakePlatform;

TEST(LiveMemoria, UmaHoraDeMonitorAoVivoNaoCresceDepoisDeAquecer) {
    clk::FakeClock clock;
    clk::ScopedClock use{clock};
    clock.advance(std::chrono::hours(2));
    FakePlatform p;
    p.add_memory_counters();
    p.add_gpu_counters();
    p.add_core_counters(16);
    p.add_process(4, "System");
    p.add_process(8, "dwm.exe", 0.05, 80ull << 20);
    p.add_process(p.pid, "Zantor.exe", 0.02, 40ull << 20);
    p.add_process(12, "VALORANT-Win64-Shipping.exe", 3, 3ull << 30);
    p.gpu(12, 90);
    p.gpu(8, 10, "High Priority 3D", 1);
    for (uint32_t i = 0; i < 500; ++i) {
        const uint32_t pid = 1000 + 4 * i;
        p.add_process(pid, i % 10 == 0 ? "chrome.exe" : "app-" + std::to_string(i) + ".exe", 0.002 * (i % 5),
                      (40ull + i % 50) << 20);
        if (i % 7 == 0) p.gpu(pid, 0.5 * (i % 9));
    }
    p.counter("\\GPU Adapter Memory(*)\\Dedicated Usage").items = {{u"luid_0x00000000_0x0000D1A4_phys_0", 0, 3e9}};

    live::MonitorShared shared;
    shared.visible = true;
    shared.interval_ms = 500;
    host::EventHub hub;  // the window host's events, with their backlog for a page that reconnects
    live::LiveDesk desk;
    desk.foreground_pid = [] { return std::optional<uint32_t>(12); };
    desk.notification_state = [] { return std::optional<uint32_t>(live::kNotificationsAccepted); };
    desk.driver_count = [] { return std::optional<uint32_t>(200); };
    desk.emit = [&hub](std::string_view event, std::string payload) { hub.emit(event, std::move(payload)); };
    live::LiveJudge judge(shared, desk);
    auto st = live::monitor_start(p, live::MonitorInputs{.vram_total_bytes = 8ull << 30, .luid = live::Luid{0, 0xD1A4}});
    ASSERT_TRUE(st) << st.error();
    live::Monitor monitor(shared, **st, judge, [] { return live::ObsFlags{}; });
    live::VirtualRun run(monitor, shared, clock);

    // Every minute one app ends and another starts, and the browsers grow a little.
    uint32_t next_pid = 10000;
    for (int minute = 1; minute <= 75; ++minute)
        run.at(60.0 * minute, [&, minute] {
            p.remove_process(1004 + 4 * static_cast<uint32_t>(minute));
            p.add_process(next_pid, "novo-" + std::to_string(minute) + ".exe", 0.01, 60ull << 20);
            next_pid += 4;
            for (auto& e : p.entries)
                if (e.pid >= 1000 && e.pid < 3000 && (e.pid - 1000) % 40 == 0) e.private_bytes += 1ull << 20;
            p.dirty = true;
        });
    // The page reads the stream as the host's stream thread does: what followed the last event.
    uint64_t seen = 0;
    auto page = [&](const live::PassReport&) {
        for (const auto& e : hub.wait_after(seen, std::chrono::milliseconds(0))) seen = e.id;
    };
    run.run(15 * 60, page);  // warm-up: the 512-event backlog is full after 256 s
    ASSERT_FALSE(run.busy_loop());
    ASSERT_GT(hub.last_id(), 1700u);
    const int64_t warm = zt::testing::live_heap_bytes();
    int64_t highest = warm;
    for (int step = 1; step <= 12; ++step) {  // an hour, looked at every 5 minutes
        run.run(15 * 60 + step * 300.0, page);
        highest = std::max(highest, zt::testing::live_heap_bytes());
    }
    const int64_t end = zt::testing::live_heap_bytes();
    RecordProperty("heap_after_warm_up_bytes", std::to_string(warm));
    RecordProperty("heap_after_an_hour_bytes", std::to_string(end));
    RecordProperty("heap_highest_bytes", std::to_string(highest));
    EXPECT_GT(hub.last_id(), 8900u) << "an hour of snapshots at 500 ms";
    // A snapshot's length moves by a few bytes with its figures; anything that keeps something
    // per tick or per process seen would be far past this.
    EXPECT_LE(end - warm, 64 * 1024) << "warm " << warm << ", after an hour " << end;
    EXPECT_LE(highest - warm, 64 * 1024) << "warm " << warm << ", highest " << highest;
}

}  // namespace
}  // namespace zt::app
