// The optimizer view, which answers every command of the page, with "competitivo" active over
// 100 and 500 matched chat and sync processes (four process items each): the time of one
// `opt_state` (the engine builds the view, the command writes it as JSON) per plan item. The
// +100 run is the reference: the time per item must stay flat as the processes grow. The light
// answer the automatic mode asks for (the active profile alone) is timed beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "agent/optimizer/apply/lifecycle.h"
#include "agent/optimizer/engine/engine.h"
#include "agent/optimizer/engine/startup.h"
#include "agent/optimizer/engine/view.h"
#include "bench/matched_processes.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace zt;

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_OptState(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    bench::BusyMachine busy(n);
    opt::EngineState& st = busy.st;
    if (auto r = opt::activate_profile(st, "competitivo"); !r) {
        state.SkipWithError(r.error().c_str());
        return;
    }
    const size_t items = st.item_states.size();
    double total = 0, light = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        std::string json = opt::optimizer_view_json(opt::build_view(st));
        const double s = since(t0);
        bytes = json.size();
        benchmark::DoNotOptimize(json);
        t0 = std::chrono::steady_clock::now();
        auto summary = opt::build_profile_view(st);
        benchmark::DoNotOptimize(summary);
        light += since(t0);
        state.SetIterationTime(s);
        total += s;
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["processes"] = n;
    state.counters["items"] = static_cast<double>(items);
    state.counters["records"] = static_cast<double>(st.actions->store.items().size());
    state.counters["view_kb"] = static_cast<double>(bytes) / 1024;
    state.counters["ms"] = total / it * 1e3;
    state.counters["per_item_us"] = total / it / static_cast<double>(items) * 1e6;
    state.counters["profile_only_us"] = light / it * 1e6;
    opt::deactivate_profile(st, "bench");
}
BENCHMARK(BM_OptState)->Arg(100)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
