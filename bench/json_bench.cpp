// The strict JSON reader against nlohmann-json on the same text, measured in the same run:
// a snapshot store of 10,000 records as the engine writes it. "speed_ratio" is nlohmann's time
// over ours (1.0: as fast). BM_JsonAlone parses in a fresh process each time (a cold heap, as at
// the engine's start), each parser alone; the reader must be at least as fast as nlohmann there.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/optimizer/store/snapshot_store.h"
#include "common/json.h"

namespace {

using namespace zt;

// The store file of n process records, as snapshot_store_save writes it.
std::string store_text(int n) {
    opt::StoreDocument doc;
    doc.schema = std::string(opt::kSnapshotSchema);
    const char* actions[] = {"A-PROC-PRIORITY", "A-PROC-ECOQOS", "A-PROC-CPUSET", "A-PROC-MEMPRIO"};
    // The remainder of i / 4 picks the action and the quotient picks the process, so the records
    // of one process follow each other. Records 4 to 7 all get pid 4004 and the same creation
    // time, one for each action; records 1 to 3 form a short first group on pid 4000.
    for (int i = 1; i <= n; ++i) {
        opt::Snapshot s;
        s.action_id = actions[i % 4];
        s.target = opt::ProcessTarget{static_cast<uint32_t>(4000 + 4 * (i / 4)), "C:\\Users\\Gamer\\AppData\\Local\\slack\\slack.exe",
                                      133765632600000000 + i / 4};
        s.captured_at_unix = 1797182508 + static_cast<uint64_t>(i);
        // The cases go by the same remainder as the actions array, so reordering one means
        // reordering the other, or a record would carry the state of a different action.
        switch (i % 4) {
            case 0: s.state = json::Json{{"class", 32}}, s.applied = json::Json{{"class", 64}}; break;
            case 1: s.state = json::Json{{"controlMask", 0}, {"stateMask", 0}}, s.applied = json::Json{{"controlMask", 1}, {"stateMask", 1}}; break;
            case 2: s.state = json::Json{{"ids", json::Json::array()}}, s.applied = json::Json{{"ids", {268, 269, 270, 271}}}; break;
            default: s.state = json::Json{{"memoryPriority", 5}}, s.applied = json::Json{{"memoryPriority", 2}}; break;
        }
        s.revert_on_close = true;
        s.is_volatile = true;
        s.profile = "competitivo";
        // The record number in the key keeps it distinct even where action or process repeats.
        s.item_key = "proc|" + s.action_id + "|" + std::to_string(i);
        // The move comes last because the key above still reads s.action_id.
        doc.items.emplace(static_cast<uint64_t>(i), std::move(s));
    }
    doc.next_id = static_cast<uint64_t>(n);
    return opt::snapshot_store_document(opt::SnapshotStore("C:\\s.json", std::move(doc)));
}

// Wall time of one call. What f creates locally is destroyed before the second clock reading, so a
// parse timed this way includes freeing its document.
template <class F>
double seconds_of(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_StrictParse(benchmark::State& state) {
    // Built once, outside the timed loop, so only the parsing and the release of its result are
    // measured.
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
        // Only the strict reader's time is reported, so the two-second minimum counts that alone;
        // the nlohmann parses make the real run longer.
        state.SetIterationTime(a);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(doc.size());
    state.counters["strict_ms"] = ours / n * 1e3;
    state.counters["nlohmann_ms"] = theirs / n * 1e3;
    state.counters["nlohmann_ordered_ms"] = theirs_ordered / n * 1e3;
    // Both sums cover the same iterations, so the count cancels out: 30 ms against 20 ms gives
    // 1.5.
    state.counters["speed_ratio"] = theirs / ours;
    state.counters["speed_ratio_ordered"] = theirs_ordered / ours;
}
BENCHMARK(BM_StoreVsNlohmann)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The median of one parse per fresh process, for each parser, rounds interleaved.
void BM_JsonAlone(benchmark::State& state) {
    const auto doc = store_text(10000);
    // The helper is looked up beside this executable, so the working directory does not matter.
    const auto dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    const std::string exe = (dir / "zantor_json_alone").string();
    // The process id keeps the files of simultaneous runs apart.
    const std::string file = (std::filesystem::temp_directory_path() / ("zt-json-" + std::to_string(::getpid()))).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a child reads it.
    std::ofstream(file, std::ios::binary) << doc;
    const char* parsers[] = {"strict", "nlohmann", "nlohmann-ordered"};
    std::vector<double> times[3];
    for (auto _ : state) {
        for (int round = 0; round < 15; ++round) {
            for (int k = 0; k < 3; ++k) {
                // The starting parser rotates each round: 0 1 2, then 1 2 0, then 2 0 1. Over 15
                // rounds each parser runs five times in each position, so none gains from its
                // place in the order.
                const int p = (k + round) % 3;
                const std::string cmd = "'" + exe + "' " + parsers[p] + " '" + file + "'";
                FILE* out = ::popen(cmd.c_str(), "r");
                long long ns = -1;
                // A helper that fails prints no number, so a failed launch and a failed parse both
                // end up as -1.
                if (!out || std::fscanf(out, "%lld", &ns) != 1) ns = -1;
                if (out) ::pclose(out);
                if (ns < 0) {
                    state.SkipWithError("zantor_json_alone falhou");
                    // This return skips the removal after the loop, so the file is deleted here as
                    // well.
                    std::filesystem::remove(file);
                    return;
                }
                times[p].push_back(static_cast<double>(ns) * 1e-6);
            }
        }
    }
    std::filesystem::remove(file);
    // Takes a copy, so sorting leaves the caller's samples in order. The list must not be empty;
    // with 15 samples, index 7 is the exact middle.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double strict = median(times[0]), theirs = median(times[1]), ordered = median(times[2]);
    state.counters["bytes"] = static_cast<double>(doc.size());
    state.counters["strict_ms"] = strict;
    state.counters["nlohmann_ms"] = theirs;
    state.counters["nlohmann_ordered_ms"] = ordered;
    state.counters["speed_ratio"] = theirs / strict;
    state.counters["speed_ratio_ordered"] = ordered / strict;
}
// One iteration already starts 45 processes, and the library's own time covers all of them with
// their startup; the counters hold the parse times.
BENCHMARK(BM_JsonAlone)->Iterations(1)->Unit(benchmark::kMillisecond);

// The whole store read as the engine reads it at start: parse and every record.
void BM_StoreRead(benchmark::State& state) {
    const auto doc = store_text(10000);
    for (auto _ : state) {
        // The text is already in memory, so no disk time is included.
        auto r = opt::snapshot_store_read(doc);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_StoreRead)->Unit(benchmark::kMillisecond);

}  // namespace
