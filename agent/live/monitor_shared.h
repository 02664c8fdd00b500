// The live monitor's shared control block: what the sampler, the engine's two callables and the
// page commands share. The start-up creates it; the sampler comes with the live monitor.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/optimizer/plan/plan.h"
#include "common/json.h"

namespace zt::live {

inline constexpr uint32_t kDefaultIntervalMs = 2000;

struct MonitorShared {
    std::mutex leaks_m;
    std::vector<opt::LeakFinding> leaks;      // memory-leak findings of the monitor
    std::mutex names_m;
    std::vector<std::string> profile_images;  // the active profile's game images
    std::mutex watch_m;
    std::vector<std::string> watch_only;      // watch-only patterns

    std::atomic<uint32_t> interval_ms{kDefaultIntervalMs};
    std::atomic<bool> visible{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> request{false};

    std::mutex wake_m;
    std::condition_variable wake_cv;
    uint64_t wakes = 0;  // raised by every sampler_wake, under wake_m

    // Copies of the sampler's latest figures asked for by others (monitor_sample_wait): every ask
    // raises sample_asked and wakes the sampler, which answers them all with one copy.
    std::mutex sample_m;
    std::condition_variable sample_cv;
    uint64_t sample_asked = 0;
    uint64_t sample_answered = 0;
    std::optional<json::Json> sample;  // the latest copy, as the "live:snapshot" object
};

// Wakes the sampler so that it reads its flags and interval again at once.
void sampler_wake(MonitorShared& m);
// A copy of the current leak findings (the engine's leak source).
std::vector<opt::LeakFinding> monitor_entries_copy(MonitorShared& m);
// Replaces the active profile's game images (the engine's profile-images callback).
void monitor_names_set(MonitorShared& m, std::vector<std::string> names);
void monitor_set_watch_only(MonitorShared& m, std::vector<std::string> patterns);

// Asks the sampler for a copy of its latest figures and waits until it arrives or the time given
// passes (on the monotonic clock): none then, as while no sampler runs.
std::optional<json::Json> monitor_sample_wait(MonitorShared& m, uint64_t seconds, uint32_t nanoseconds);
// The sampler's side: answers every ask made so far with this copy.
void monitor_sample_answer(MonitorShared& m, json::Json sample);

}  // namespace zt::live
