// The game library folders of a hostile libraryfolders.vdf: 65,536 distinct folders that all
// exist. Beside it, in the same run, 1,024 of them: "growth" is the time per folder at 65,536
// over the time per folder at 1,024 (1.0: linear; the earlier quadratic search was about 64).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent/scan/game_library.h"

namespace {

using namespace zt;

std::vector<scan::GameFolder> folders(int n) {
    std::vector<scan::GameFolder> out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out.push_back({"Steam", "D:\\SteamLibrary\\" + std::to_string(i)});
    return out;
}

double seconds_per_folder(const std::vector<scan::GameFolder>& c) {
    const auto t0 = std::chrono::steady_clock::now();
    auto found = scan::existing_game_folders(c, [](std::string_view) { return true; });
    benchmark::DoNotOptimize(found);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / static_cast<double>(c.size());
}

void BM_GameFolders(benchmark::State& state) {
    const auto big = folders(65536);
    const auto small = folders(1024);
    double at_big = 0, at_small = 0;
    for (auto _ : state) {
        const double b = seconds_per_folder(big);
        const double s = seconds_per_folder(small);
        at_big += b;
        at_small += s;
        state.SetIterationTime(b * static_cast<double>(big.size()));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ns_per_folder_65536"] = at_big / n * 1e9;
    state.counters["ns_per_folder_1024"] = at_small / n * 1e9;
    state.counters["growth"] = at_big / at_small;
}
BENCHMARK(BM_GameFolders)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
