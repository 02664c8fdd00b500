// Start-up's drop of superseded records after a damaged record file, beside the reading of that
// same record file in the same run: "drop_over_read" is the drop's time over the reading's. The
// records are all of one action and target, put and taken out in turn as a long session writes
// them; the drop stays a small fraction of the reading however many there are.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/json.h"
#include "agent/optimizer/store/snapshot_store.h"

namespace {

using namespace zt;

// n puts of one service's record, each of the records before it taken out by a line that was
// then damaged (so every record stays and all but the newest are superseded).
std::string record_file(int n) {
    std::string out;
    for (int i = 1; i <= n; ++i) {
        opt::Snapshot s;
        s.id = static_cast<uint64_t>(i);
        s.action_id = "A-SVC-DISABLE";
        s.target = opt::ServiceTarget{"DiagTrack"};
        s.captured_at_unix = 1797182508 + static_cast<uint64_t>(i);
        s.state = json::Json{{"startType", 2}, {"running", true}};
        s.applied = json::Json{{"startType", 4}, {"running", false}};
        s.profile = "competitivo";
        s.item_key = "svc|A-SVC-DISABLE|DiagTrack";
        out += fmt::format("{{\"put\":{},\"snapshot\":{}}}\n", i, opt::snapshot_to_text(s));
        out += "{\"del\"!" + std::to_string(i) + "}\n";
    }
    return out;
}

template <class F>
double seconds_of(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_DropSupersededRecords(benchmark::State& state) {
    const std::string log = record_file(static_cast<int>(state.range(0)));
    const opt::RecordSubject subject = [](const opt::Snapshot&) -> std::optional<std::string> { return std::string(); };
    double read = 0, drop = 0;
    size_t dropped = 0;
    for (auto _ : state) {
        opt::StoreDocument doc;
        read += seconds_of([&] { opt::snapshot_log_apply(doc, log); });
        const double d = seconds_of([&] { dropped = opt::drop_superseded_records(doc, subject).size(); });
        drop += d;
        state.SetIterationTime(d);
    }
    if (dropped + 1 != static_cast<size_t>(state.range(0))) state.SkipWithError("registros descartados a mais ou a menos");
    const double n = static_cast<double>(state.iterations());
    state.counters["log_bytes"] = static_cast<double>(log.size());
    state.counters["read_ms"] = read / n * 1e3;
    state.counters["drop_ms"] = drop / n * 1e3;
    state.counters["drop_over_read"] = drop / read;
}
BENCHMARK(BM_DropSupersededRecords)->Arg(1000)->Arg(8000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
