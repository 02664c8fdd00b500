// The idle program with the Turbo on: the engine thread's 1-second poll of the process table and
// its 30-second re-check, over 60 seconds of a fake clock, with 500 more matched processes beside
// the fixture machine's own handful (the reference). "cpu_pct" is the processor time the whole process used
// per second of that clock, in percent of one core: the goal is at most 1 at 500 processes.
// Store bytes written and read in those 60 seconds are counted too.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "agent/optimizer/engine/engine.h"
#include "agent/optimizer/engine/timed_wait.h"
#include "platform/clock.h"
#include "platform/simulated/fs_sim.h"
#include "platform/simulated/process_table.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace zt;
using namespace std::chrono_literals;

double cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The engine thread on a fake clock: each step moves the clock to the engine's next deadline and
// waits until the engine has done that step's work and waits again.
struct Driver {
    clk::FakeClock clock;
    clk::ScopedClock scoped{clock};
    std::mutex m;
    std::condition_variable cv;
    size_t waits = 0;
    std::optional<clk::MonoTime> next;
    opt::RunningEngine engine;

    Driver() {
        opt::EngineOptions o;
        o.on_wait = [this](std::optional<clk::MonoTime> at) {
            std::lock_guard l(m);
            ++waits;
            next = at;
            cv.notify_all();
        };
        engine = opt::engine_start(std::move(o)).value();
    }
    ~Driver() {
        (void)opt::optimizer_request(engine.sender, opt::EngineCommand::shutdown());
        engine.thread.join();
    }
    // Runs the engine up to the given clock time, deadline by deadline.
    void run_until(clk::MonoTime end) {
        for (;;) {
            std::unique_lock l(m);
            if (!next || *next > end) break;
            const size_t before = waits;
            const clk::MonoTime at = *next;
            l.unlock();
            clock.advance(at - clk::mono());
            opt::wake_timed_waits();
            l.lock();
            cv.wait(l, [&] { return waits > before; });
        }
        clock.advance(end - clk::mono());
    }
};

void BM_IdleTurbo(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    testing::TempMachine machine("gaming-pc");
    const char* names[] = {"slack.exe", "Telegram.exe", "OneDrive.exe", "ms-teams.exe", "Dropbox.exe"};
    for (int i = 0; i < n; ++i) {
        const std::string name = names[i % std::size(names)];
        (void)sim::start_process({{"name", name}, {"path", "C:\\Users\\Gamer\\AppData\\Local\\" + name}, {"parentPid", 4120}});
    }
    Driver d;
    auto on = opt::optimizer_request(d.engine.sender, opt::EngineCommand::load_builtin("competitivo"));
    if (on) on = opt::optimizer_request(d.engine.sender, opt::EngineCommand::activate("competitivo"));
    if (!on) {
        state.SkipWithError(on.error().c_str());
        return;
    }
    // A first re-check, so that what follows is the steady state.
    d.run_until(clk::mono() + 31s);
    double cpu = 0, seconds = 0;
    const auto io0 = sim::io_bytes("\\state\\snapshots");
    for (auto _ : state) {
        const double c0 = cpu_seconds();
        d.run_until(clk::mono() + 60s);
        const double used = cpu_seconds() - c0;
        state.SetIterationTime(used);
        cpu += used;
        seconds += 60;
    }
    const auto io1 = sim::io_bytes("\\state\\snapshots");
    state.counters["processes"] = n;
    state.counters["records"] = static_cast<double>(on->pending.size());
    state.counters["cpu_pct"] = cpu / seconds * 100;
    state.counters["store_written_kb"] = static_cast<double>(io1.written - io0.written) / 1024;
    state.counters["store_read_kb"] = static_cast<double>(io1.read - io0.read) / 1024;
}
BENCHMARK(BM_IdleTurbo)->Arg(0)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
