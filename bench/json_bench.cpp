// The strict JSON reader against nlohmann-json on the same text, measured in the same run:
// a snapshot store of 10,000 records as the engine writes it. "speed_ratio" is nlohmann's time
// over ours (1.0: as fast; the reader must stay at 0.5 or above).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "agent/optimizer/store/snapshot_store.h"
#include "common/json.h"

namespace {

using namespace zt;

// The store file of n process records, as snapshot_store_save writes it.
std::string store_text(int n) {
    opt::StoreDocument doc;
    doc.schema = std::string(opt::kSnapshotSchema);
    const char* actions[] = {"A-PROC-PRIORITY", "A-PROC-ECOQOS", "A-PROC-CPUSET", "A-PROC-MEMPRIO"};
    for (int i = 1; i <= n; ++i) {
        opt::Snapshot s;
        s.action_id = actions[i % 4];
        s.target = opt::ProcessTarget{static_cast<uint32_t>(4000 + 4 * (i / 4)), "C:\\Users\\Gamer\\AppData\\Local\\slack\\slack.exe",
                                      133765632600000000 + i / 4};
        s.captured_at_unix = 1797182508 + static_cast<uint64_t>(i);
        switch (i % 4) {
            case 0: s.state = {{"class", 32}}, s.applied = {{"class", 64}}; break;
            case 1: s.state = {{"controlMask", 0}, {"stateMask", 0}}, s.applied = {{"controlMask", 1}, {"stateMask", 1}}; break;
            case 2: s.state = {{"ids", json::Json::array()}}, s.applied = {{"ids", {268, 269, 270, 271}}}; break;
            default: s.state = {{"memoryPriority", 5}}, s.applied = {{"memoryPriority", 2}}; break;
        }
        s.revert_on_close = true;
        s.is_volatile = true;
        s.profile = "competitivo";
        s.item_key = "proc|" + s.action_id + "|" + std::to_string(i);
        doc.items.emplace(static_cast<uint64_t>(i), std::move(s));
    }
    doc.next_id = static_cast<uint64_t>(n);
    return opt::snapshot_store_document(opt::SnapshotStore("C:\\s.json", std::move(doc)));
}

template <class F>
double seconds_of(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_StrictParse(benchmark::State& state) {
    const auto doc = store_text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto r = json::parse_document(doc);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_StrictParse)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// Both readers on the 10,000-record store, alternating, each iteration timing both.
void BM_StoreVsNlohmann(benchmark::State& state) {
    const auto doc = store_text(10000);
    double ours = 0, theirs = 0, theirs_ordered = 0;
    for (auto _ : state) {
        const double a = seconds_of([&] {
            auto r = json::parse_document(doc);
            if (!r) state.SkipWithError(r.error().c_str());
            benchmark::DoNotOptimize(r);
        });
        const double b = seconds_of([&] {
            auto j = nlohmann::json::parse(doc);
            benchmark::DoNotOptimize(j);
        });
        const double c = seconds_of([&] {
            auto j = nlohmann::ordered_json::parse(doc);
            benchmark::DoNotOptimize(j);
        });
        ours += a;
        theirs += b;
        theirs_ordered += c;
        state.SetIterationTime(a);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(doc.size());
    state.counters["strict_ms"] = ours / n * 1e3;
    state.counters["nlohmann_ms"] = theirs / n * 1e3;
    state.counters["nlohmann_ordered_ms"] = theirs_ordered / n * 1e3;
    state.counters["speed_ratio"] = theirs / ours;
    state.counters["speed_ratio_ordered"] = theirs_ordered / ours;
}
BENCHMARK(BM_StoreVsNlohmann)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The whole store read as the engine reads it at start: parse and every record.
void BM_StoreRead(benchmark::State& state) {
    const auto doc = store_text(10000);
    for (auto _ : state) {
        auto r = opt::snapshot_store_read(doc);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_StoreRead)->Unit(benchmark::kMillisecond);

}  // namespace
