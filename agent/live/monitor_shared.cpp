#include "agent/live/monitor_shared.h"

#include "agent/optimizer/engine/engine.h"

namespace zt::live {

void sampler_wake(MonitorShared& m) {
    {
        std::lock_guard l(m.wake_m);
        ++m.wakes;
    }
    m.wake_cv.notify_all();
}

std::vector<opt::LeakFinding> monitor_entries_copy(MonitorShared& m) {
    std::lock_guard l(m.leaks_m);
    return m.leaks;
}

void monitor_names_set(MonitorShared& m, std::vector<std::string> names) {
    std::lock_guard l(m.names_m);
    m.profile_images = std::move(names);
}

void monitor_set_watch_only(MonitorShared& m, std::vector<std::string> patterns) {
    std::lock_guard l(m.watch_m);
    m.watch_only = std::move(patterns);
}

std::optional<json::Json> monitor_sample_wait(MonitorShared& m, uint64_t seconds, uint32_t nanoseconds) {
    clk::MonoTime deadline = opt::mono_after_seconds(seconds);
    if (deadline != clk::MonoTime::max()) deadline += std::chrono::nanoseconds(nanoseconds);
    uint64_t ticket = 0;
    {
        std::lock_guard l(m.sample_m);
        ticket = ++m.sample_asked;
    }
    m.request = true;
    sampler_wake(m);
    std::unique_lock l(m.sample_m);
    opt::timed_wait_until(l, m.sample_cv, deadline, [&] { return m.sample_answered >= ticket; });
    if (m.sample_answered >= ticket) return m.sample;
    return std::nullopt;
}

void monitor_sample_answer(MonitorShared& m, json::Json sample) {
    {
        std::lock_guard l(m.sample_m);
        m.sample = std::move(sample);
        m.sample_answered = m.sample_asked;
    }
    m.sample_cv.notify_all();
}

}  // namespace zt::live
