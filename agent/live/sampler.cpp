/*
 * Keeps the live monitor running on its thread and turns its failures into messages. sampler_run
 * calls one_run in a loop; a run takes its state from monitor_start, then stays in monitor_loop
 * until stop or an exception. One parker serves all the runs and the pauses between them, so a
 * wake reaches the thread in either.
 */
#include "agent/live/sampler.h"

#include <cstdio>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "common/json.h"

namespace zt::live {

namespace {

// One line on standard error and the event to the page; a failure of either is ignored.
void report(const SamplerHost& host, std::string_view text) {
    try {
        fmt::print(stderr, "[pravik] {}\n", text);
        std::fflush(stderr);
    } catch (...) {
    }
    // A try block of its own, so a failed print above does not keep the event from going out.
    try {
        if (host.emit) host.emit(kAgentErrorEvent, json::dump(json::Json(std::string(text))));
    } catch (...) {
    }
}

enum class RunEnd { Stopped, StartFailed, Failed };

struct RunResult {
    RunEnd end = RunEnd::Stopped;
    std::string why;
};

// State, stages and monitor are locals, so a run that throws frees them while unwinding and the
// next starts from nothing. An exception thrown during the start also ends as Failed, not
// StartFailed.
RunResult one_run(MonitorShared& shared, const MonitorInputs& inputs, const SamplerHost& host,
                  const std::shared_ptr<thread::Parker>& parker) {
    try {
        auto state = monitor_start(host.platform ? *host.platform : system_platform(), inputs);
        if (!state) return {RunEnd::StartFailed, state.error()};
        std::unique_ptr<PassStages> stages = host.stages ? host.stages() : nullptr;
        if (!stages) stages = std::make_unique<PassStages>();
        monitor_set_sampler_thread(shared, parker);
        Monitor m(shared, **state, *stages, host.obs);
        monitor_loop(m, shared, *parker);
        return {};
    } catch (...) {
        return {RunEnd::Failed, {}};
    }
}

}  // namespace

Result<std::unique_ptr<MonitorState>, std::string> monitor_start(LivePlatform& platform, const MonitorInputs& inputs) {
    auto state = std::make_unique<MonitorState>(platform, inputs);
    CounterSet& c = state->counters;
    // Only this open and the first table read can fail the start; no result of the other calls is
    // looked at here.
    if (const counters::Status s = c.open_main(); s != counters::kSuccess)
        return err("PdhOpenQuery: " + counters::status_hex(s));
    c.add_main_counters();
    c.open_gpu_engine();
    c.add_adapter_memory();
    c.open_process_vram();
    c.collect_main();
    ++state->table_reads;
    if (auto r = state->scanner.scan(); !r)
        return err("NtQuerySystemInformation: " + counters::status_hex(static_cast<uint32_t>(r.error())));
    state->last_read_awake = clk::awake_seconds();
    c.open_cores();
    return state;
}

std::string sampler_start_failed_text(std::string_view why) { return fmt::format("amostrador não iniciou: {}", why); }

MonitorInputs monitor_inputs(const scan::SamplerStart& start) {
    MonitorInputs in;
    in.vram_total_bytes = start.dedicated_vram_bytes;
    if (start.luid) in.luid = Luid{start.luid->first, start.luid->second};
    in.top_n = static_cast<uint32_t>(start.fixed ? start.fixed : 10);
    in.mixed_refresh = start.mixed_refresh;
    in.any_hdr = start.any_hdr;
    return in;
}

// Both flags are copied under one hold of the lock, so they belong to the same moment.
ObsFlags obs_flags(obs::ObsLink& link) {
    std::lock_guard l(link.status_m);
    return {link.status.streaming, link.status.state == obs::ObsState::Connected};
}

void sampler_run(MonitorShared& shared, const MonitorInputs& inputs, const SamplerHost& host) {
    std::shared_ptr<thread::Parker> parker;
    try {
        parker = std::make_shared<thread::Parker>();
    } catch (...) {
        report(host, kSamplerDisabledText);
        return;
    }
    // Registered before the first run, so that a stop can wake the pause even if no start ever
    // succeeds.
    monitor_set_sampler_thread(shared, parker);
    int failures = 0;
    for (;;) {
        const RunResult r = one_run(shared, inputs, host, parker);
        if (r.end == RunEnd::Stopped) return;
        report(host, r.end == RunEnd::StartFailed ? sampler_start_failed_text(r.why) : std::string(kSamplerRestartedText));
        // The count is never reset, however long a run lasted. The fifth failure gives up without
        // a pause, so there are at most four pauses, 20 s in total.
        ++failures;
        if (failures >= kMaxFailedRuns || shared.stop.load()) {
            report(host, kSamplerDisabledText);
            return;
        }
        // The deadline is fixed once: a wake after 2 s without stop parks again for the remaining
        // 3 s.
        const clk::MonoTime until = clk::mono_after(kRestartPause);
        while (!shared.stop.load() && clk::mono() < until) parker->park_until(until);
        if (shared.stop.load()) return;
    }
}

void sampler_thread_main(std::shared_ptr<MonitorShared> monitor, scan::SamplerStart start, SamplerHost host) {
    if (!monitor) return;
    sampler_run(*monitor, monitor_inputs(start), host);
}

}  // namespace zt::live
