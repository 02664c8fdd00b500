// The live monitor's tick. A full tick over 300, 1,000 and 3,000 processes with 1k, 5k and 20k
// GPU engine instances: mean and p99 time, and allocations per steady-state tick (the goal is 0),
// beside one copy of the process table of the same size (what the system's process query costs
// by itself). The hidden idle schedule over one simulated hour: passes, process-table reads and
// GPU reads (exactly what the schedule says), and the real processor time of the loop as a share
// of one core (the goal is under 0.05 %), beside the same number of bare table copies.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "agent/live/live_test_util.h"
#include "agent/live/monitor.h"
#include "agent/live/sampler.h"
#include "agent/live/virtual_run.h"
#include "tests/support/alloc_count.h"

namespace {

using zt::live::testing::FakePlatform;
namespace live = zt::live;
namespace clk = zt::clk;

constexpr live::Luid kLuid{0, 0xD1A4};

// A machine of `processes` processes, `instances` GPU engine instances spread over them (eight
// engines each on the watched adapter, the rest on a second one), 16 processors; `load` scales
// the engines' use (a machine without a game stays under the 3D check's 25 %).
void fill(FakePlatform& p, int processes, int instances, double load = 1) {
    p.add_memory_counters();
    p.add_gpu_counters();
    p.add_core_counters(16);
    for (int i = 1; i <= processes; ++i)
        p.add_process(static_cast<uint32_t>(i * 4), "processo-" + std::to_string(i) + ".exe", 0.01, 64ull << 20);
    static const char* kTypes[] = {"3D", "Copy", "VideoDecode", "VideoEncode", "Compute_0", "High Priority 3D"};
    auto& items = p.counter("\\GPU Engine(*)\\Utilization Percentage").items;
    items.reserve(static_cast<size_t>(instances));
    for (int k = 0; k < instances; ++k) {
        const uint32_t pid = static_cast<uint32_t>((k % processes + 1) * 4);
        const uint32_t engine = static_cast<uint32_t>(k % 8);
        const bool other = (k / processes) % 4 == 3;
        char buf[160];
        std::snprintf(buf, sizeof buf, "pid_%u_luid_0x00000000_0x%08X_phys_0_eng_%u_engtype_%s", pid,
                      other ? 0x9999u : kLuid.second, engine, kTypes[k % 6]);
        const std::string n(buf);
        items.push_back({std::u16string(n.begin(), n.end()), 0, load * static_cast<double>(k % 17)});
    }
    auto& pm = p.counter("\\GPU Process Memory(*)\\Dedicated Usage").items;
    for (int i = 1; i <= processes; ++i) {
        const std::string n = "pid_" + std::to_string(i * 4) + "_luid_0x00000000_0x0000D1A4_phys_0";
        pm.push_back({std::u16string(n.begin(), n.end()), 0, 1048576.0 * i});
    }
    p.counter("\\GPU Adapter Memory(*)\\Dedicated Usage").items = {{u"luid_0x00000000_0x0000D1A4_phys_0", 0, 3e9}};
    p.counter("\\GPU Adapter Memory(*)\\Shared Usage").items = {{u"luid_0x00000000_0x0000D1A4_phys_0", 0, 4e8}};
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

void BM_FullTick(benchmark::State& state) {
    const int processes = static_cast<int>(state.range(0));
    const int instances = static_cast<int>(state.range(1));
    clk::FakeClock clock;
    clk::ScopedClock use{clock};
    FakePlatform p;
    fill(p, processes, instances);
    live::MonitorShared shared;
    shared.visible = true;
    shared.interval_ms = 500;
    auto st = live::monitor_start(p, live::MonitorInputs{.vram_total_bytes = 8ull << 30, .luid = kLuid});
    if (!st) {
        state.SkipWithError("the monitor did not start");
        return;
    }
    live::PassStages stages;
    live::Monitor m(shared, **st, stages, {});
    auto tick = [&] {
        clock.advance(std::chrono::milliseconds(500));
        return m.pass();
    };
    for (int i = 0; i < 60; ++i) (void)tick();  // warm: every timer has fired once
    std::vector<double> times;
    times.reserve(1 << 20);
    uint64_t full = 0;
    const uint64_t before = zt::testing::allocations();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const live::PassReport r = tick();
        const auto t1 = std::chrono::steady_clock::now();
        if (times.size() < times.capacity()) times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        full += r.full_tick ? 1 : 0;
    }
    const uint64_t allocations = zt::testing::allocations() - before;
    const double n = static_cast<double>(state.iterations());
    state.counters["p99_us"] = percentile(times, 0.99);
    state.counters["mean_us"] = [&] {
        double s = 0;
        for (double t : times) s += t;
        return times.empty() ? 0.0 : s / static_cast<double>(times.size());
    }();
    state.counters["allocs_per_tick"] = static_cast<double>(allocations) / n;
    state.counters["gpu_instances"] = (*st)->figures.gpu_engine_instances;
    state.counters["processes"] = (*st)->figures.process_count;
    if (full != static_cast<uint64_t>(state.iterations())) state.SkipWithError("not every pass was a full tick");
    else if (allocations != 0) state.SkipWithError("a steady-state tick allocated");
}

// The reference: one copy of the process table of the same size, as the system's query gives it.
void BM_TableCopyReference(benchmark::State& state) {
    clk::FakeClock clock;
    clk::ScopedClock use{clock};
    FakePlatform p;
    fill(p, static_cast<int>(state.range(0)), 0);
    auto query = p.process_query();
    std::vector<std::byte> buf(64u << 20);
    uint32_t returned = 0;
    (void)query(buf, returned);
    std::vector<double> times;
    times.reserve(1 << 20);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(query(buf, returned));
        const auto t1 = std::chrono::steady_clock::now();
        if (times.size() < times.capacity()) times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    state.counters["p99_us"] = percentile(times, 0.99);
    state.counters["bytes"] = returned;
}

double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_HiddenIdleHour(benchmark::State& state) {
    constexpr double kHour = 3600;
    for (auto _ : state) {
        clk::FakeClock clock;
        clk::ScopedClock use{clock};
        FakePlatform p;
        fill(p, 300, 1000, 0.1);
        live::MonitorShared shared;
        auto st = live::monitor_start(p, live::MonitorInputs{.luid = kLuid});
        live::PassStages stages;
        live::Monitor m(shared, **st, stages, {});
        live::VirtualRun run(m, shared, clock);
        const uint64_t reads0 = p.process_queries, gpu0 = p.gpu_collects, collects0 = p.collects;
        const double cpu0 = thread_cpu_seconds();
        run.run(kHour);
        const double cpu = thread_cpu_seconds() - cpu0;
        state.counters["passes"] = static_cast<double>(run.passes());
        state.counters["table_reads"] = static_cast<double>(p.process_queries - reads0);
        state.counters["gpu_reads"] = static_cast<double>(p.gpu_collects - gpu0);
        state.counters["other_collects"] = static_cast<double>(p.collects - collects0 - (p.gpu_collects - gpu0));
        state.counters["core_pct"] = cpu / kHour * 100;
        if (run.passes() != 360 || p.process_queries - reads0 != 360 || p.gpu_collects - gpu0 != 120 || run.busy_loop())
            state.SkipWithError("the hidden schedule did not do exactly what it says");
        else if (cpu / kHour * 100 >= 0.05)
            state.SkipWithError("over 0.05 % of one core");
    }
}

// The reference of the hour: the same 360 table reads and 120 GPU engine reads, bare.
void BM_HiddenIdleHourReference(benchmark::State& state) {
    constexpr double kHour = 3600;
    for (auto _ : state) {
        clk::FakeClock clock;
        clk::ScopedClock use{clock};
        FakePlatform p;
        fill(p, 300, 1000, 0.1);
        auto query = p.process_query();
        std::vector<std::byte> buf(16u << 20);
        std::vector<uint64_t> arr(live::kArrayBufferUnits);
        zt::counters::QueryHandle q = 0;
        zt::counters::CounterHandle c = 0;
        (void)p.open_query(q);
        (void)p.add_counter(q, "\\GPU Engine(*)\\Utilization Percentage", c);
        const double cpu0 = thread_cpu_seconds();
        for (int i = 0; i < 360; ++i) {
            uint32_t returned = 0;
            benchmark::DoNotOptimize(query(buf, returned));
            if (i % 3 == 0) {
                uint32_t bytes = static_cast<uint32_t>(arr.size() * 8), count = 0;
                benchmark::DoNotOptimize(p.array(c, arr, bytes, count));
            }
        }
        const double cpu = thread_cpu_seconds() - cpu0;
        state.counters["core_pct"] = cpu / kHour * 100;
    }
}

BENCHMARK(BM_FullTick)
    ->ArgsProduct({{300, 1000, 3000}, {1000, 5000, 20000}})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(400);
BENCHMARK(BM_TableCopyReference)->Arg(300)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond)->Iterations(400);
BENCHMARK(BM_HiddenIdleHour)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HiddenIdleHourReference)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
