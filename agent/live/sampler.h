// The live sampler ("pravik-sampler"): started once by the start-up scan's thread when the first
// report exists. Each run opens the counters and the process-table reader, builds the working
// state and runs the monitor loop until stop. A run that fails to start or fails inside the loop
// is reported ("[pravik] " on standard error and the event "agent:error") and started again after
// 5 s, five runs at most. Nothing escapes the thread.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agent/live/live_platform.h"
#include "agent/live/monitor.h"
#include "agent/live/monitor_shared.h"
#include "agent/obs/obs_link.h"
#include "agent/scan/scan_thread.h"
#include "common/result.h"

namespace zt::live {

inline constexpr std::string_view kSamplerThreadName = "pravik-sampler";
inline constexpr std::string_view kAgentErrorEvent = "agent:error";
inline constexpr int kMaxFailedRuns = 5;
inline constexpr auto kRestartPause = std::chrono::seconds(5);

// "amostrador não iniciou: {}", "amostrador reiniciado após falha interna",
// "amostrador desativado após falhas repetidas".
std::string sampler_start_failed_text(std::string_view why);
inline constexpr std::string_view kSamplerRestartedText = "amostrador reiniciado após falha interna";
inline constexpr std::string_view kSamplerDisabledText = "amostrador desativado após falhas repetidas";

// What the sampler needs of the program around it.
struct SamplerHost {
    // Sends an event to the page: its name and its JSON payload text.
    std::function<void(std::string_view event, std::string payload)> emit;
    // The OBS link's flags, read once per pass (none: no OBS).
    std::function<ObsFlags()> obs;
    // A fresh judgement for each run (none: the loop's own).
    std::function<std::unique_ptr<PassStages>()> stages;
    // The machine's calls (none: the system's).
    LivePlatform* platform = nullptr;
};

MonitorInputs monitor_inputs(const scan::SamplerStart& start);

// The start of a run: the main query (its failure: "PdhOpenQuery: 0x" and the status), counters
// 1 to 9, the GPU engine query, the adapter memory counters, the process GPU memory query, the
// main query's first collect, the first process-table read (its failure:
// "NtQuerySystemInformation: 0x" and the status), the cores query. The working state, or the
// start error's text.
Result<std::unique_ptr<MonitorState>, std::string> monitor_start(LivePlatform& platform, const MonitorInputs& inputs);

// The OBS link's streaming and connection flags, read under its lock.
ObsFlags obs_flags(obs::ObsLink& link);

// The thread's body: runs until stop or until it gives up. The pause between runs is a park on
// the sampler's parker, so a stop ends it at once.
void sampler_run(MonitorShared& shared, const MonitorInputs& inputs, const SamplerHost& host);

void sampler_thread_main(std::shared_ptr<MonitorShared> monitor, scan::SamplerStart start, SamplerHost host);

}  // namespace zt::live
