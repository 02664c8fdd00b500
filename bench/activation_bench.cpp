// Activating "competitivo" on a simulated machine with 25, 50 and 100 matched chat and sync
// processes (four process actions each), through the real actions and the undo store, as the
// engine thread does it. "per_process_ms" must stay flat as the count grows: activation may
// not grow faster than the number of processes. Each iteration deactivates again, untimed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "agent/optimizer/engine/engine.h"
#include "agent/optimizer/apply/lifecycle.h"
#include "agent/optimizer/engine/startup.h"
#include "platform/simulated/process_table.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace zt;

void BM_ActivateCompetitivo(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    testing::TempMachine machine("gaming-pc");
    const char* names[] = {"slack.exe", "Telegram.exe", "OneDrive.exe", "ms-teams.exe", "Dropbox.exe"};
    for (int i = 0; i < n; ++i) {
        const std::string name = names[i % std::size(names)];
        (void)sim::start_process({{"name", name}, {"path", "C:\\Users\\Gamer\\AppData\\Local\\" + name}, {"parentPid", 4120}});
    }
    opt::EngineChannel ch = opt::engine_channel();
    opt::EngineInputs in{std::move(ch.receiver), ch.sender.internal(), {}};
    opt::EngineState st = opt::engine_start_up(in);
    size_t records = 0;
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = opt::activate_profile(st, "competitivo");
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!r) {
            state.SkipWithError(r.error().c_str());
            break;
        }
        records = st.actions->store.items().size();
        state.SetIterationTime(s);
        total += s;
        opt::deactivate_profile(st, "bench");
    }
    state.counters["processes"] = n;
    state.counters["records"] = static_cast<double>(records);
    if (state.iterations() > 0)
        state.counters["per_process_ms"] = total / static_cast<double>(state.iterations()) / n * 1e3;
}
BENCHMARK(BM_ActivateCompetitivo)->Arg(25)->Arg(50)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
