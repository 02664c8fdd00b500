// Plan builder over a machine of 500 processes, as the engine rebuilds it on every reconciliation:
// the built-in "competitivo" and a profile with path and command-line filters, facts cached.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent/optimizer/plan/plan.h"
#include "agent/processes/scanner.h"
#include "agent/profiles/builtin.h"
#include "agent/profiles/inherit.h"
#include "agent/profiles/reader.h"
#include "platform/processes.h"
#include "platform/simulated/process_layout.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace zt;
using zt::sim::ProcessInfoEntry;

constexpr int kProcesses = 500;

// A desktop's table: system processes, chat and sync programs, browser trees, games, tools.
std::vector<ProcessInfoEntry> fixture_table() {
    // The list repeats through the table: 500 entries over 12 names give the first eight names 42
    // processes each and the last four, game.exe, tool.exe and helper.exe among them, 41 each.
    const char* names[] = {"svchost.exe",       "chrome.exe",   "msedge.exe",   "Discord.exe",
                           "slack.exe",         "OneDrive.exe", "Telegram.exe", "conhost.exe",
                           "RuntimeBroker.exe", "game.exe",     "tool.exe",     "helper.exe"};
    std::vector<ProcessInfoEntry> out;
    for (int i = 0; i < kProcesses; ++i) {
        ProcessInfoEntry e;
        e.pid = static_cast<uint32_t>(5000000 + i * 4);
        // The first 12 entries hang under pid 4, which has no entry here; each later one hangs
        // under the first entry with its own name. Entry 13, a chrome.exe with pid 5000052, gets
        // parent 5000004, which is entry 1.
        e.parent_pid = i < 12 ? 4 : static_cast<uint32_t>(5000000 + (i % 12) * 4);
        const std::string name = names[i % std::size(names)];
        // Copied character by character, which is enough because the names are plain ASCII.
        e.name.assign(name.begin(), name.end());
        // Adding the index gives each process its own creation time.
        e.create_time = 133765632000000000 + i;
        e.threads = 12;
        e.handles = 300;
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<profiles::CpuSetRecord> hybrid_cpus() {
    std::vector<profiles::CpuSetRecord> out;
    // Processors 0 to 11 share a core number in pairs (6 and 7 both get 6) and end in 1; 12 to 19
    // keep their own number and end in 0. Ids run from 256 to 275.
    for (uint32_t t = 0; t < 20; ++t)
        out.push_back({256 + t, t, static_cast<uint8_t>(t < 12 ? t / 2 * 2 : t), static_cast<uint8_t>(t < 12 ? 1 : 0)});
    return out;
}

struct Setup {
    zt::testing::TempMachine machine{"hybrid-intel"};
    std::vector<ProcessInfoEntry> table = fixture_table();
    // The callback reads the table through this, so a Setup has to stay where it was built.
    processes::ProcessScanner scanner{[this](std::span<std::byte> buf, uint32_t& returned) {
                                    return sim::write_process_information(buf, table, returned);
                                },
                                20};
    opt::ProcessFactsCache facts;
    std::vector<profiles::CpuSetRecord> cpus = hybrid_cpus();
    // Creation time and pid are those of entry 1, a chrome.exe, so the finding points at a process
    // in the table.
    std::vector<opt::LeakFinding> leaks{{"R-LEAK-NAVEGADOR", 133765632000000001, 5000004, 3}};

    // Runs after the members are built, since the scan reads the table; no build scans again
    // through this code.
    Setup() { (void)scanner.scan(); }
};

void run(benchmark::State& state, const profiles::ProfilesFile& file, const std::string& id) {
    Setup s;
    auto profile = profiles::resolve_profile(file, id);
    // A profile that does not resolve ends the benchmark with its error before anything is timed.
    if (!profile) {
        state.SkipWithError(profile.error().c_str());
        return;
    }
    const opt::PlanInput in{file, *profile, s.scanner, s.facts, s.cpus, s.leaks, false};
    benchmark::DoNotOptimize(opt::build_plan(in));  // facts read once, as in the engine's first build
    size_t items = 0;
    for (auto _ : state) {
        // The plan lives inside the loop, so destroying it is timed along with building it.
        opt::Plan plan = opt::build_plan(in);
        items = plan.items.size();
        benchmark::DoNotOptimize(plan);
    }
    state.counters["items"] = static_cast<double>(items);
}

void BM_PlanCompetitivo500(benchmark::State& state) {
    auto file = profiles::read_builtin_profile("competitivo").outcome;
    run(state, *file, "competitivo");
}
BENCHMARK(BM_PlanCompetitivo500)->Unit(benchmark::kMicrosecond);

void BM_PlanFilters500(benchmark::State& state) {
    // Parsed once, outside the timed loop; the second rule names the cpu set declared at the top.
    auto file = profiles::read_profiles_toml(R"(schema = "pravik.profiles/2"
[cpu_sets]
periferia = { auto = "background" }
[[profiles]]
id = "filtros"
name = "Filtros"
[[profiles.rules]]
id = "jogo"
category = "companion"
match = { image = ["game.exe"], path_contains = ["steamapps"], cmdline_contains = ["-dx12"], include_children = true }
priority = "above-normal"
[[profiles.rules]]
id = "ferramentas"
category = "background"
match = { image = ["tool.exe", "helper.exe"], include_children = true }
priority = "idle"
eco_qos = true
cpu_set = "periferia"
trim_working_set = "leak-or-pressure"
)");
    run(state, *file, "filtros");
}
BENCHMARK(BM_PlanFilters500)->Unit(benchmark::kMicrosecond);

}  // namespace
