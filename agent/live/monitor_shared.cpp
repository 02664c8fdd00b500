#include "agent/live/monitor_shared.h"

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

}  // namespace zt::live
