// Activating "competitivo" on a simulated machine with 25, 100 and 500 matched chat and sync
// processes (four process actions each), through the real actions and the undo store, as the
// engine thread does it. Beside the time per process, the bytes written to and read from the
// store's files per process and the ratio of the bytes written to the final store file's size;
// all must stay flat as the count grows (the 25-process run is the reference). The simulated
// machine's own costs are in the time, not in the store's bytes; "program_per_process_ms" leaves
// out the time it spends recording its changes. Each iteration deactivates again, untimed.
//
// The simulated machine under engine steps that change it thousands of times: activating
// "competitivo" and then "Reverter tudo" with 100 and 500 more matched processes, each step as
// the engine thread runs it. Beside the total time per process, the program's own share and the
// bytes written to machine.json and its change file. The goals: at most 30 MB written in all at
// 500, and a cost per process at 500 no more than 3 times the cost at 100 (the reference).
//
// The program's end during that activation at 500 (BM_CloseDuringActivation): how long the close
// waits for the activation to stop and how long it takes to put back what was done, beside the
// whole activation and its close measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "agent/optimizer/apply/lifecycle.h"
#include "agent/optimizer/engine/engine.h"
#include "agent/optimizer/engine/engine_commands.h"
#include "agent/optimizer/engine/startup.h"
#include "agent/optimizer/store/snapshot_store.h"
#include "bench/matched_processes.h"
#include "platform/fs.h"
#include "platform/simulated/fs_sim.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace zt;

void BM_ActivateCompetitivo(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    bench::BusyMachine busy(n);
    opt::EngineState& st = busy.st;
    size_t records = 0;
    double total = 0, written = 0, read = 0, file = 0, machine_file = 0;
    for (auto _ : state) {
        const auto io0 = sim::io_bytes("\\state\\snapshots");
        const auto m0 = sim::machine_file_write_time();
        const auto t0 = std::chrono::steady_clock::now();
        auto r = opt::activate_profile(st, "competitivo");
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        machine_file += std::chrono::duration<double>(sim::machine_file_write_time() - m0).count();
        const auto io1 = sim::io_bytes("\\state\\snapshots");
        if (!r) {
            state.SkipWithError(r.error().c_str());
            break;
        }
        records = st.actions->store.items().size();
        written += static_cast<double>(io1.written - io0.written);
        read += static_cast<double>(io1.read - io0.read);
        if (auto meta = fs::metadata(st.actions->store.path())) file = static_cast<double>(meta->size);
        state.SetIterationTime(s);
        total += s;
        opt::deactivate_profile(st, "bench");
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["processes"] = n;
    state.counters["records"] = static_cast<double>(records);
    if (it > 0) {
        state.counters["per_process_ms"] = total / it / n * 1e3;
        // Without the time the simulated machine spends recording its changes.
        state.counters["program_per_process_ms"] = (total - machine_file) / it / n * 1e3;
        state.counters["store_written_per_process_kb"] = written / it / n / 1024;
        state.counters["store_read_per_process_kb"] = read / it / n / 1024;
        state.counters["store_file_kb"] = file / 1024;
        if (file > 0) state.counters["written_over_file"] = written / it / file;
    }
}
BENCHMARK(BM_ActivateCompetitivo)->Arg(25)->Arg(100)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);


struct StepCost {
    double seconds = 0;
    double machine_seconds = 0;
    double machine_bytes = 0;
};

// One engine step: its store batch around the command, as the engine thread runs it.
StepCost step(opt::EngineState& st, const opt::EngineCommand& c, benchmark::State& state) {
    const auto bytes0 = sim::machine_file_bytes_written();
    const auto m0 = sim::machine_file_write_time();
    const auto t0 = std::chrono::steady_clock::now();
    Status r;
    {
        opt::StoreBatch batch(st.actions ? &st.actions->store : nullptr);
        r = opt::engine_dispatch(st, c);
    }
    StepCost cost;
    cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cost.machine_seconds = std::chrono::duration<double>(sim::machine_file_write_time() - m0).count();
    cost.machine_bytes = static_cast<double>(sim::machine_file_bytes_written() - bytes0);
    if (!r) state.SkipWithError(r.error().c_str());
    return cost;
}

void BM_MachineActivateAndRevertAll(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    bench::BusyMachine busy(n);
    opt::EngineState& st = busy.st;
    StepCost activate, revert;
    for (auto _ : state) {
        const StepCost a = step(st, opt::EngineCommand::activate("competitivo"), state);
        const StepCost r = step(st, opt::EngineCommand::revert_all(), state);
        activate.seconds += a.seconds;
        activate.machine_seconds += a.machine_seconds;
        activate.machine_bytes += a.machine_bytes;
        revert.seconds += r.seconds;
        revert.machine_seconds += r.machine_seconds;
        revert.machine_bytes += r.machine_bytes;
        state.SetIterationTime(a.seconds + r.seconds);
    }
    const double it = static_cast<double>(state.iterations());
    if (it == 0) return;
    const double total = activate.seconds + revert.seconds;
    const double machine_seconds = activate.machine_seconds + revert.machine_seconds;
    state.counters["processes"] = n;
    state.counters["activate_ms"] = activate.seconds / it * 1e3;
    state.counters["revert_all_ms"] = revert.seconds / it * 1e3;
    state.counters["per_process_ms"] = total / it / n * 1e3;
    state.counters["program_per_process_ms"] = (total - machine_seconds) / it / n * 1e3;
    state.counters["machine_written_mb"] = (activate.machine_bytes + revert.machine_bytes) / it / 1e6;
    state.counters["activate_written_mb"] = activate.machine_bytes / it / 1e6;
    state.counters["revert_all_written_mb"] = revert.machine_bytes / it / 1e6;
}
BENCHMARK(BM_MachineActivateAndRevertAll)->Arg(100)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// The program's end 0.4 s into activating "competitivo" with 500 more matched processes: the end
// marks the engine closing (engine_mark_closing, from another thread, as shutdown_for_exit does),
// the activation stops between its items, and the engine's close ("encerramento do app") puts back
// what it had done. "stop_ms" is how long the close waited for the activation to let go; "close_ms"
// how long it took; the end of a session has 4 s for both. The reference, measured in the same
// run: the whole activation and the close after it, which puts back every change (what the end
// would have faced without the stop).
void BM_CloseDuringActivation(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const int n = static_cast<int>(state.range(0));
    bench::BusyMachine busy(n);
    opt::EngineState& st = busy.st;
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    auto close = [&] {
        const auto t0 = Clock::now();
        {
            opt::StoreBatch batch(st.actions ? &st.actions->store : nullptr);
            st.hooks.deactivate_profile(st, "encerramento do app");
        }
        return seconds(Clock::now() - t0);
    };
    double stop = 0, closed = 0, applied = 0, full_activate = 0, full_close = 0, full_records = 0;
    for (auto _ : state) {
        // The reference: activated whole, then closed.
        const StepCost whole = step(st, opt::EngineCommand::activate("competitivo"), state);
        full_activate += whole.seconds;
        full_records += static_cast<double>(st.actions->store.items().size());
        full_close += close();
        // The end 0.4 s in: a fresh channel, so the engine reads as not closing until then.
        opt::EngineChannel ch = opt::engine_channel();
        st.own_sender = ch.sender.internal();
        Clock::time_point marked;
        std::thread end([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            marked = Clock::now();
            opt::engine_mark_closing(ch.sender);
        });
        (void)step(st, opt::EngineCommand::activate("competitivo"), state);
        const auto let_go = Clock::now();
        end.join();
        stop += marked < let_go ? seconds(let_go - marked) : 0.0;
        applied += static_cast<double>(st.actions->store.items().size());
        const double c = close();
        closed += c;
        state.SetIterationTime(c);
    }
    const double it = static_cast<double>(state.iterations());
    if (it == 0) return;
    state.counters["processes"] = n;
    state.counters["records_at_the_end"] = applied / it;
    state.counters["stop_ms"] = stop / it * 1e3;
    state.counters["close_ms"] = closed / it * 1e3;
    state.counters["ref_records"] = full_records / it;
    state.counters["ref_activate_ms"] = full_activate / it * 1e3;
    state.counters["ref_close_ms"] = full_close / it * 1e3;
}
BENCHMARK(BM_CloseDuringActivation)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
