// The monitor on the simulated machine's own calls (counters by English path, the process table,
// the performance information), driven by scenarios over virtual time.
#include <gtest/gtest.h>

#include "agent/live/monitor.h"
#include "agent/live/sampler.h"
#include "agent/live/virtual_run.h"
#include "agent/scan/gpu.h"
#include "agent/scan/scan_thread.h"
#include "platform/simulated/scenario.h"
#include "tests/support/temp_machine.h"

namespace zt::live {
namespace {

// Runs the real monitor on a simulated machine loaded from a fixture, with a fake clock in place
// of waiting. The constructor builds the inputs, state and monitor in the order of start-up;
// script() turns scenario steps into timed actions, and go() runs the passes and records their
// reports. Tests then compare the recorded passes, the placed samples and the monitor's state with
// figures worked out from the fixture. Call script() before the go() that should reach its steps.
struct MachineRun {
    zt::testing::TempMachine machine;
    clk::FakeClock clock;
    // Declared after the clock it installs and before the monitor parts, so the fake clock is in
    // use while they are built and until they are destroyed.
    clk::ScopedClock use{clock};
    MonitorInputs inputs;
    MonitorShared shared;
    PassStages stages;
    // The order of these three matters: members are destroyed in reverse, so the run goes before
    // the monitor it drives, and the monitor before the state it refers to.
    std::unique_ptr<MonitorState> st;
    std::unique_ptr<Monitor> m;
    std::unique_ptr<VirtualRun> run;
    std::vector<std::pair<double, PassReport>> passes;

    explicit MachineRun(const std::string& fixture) : machine(fixture) {
        scan::SetupReport report;
        report.facts.gpu = scan::gpu_adapters_list();
        inputs = monitor_inputs(scan::sampler_start_values(report));
        auto s = monitor_start(system_platform(), inputs);
        // A constructor cannot use the ASSERT macros, which return a value. On failure m stays
        // null, so a test has to check m before it goes on.
        EXPECT_TRUE(s) << (s ? "" : s.error());
        if (!s) return;
        st = std::move(*s);
        // The empty function means no stream source: the monitor then uses default flags.
        m = std::make_unique<Monitor>(shared, *st, stages, ObsFlagsFn{});
        run = std::make_unique<VirtualRun>(*m, shared, clock);
    }
    using ObsFlagsFn = std::function<ObsFlags()>;
    // The ASSERT in here leaves only this function; the test that called it continues.
    void script(std::string_view text) {
        auto s = sim::scenario_parse(text);
        ASSERT_TRUE(s) << s.error();
        // Scenario steps that concern the GPU must name the adapter the monitor chose, so its
        // identifier is passed along, or nothing when there is none.
        const std::optional<std::pair<uint32_t, uint32_t>> luid =
            inputs.luid ? std::optional(std::make_pair(inputs.luid->first, inputs.luid->second)) : std::nullopt;
        for (const auto& step : s->steps) {
            if (sim::scenario_machine_step(step.kind)) {
                // The step is captured by value because the action runs later, when the parsed
                // scenario no longer exists.
                run->at(step.at, [step, luid] { EXPECT_TRUE(sim::scenario_apply(step, luid)); });
            } else if (step.kind == "visible") {
                run->at(step.at, [this, v = step.value.get<bool>()] {
                    // exchange returns the old value, so setting the same visibility twice does
                    // not wake the sampler a second time.
                    if (shared.visible.exchange(v) != v) sampler_wake(shared);
                });
            } else if (step.kind == "sleep") {
                run->sleep_at(step.at, step.value.get<double>());
            } else if (step.kind == "sample") {
                run->ask_sample_at(step.at);
            }
        }
    }
    void go(double seconds) {
        run->run(seconds, [&](const PassReport& r) { passes.emplace_back(run->elapsed(), r); });
    }
    // The times of full ticks in a half-open range: ticks(0, 100) leaves out a tick at exactly
    // 100.
    std::vector<double> ticks(double from, double to) const {
        std::vector<double> out;
        for (const auto& [t, r] : passes)
            if (r.full_tick && t >= from && t < to) out.push_back(t);
        return out;
    }
};

TEST(MonitorOnTheMachine, TheGamingPcsCountersAndItsGameInPlay) {
    MachineRun r("gaming-pc");
    ASSERT_TRUE(r.m);
    EXPECT_EQ(r.inputs.luid, (Luid{0, 0xD1A3}));
    r.script(R"({"steps": [{"at": 100, "visible": true}, {"at": 100, "sample": true}]})");
    r.go(104);
    // Hidden, Valorant holds the 3D engines at the checks of 0 and 30: full ticks from 30.
    const auto hidden = r.ticks(0, 100);
    ASSERT_FALSE(hidden.empty());
    EXPECT_DOUBLE_EQ(hidden.front(), 30);
    // A tick each 2 s from 30 to 98 makes (98 - 30) / 2 + 1 = 35.
    EXPECT_EQ(hidden.size(), 35u);
    ASSERT_EQ(r.run->samples().size(), 1u);
    const auto& s = r.run->samples()[0];
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->gpu_counters);
    const SystemFigures& f = s->system;
    EXPECT_FLOAT_EQ(f.cpu_util_pct, 18.5f);
    EXPECT_FLOAT_EQ(f.pf_usage_pct, 7.25f);
    // The three standby lists added together, 7348 MB.
    EXPECT_FLOAT_EQ(f.mem_standby_mb, 180 + 6144 + 1024);
    EXPECT_FLOAT_EQ(f.vram_total_mb, 8192);
    EXPECT_FLOAT_EQ(f.vram_dedicated_mb, 3.25f * 1024);
    EXPECT_FLOAT_EQ(f.vram_shared_mb, 420);
    // The expected figure is the sum of three shares, 82, and so larger than the game's own 71.5.
    EXPECT_FLOAT_EQ(f.gpu3d_max_pct, 71.5f + 6.0f + 4.5f);
    EXPECT_EQ(f.gpu_engine_instances, 6u);
    EXPECT_TRUE(f.mem_counters);
    // The rate is a difference of whole counts divided by time, hence the tolerance.
    EXPECT_NEAR(f.pages_input_s, 12, 1);
    EXPECT_EQ(f.logical_cpus, 16u);
    const processes::ProcessRecord* valorant = r.st->scanner.find(9436);
    ASSERT_NE(valorant, nullptr);
    EXPECT_FLOAT_EQ(valorant->gpu_3d, 71.5f);
    // Video memory per process is read only while the view is visible, so this figure depends on
    // the step at 100.
    EXPECT_EQ(valorant->vram_dedicated, 96u << 20);
    // The view opened at 100: the cores are primed, then read at the next tick.
    EXPECT_TRUE(s->cores.empty());
    r.go(103);
    EXPECT_EQ(r.st->cores.size(), 16u);
    EXPECT_TRUE(r.st->cores[15].parked);
    EXPECT_FALSE(r.st->cores[0].parked);
}

TEST(MonitorOnTheMachine, ALaptopWithoutGpuCountersAndAGameThatEnds) {
    MachineRun r("laptop");
    ASSERT_TRUE(r.m);
    // Set before the run, so that the first check of the names already finds the game.
    monitor_names_set(r.shared, {"Cyberpunk2077.exe"});
    r.script(R"({"steps": [{"at": 45, "end": 8604}, {"at": 200, "sample": true}]})");
    r.go(201);
    // Declared and running from the start; it ends at 45, so the ticks stop 120 s after the last
    // tick that saw it (44).
    EXPECT_EQ(r.ticks(0, 201).back(), 162);
    // No full tick runs at 200; the request itself makes the monitor read its figures.
    ASSERT_TRUE(r.run->samples()[0]);
    EXPECT_FALSE(r.run->samples()[0]->gpu_counters);
    EXPECT_FLOAT_EQ(r.run->samples()[0]->system.gpu3d_max_pct, 0);
}

TEST(MonitorOnTheMachine, NoPagingFileCounterAndASleepingMachine) {
    MachineRun r("hybrid-intel");
    ASSERT_TRUE(r.m);
    r.script(R"({"steps": [{"at": 0, "visible": true}, {"at": 20, "sleep": 3600},
                            {"at": 3700, "counter": {"path": "\\Memory\\Pages Input/sec", "perSecond": 250}}]})");
    r.go(3720);
    // -1 marks an unknown usage, which a plain 0 could not be told from.
    EXPECT_FLOAT_EQ(r.st->figures.pf_usage_pct, -1);
    size_t slept = 0;
    for (const auto& [t, p] : r.passes) slept += p.sleep_detected ? 1 : 0;
    // One only: the tick that notices the sleep also stores the new wall and awake times, so the
    // next comparison starts after it.
    EXPECT_EQ(slept, 1u);
    EXPECT_NEAR(r.st->figures.pages_input_s, 250, 1);
    // The first pass is at 0, so the awake time between the first and last pass is the last pass's
    // time less the 3600 s asleep.
    EXPECT_NEAR(r.passes.back().second.awake_s - r.passes.front().second.awake_s, r.passes.back().first - 3600, 1e-6)
        << "the hour asleep is not awake time";
}

}  // namespace
}  // namespace zt::live
