// The OBS link's shared state, held by AppState and by the link's thread (which comes with the
// OBS link itself). The shell only stops and wakes it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "agent/obs/obs_status.h"

namespace zt::obs {

struct ObsLink {
    std::atomic<bool> stop{false};
    std::mutex wake_m;
    std::condition_variable wake_cv;
    uint64_t wakes = 0;  // raised by every obs_wake, under wake_m

    std::mutex status_m;
    ObsStatus status;  // what the page is shown, under status_m
};

// A copy of the status, taken under its lock.
ObsStatus obs_status_read(ObsLink& link);

// Wakes the link's thread so that it reads its settings and its stop flag again at once.
inline void obs_wake(ObsLink& link) {
    {
        std::lock_guard l(link.wake_m);
        ++link.wakes;
    }
    link.wake_cv.notify_all();
}

}  // namespace zt::obs
