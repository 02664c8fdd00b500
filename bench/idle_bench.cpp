// The idle program with the Turbo on: the real desktop program (no window) on a simulated gaming
// PC with 500 more chat and sync processes and a game running, so the automatic mode has switched
// the Turbo on and holds it. Beside it, in the same run and over the same stretch of real time, a
// plain /proc poller (proc_poller.cpp: the process table read once a second) is the reference.
// "program_pct" is the processor time of the program's whole process per second of real time, in
// percent of one core (goal: at most 1 at +500 processes); "poller_pct" the reference's; the
// program's threads are broken out (engine, automatic mode, live sampler, the rest). The program's
// time includes the simulated machine's own work, which a real Windows does in its kernel.
// ZT_IDLE_SECONDS sets the measured stretch (60 s by default).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/matched_processes.h"
#include "bench/program_child.h"
#include "common/json.h"
#include "host/test_http_client.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

extern char** environ;

namespace {

using namespace zt;
using namespace std::chrono_literals;

// Processor seconds (user and system) of a /proc stat file.
double stat_seconds(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 0; i < 13 && rest >> field; ++i)
        if (i == 11 || i == 12) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string thread_name(const std::string& stat_path) {
    std::ifstream in(stat_path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    return open == std::string::npos || close == std::string::npos ? "" : text.substr(open + 1, close - open - 1);
}

// Processor seconds by thread name (threads of one name added up).
std::map<std::string, double> thread_seconds(pid_t pid) {
    std::map<std::string, double> out;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(task, ec)) {
        const std::string stat = e.path().string() + "/stat";
        out[thread_name(stat)] += stat_seconds(stat);
    }
    return out;
}

double process_seconds(pid_t pid) { return stat_seconds("/proc/" + std::to_string(pid) + "/stat"); }

// The automatic mode's status through the program's own command, as the page asks for it.
std::optional<json::Json> auto_status(const std::string& line) {
    auto page = bench::PageAddress::from_line(line);
    if (!page) return std::nullopt;
    auto r = page->call("auto_get");
    if (r.status != 200) return std::nullopt;
    auto doc = json::parse_strict(r.body);
    if (!doc) return std::nullopt;
    return *doc;
}

void BM_IdleProgram(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const char* seconds_env = std::getenv("ZT_IDLE_SECONDS");
    const double window = seconds_env ? std::atof(seconds_env) : 60.0;
    testing::TempMachine machine("gaming-pc");
    bench::add_matched_records(n);
    sim::with_state([&](json::Json& s, bool& changed) {
        s["processes"].push_back({{"pid", 9000}, {"name", "cs2.exe"}, {"path", "C:\\Games\\cs2\\cs2.exe"},
                                  {"parentPid", 4120}, {"createTime", 133765632600000000}, {"threads", 40},
                                  {"handles", 500}, {"workingSet", 1048576}, {"privateBytes", 1048576}});
        changed = true;
    });
    const auto dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    bench::Child program(ZT_ZANTOR_EXE, {std::string(sim::kMachineEnv) + "=" + machine.root(), "ZANTOR_BROWSER=none"});
    bench::Child poller((dir / "zantor_proc_poller").string(), {});
    if (program.pid() <= 0 || poller.pid() <= 0) {
        state.SkipWithError("não consegui iniciar o programa ou o leitor de /proc");
        return;
    }
    // The automatic mode switches the Turbo on for the game (the activation takes a while).
    bool on = false;
    for (int i = 0; i < 600 && !on; ++i) {
        std::this_thread::sleep_for(500ms);
        if (auto line = program.first_line()) {
            if (auto st = auto_status(*line)) on = st->value("turboOn", false);
        }
    }
    if (!on) {
        state.SkipWithError("o Turbo não ligou");
        return;
    }
    // Past the first periodic re-check after the activation: the steady state.
    std::this_thread::sleep_for(35s);

    double program_pct = 0, poller_pct = 0;
    std::map<std::string, double> threads;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double p0 = process_seconds(program.pid()), r0 = process_seconds(poller.pid());
        const auto th0 = thread_seconds(program.pid());
        std::this_thread::sleep_for(std::chrono::duration<double>(window));
        const double p1 = process_seconds(program.pid()), r1 = process_seconds(poller.pid());
        const auto th1 = thread_seconds(program.pid());
        const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(p1 - p0);
        program_pct = (p1 - p0) / real * 100;
        poller_pct = (r1 - r0) / real * 100;
        for (const auto& [name, s] : th1) {
            auto before = th0.find(name);
            threads[name] = (s - (before == th0.end() ? 0 : before->second)) / real * 100;
        }
    }
    state.counters["processes"] = n;
    state.counters["seconds"] = window;
    state.counters["program_pct"] = program_pct;
    state.counters["poller_pct"] = poller_pct;
    double named = 0;
    for (const auto& [name, counter] : {std::pair<const char*, const char*>{"pravik-optimize", "engine_pct"},
                                        {"zantor-auto", "auto_pct"},
                                        {"pravik-sampler", "sampler_pct"}}) {
        state.counters[counter] = threads[name];
        named += threads[name];
    }
    state.counters["other_threads_pct"] = std::max(0.0, program_pct - named);
}
BENCHMARK(BM_IdleProgram)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
