// The live monitor's judgement. The memory-growth verdict step over 100 trackers of 400 samples,
// beside the reference of sorting the same samples once. The "live:snapshot" document for 3,000
// process rows (time and bytes), beside the same document built and written by nlohmann-json.
// The whole full tick with the judgement and the document at 1,000 processes: mean time and its
// share of one core at the 500 ms interval (the goal is under 1 %), and allocations per tick
// besides the document's payload (the goal is 0).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "agent/live/judge.h"
#include "agent/live/live_test_util.h"
#include "agent/live/sampler.h"
#include "tests/support/alloc_count.h"

namespace {

using zt::live::testing::FakePlatform;
namespace live = zt::live;
namespace clk = zt::clk;

// The same adapter as luid_0x00000000_0x0000D1A4 in the instance names that fill writes. Change
// them together, or the memory figures would belong to another adapter than the one given to the
// monitor.
constexpr live::Luid kLuid{0, 0xD1A4};

// A machine with `n` processes: browsers, a window manager and others; 16 processors, the GPU.
void fill(FakePlatform& p, int n) {
    p.add_memory_counters();
    p.add_gpu_counters();
    p.add_core_counters(16);
    for (int i = 1; i <= n; ++i) {
        // Every tenth process is a browser, so 1,000 processes hold 100 of them (i = 10, 20, ...
        // 1000). The window manager is i = 7, pid 28, and needs n of at least 7.
        const char* name = i % 10 == 0 ? "chrome.exe" : i == 7 ? "dwm.exe" : nullptr;
        // Pids start at 4 and go up in fours. Private memory runs from 64 to 160 MiB, repeating
        // every 97 processes.
        p.add_process(static_cast<uint32_t>(i * 4), name ? name : "processo-" + std::to_string(i) + ".exe",
                      0.001 * (i % 13), (64ull + static_cast<uint64_t>(i % 97)) << 20);
    }
    // One process in three gets GPU use, from i = 1; the values stay between 0 and 19.5.
    for (int i = 1; i <= n; i += 3) p.gpu(static_cast<uint32_t>(i * 4), (i % 40) * 0.5);
    p.counter("\\GPU Adapter Memory(*)\\Dedicated Usage").items = {{u"luid_0x00000000_0x0000D1A4_phys_0", 0, 3e9}};
    p.counter("\\GPU Adapter Memory(*)\\Shared Usage").items = {{u"luid_0x00000000_0x0000D1A4_phys_0", 0, 4e8}};
}

// Members are built from top to bottom: the fake clock and its scope come before everything that
// may read the time, and the monitor comes after the state and the judge it is built over. The
// emit callback keeps a pointer to this object, so a Rig must stay where it was built.
struct Rig {
    clk::FakeClock clock;
    clk::ScopedClock use{clock};
    FakePlatform p;
    live::MonitorShared shared;
    std::unique_ptr<live::MonitorState> st;
    std::unique_ptr<live::LiveJudge> judge;
    std::unique_ptr<live::Monitor> m;
    std::string sent;

    explicit Rig(int processes) {
        clock.advance(std::chrono::hours(2));
        fill(p, processes);
        shared.visible = true;
        shared.interval_ms = 500;
        // On failure st and m stay null while the judge is still built, so a caller must check st
        // before it uses either.
        auto s = live::monitor_start(p, live::MonitorInputs{.vram_total_bytes = 8ull << 30, .luid = kLuid});
        if (s) st = std::move(*s);
        live::LiveDesk desk;
        // Pid 40 is i = 10 in fill, a browser, so the foreground process exists whenever there are
        // at least 10 processes.
        desk.foreground_pid = [] { return std::optional<uint32_t>(40); };
        desk.notification_state = [] { return std::optional<uint32_t>(5); };
        desk.driver_count = [] { return std::optional<uint32_t>(200); };
        // Keeps only the latest document: the swap takes over the payload's buffer without a copy,
        // and the previous one is freed with the parameter.
        desk.emit = [this](std::string_view, std::string payload) { sent.swap(payload); };
        judge = std::make_unique<live::LiveJudge>(shared, std::move(desk));
        if (st) m = std::make_unique<live::Monitor>(shared, *st, *judge, std::function<live::ObsFlags()>{});
    }
};

// 100 trackers (browsers) with 400 samples each over six hours of minutes.
void BM_VerdictStep(benchmark::State& state) {
    Rig r(1000);
    if (!r.st) return state.SkipWithError("the monitor did not start");
    for (int minute = 0; minute < 400; ++minute) {
        r.clock.advance(std::chrono::seconds(60));
        // Growth per minute depends on the pid: pid 40 gains 40 % 7 = 5 MiB, or 2,000 MiB over the
        // 400 minutes, while pid 280 stays flat. The trackers so see seven different slopes, 0 to
        // 6 MiB a minute.
        for (auto& e : r.p.entries) e.private_bytes += (e.pid % 7) << 20;
        // The entries were edited in place, so the change is flagged by hand before the scan.
        r.p.dirty = true;
        (void)r.st->scanner.scan();
        // Runs after the scan, so that the trend step finds this minute's figures in the state.
        r.judge->trend_step(*r.st);
    }
    size_t samples = 0;
    for (const auto& [pid, t] : r.judge->trackers()) samples += t->count;
    const uint64_t before = zt::testing::allocations();
    // The loop neither moves the clock nor scans again, so the steps are timed over the history
    // built above.
    for (auto _ : state) benchmark::DoNotOptimize(r.judge->verdict_step(*r.st));
    state.counters["trackers"] = static_cast<double>(r.judge->trackers().size());
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["allocs_per_step"] =
        static_cast<double>(zt::testing::allocations() - before) / static_cast<double>(state.iterations());
}

// The reference: one sort of every tracker's 400 samples.
void BM_VerdictReferenceSort(benchmark::State& state) {
    // 102 series of 400 make 40,800 values sorted per iteration.
    std::vector<std::vector<double>> data(102, std::vector<double>(400));
    for (size_t t = 0; t < data.size(); ++t)
        for (size_t i = 0; i < 400; ++i) data[t][i] = static_cast<double>((i * 7919 + t * 31) % 1000);
    // Allocated once, outside the loop, so the reference times copying and sorting but no
    // allocation.
    std::vector<double> scratch(400);
    for (auto _ : state)
        for (const auto& d : data) {
            // Sorting in place would leave the data ordered after the first iteration, and later
            // ones would time an already sorted input.
            std::copy(d.begin(), d.end(), scratch.begin());
            std::sort(scratch.begin(), scratch.end());
            benchmark::DoNotOptimize(scratch.data());
        }
}

std::vector<live::ProcessRow> rows_of(int n) {
    std::vector<live::ProcessRow> rows(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        auto& r = rows[static_cast<size_t>(i)];
        r.name = std::make_shared<const std::string>("processo-" + std::to_string(i) + ".exe");
        r.pid = static_cast<uint32_t>(i * 4);
        r.cpu_pct = 0.37f * static_cast<float>(i % 11);
        r.private_mb = 64.25f + static_cast<float>(i % 97);
        r.working_set_mb = 80.5f + static_cast<float>(i % 31);
        r.gpu_pct = static_cast<float>(i % 5) * 1.1f;
        r.handles = 100u + static_cast<uint32_t>(i);
        r.threads = 8;
        // Group and engine index the name tables of the nlohmann reference, which have 5 and 6
        // entries; a larger modulus here would read past their ends.
        r.group = static_cast<uint8_t>(i % 5);
        r.engine = static_cast<uint8_t>(i % 6);
    }
    return rows;
}

void BM_SnapshotWriter(benchmark::State& state) {
    const auto rows = rows_of(static_cast<int>(state.range(0)));
    live::SystemFigures f;
    live::RulesStatus rules;
    live::SnapshotView v;
    // The view holds plain pointers, so the figures, rows and rules must outlive it.
    v.system = &f;
    v.top_cpu = &rows;
    v.rules = &rules;
    std::string out;
    // The first document brings the string to its size before the allocation count starts.
    live::write_snapshot(out, v);
    const uint64_t before = zt::testing::allocations();
    for (auto _ : state) {
        live::write_snapshot(out, v);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
    state.counters["allocs_per_doc"] =
        static_cast<double>(zt::testing::allocations() - before) / static_cast<double>(state.iterations());
}

// The reference: the same rows as a nlohmann-json tree, dumped.
void BM_SnapshotNlohmannReference(benchmark::State& state) {
    const auto rows = rows_of(static_cast<int>(state.range(0)));
    static constexpr const char* kGroups[] = {"browser", "webview2", "obs", "dwm", "other"};
    static constexpr const char* kEngines[] = {"3D", "HighPriority3D", "copy", "video", "compute", "other"};
    std::string out;
    for (auto _ : state) {
        // Built anew each time, so building and freeing the tree are timed along with the dump.
        nlohmann::ordered_json doc;
        doc["seq"] = 1;
        // An ordered_json object keeps its members in a vector, so adding another key to doc while
        // top is in use could leave this reference dangling.
        auto& top = doc["topCpu"] = nlohmann::ordered_json::array();
        for (const auto& r : rows)
            top.push_back({{"pid", r.pid},
                           {"name", *r.name},
                           {"group", kGroups[r.group]},
                           {"cpuPct", r.cpu_pct},
                           {"privateMb", r.private_mb},
                           {"workingSetMb", r.working_set_mb},
                           {"gpuPct", r.gpu_pct},
                           {"gpuEngine", kEngines[r.engine]},
                           {"vramDedicatedMb", r.vram_dedicated_mb},
                           {"handles", r.handles},
                           {"threads", r.threads}});
        out = doc.dump();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}

// The whole full tick at the 500 ms interval, the judgement and the document included.
void BM_FullTickJudged(benchmark::State& state) {
    Rig r(static_cast<int>(state.range(0)));
    if (!r.st) return state.SkipWithError("the monitor did not start");
    auto tick = [&] {
        // The step equals the monitor's interval, so that a full tick is due at every pass.
        r.clock.advance(std::chrono::milliseconds(500));
        return r.m->pass();
    };
    // 800 ticks of 500 ms are 400 simulated seconds.
    for (int i = 0; i < 800; ++i) (void)tick();  // warm: every timer and ring has run
    uint64_t full = 0;
    double total_us = 0;
    const uint64_t before = zt::testing::allocations();
    for (auto _ : state) {
        // Real time, not the fake clock's, which moves only when advanced.
        const auto t0 = std::chrono::steady_clock::now();
        const live::PassReport rep = tick();
        total_us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        full += rep.full_tick ? 1 : 0;
    }
    const double n = static_cast<double>(state.iterations());
    // One allocation a tick is the document's payload handed to the event service.
    const double allocs = static_cast<double>(zt::testing::allocations() - before) / n;
    state.counters["mean_us"] = total_us / n;
    // The interval is 500,000 µs, so a mean of 2,500 µs is 0.5 % of a core and the limit of 1 % is
    // 5,000 µs.
    state.counters["core_pct_at_500ms"] = total_us / n / 500000 * 100;
    state.counters["allocs_per_tick"] = allocs;
    state.counters["doc_bytes"] = static_cast<double>(r.sent.size());
    // Checked first, because passes that skip work would lower the mean and make the share below
    // meaningless.
    if (full != static_cast<uint64_t>(state.iterations())) state.SkipWithError("not every pass was a full tick");
    else if (total_us / n / 500000 * 100 >= 1) state.SkipWithError("over 1 % of one core");
}

}  // namespace

// With no fixed iteration count the library may call the function several times with growing
// counts, and each call repeats the 400-minute setup outside the timed loop.
BENCHMARK(BM_VerdictStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VerdictReferenceSort)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotWriter)->Arg(3000)->Unit(benchmark::kMicrosecond);
// The same argument as the writer's, so both work from identical rows.
BENCHMARK(BM_SnapshotNlohmannReference)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullTickJudged)->Arg(1000)->Unit(benchmark::kMicrosecond);
