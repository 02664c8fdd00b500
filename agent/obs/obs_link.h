// The OBS link's shared state: created once by the start-up, shared by AppState, the live monitor
// and the link's thread. Readers copy the status and figures under a short lock; no network work,
// settings read or elevation check ever happens under it.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "agent/obs/obs_status.h"
#include "common/secret.h"

namespace zt::obs {

// The connection settings the link reads at every pass (from the Credential Manager).
struct ObsSettings {
    secret::Text password;  // may be empty
    uint16_t port = 0;
};

// Returns the stored settings, or none when nothing is stored.
using ObsSettingsReader = std::function<std::optional<ObsSettings>()>;
// Whether the running OBS process is elevated: true, false, or none when it cannot be told.
using ObsElevationCheck = std::function<std::optional<bool>()>;

struct ObsLink {
    // Set by the application when it exits; never cleared.
    std::atomic<bool> stop{false};
    // Set by obs_save and obs_forget; the link takes it by exchanging it with false.
    std::atomic<bool> settings_changed{false};
    // Set when OBS reports that the program scene changed; the live monitor takes it with one exchange.
    std::atomic<bool> scene_changed{false};
    // Whether OBS streams, as last reported (read by the live monitor without the lock).
    std::atomic<bool> streaming{false};
    // True exactly while the state is connected.
    std::atomic<bool> connected{false};

    // The link's waits park here; obs_wake ends them early.
    std::mutex wake_m;
    std::condition_variable wake_cv;
    uint64_t wakes = 0;  // raised by every obs_wake, under wake_m

    std::mutex status_m;
    ObsStatus status;    // what the page is shown, under status_m
    ObsFigures figures;  // the last complete poll cycle, under status_m
    // Every change of status or figures raises this and notifies status_cv (tools and tests wait on it).
    uint64_t status_changes = 0;
    std::condition_variable status_cv;
};

// A copy of the status, taken under its lock.
ObsStatus obs_status_read(ObsLink& link);
// A copy of the figures, taken under the same lock.
ObsFigures obs_figures_read(ObsLink& link);

// What the live monitor reads of the link once per tick, in one call: the figures of the last
// complete poll while they are fresh (received at most kObsFiguresFresh before now), and the
// scene change, which the read takes. No allocation.
struct ObsMonitorRead {
    std::optional<ObsFigures> figures;  // none: no complete poll in the last kObsFiguresFresh
    bool scene_changed = false;
};
ObsMonitorRead obs_monitor_read(ObsLink& link, clk::MonoTime now);

// Wakes the link's thread so that it reads its settings and its stop flag again at once. Callers
// set stop or settings_changed first.
inline void obs_wake(ObsLink& link) {
    {
        std::lock_guard l(link.wake_m);
        ++link.wakes;
    }
    link.wake_cv.notify_all();
}

// Sets the state, replaces the message and the port, and sets connected; a state other than
// connected also drops the figures' time and clears streaming and reconnecting. The versions,
// counters and elevation stay.
void obs_set_status(ObsLink& link, ObsState state, std::optional<std::string> message, std::optional<uint16_t> port);

// Waits until the check holds for the status and its change count, at most real_limit of real
// time; the last status seen. For tools and tests that watch the link from outside.
std::optional<ObsStatus> obs_status_wait(ObsLink& link, const std::function<bool(const ObsStatus&, uint64_t)>& check,
                                         std::chrono::milliseconds real_limit);

// Waits until the link has finished its first attempt since `after` changes: anything but
// connecting, and once connected the first complete poll. For a process that starts the link
// only to answer one command (zantor-dev).
std::optional<ObsStatus> obs_wait_settled(ObsLink& link, uint64_t after, std::chrono::milliseconds real_limit);

}  // namespace zt::obs
