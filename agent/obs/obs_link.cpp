/*
 * Guards the OBS link's status and figures with one mutex and hands out copies, so callers hold no
 * lock while they use them. obs_set_status changes the state, counts the change and wakes the
 * waiters, whose conditions are checked again under the same mutex.
 */
#include "agent/obs/obs_link.h"

namespace zt::obs {

ObsStatus obs_status_read(ObsLink& link) {
    std::lock_guard l(link.status_m);
    return link.status;
}

ObsFigures obs_figures_read(ObsLink& link) {
    std::lock_guard l(link.status_m);
    return link.figures;
}

ObsMonitorRead obs_monitor_read(ObsLink& link, clk::MonoTime now) {
    ObsMonitorRead r;
    // Taken whether or not the figures are fresh; the exchange clears the flag, so one change is
    // reported to one read.
    r.scene_changed = link.scene_changed.exchange(false);
    std::lock_guard l(link.status_m);
    const auto& at = link.figures.received_at;
    if (at && now - *at <= kObsFiguresFresh) r.figures = link.figures;  // stamped after now: fresh too
    return r;
}

void obs_set_status(ObsLink& link, ObsState state, std::optional<std::string> message, std::optional<uint16_t> port) {
    {
        std::lock_guard l(link.status_m);
        link.status.state = state;
        link.status.message = std::move(message);
        link.status.port = port;
        link.connected = state == ObsState::Connected;
        if (state != ObsState::Connected) {
            link.figures.received_at.reset();
            link.status.streaming = false;
            link.status.reconnecting = false;
            link.streaming = false;
        }
        ++link.status_changes;
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a held
    // mutex.
    link.status_cv.notify_all();
}

std::optional<ObsStatus> obs_status_wait(ObsLink& link, const std::function<bool(const ObsStatus&, uint64_t)>& check,
                                         std::chrono::milliseconds real_limit) {
    std::unique_lock l(link.status_m);
    if (!link.status_cv.wait_for(l, real_limit, [&] { return check(link.status, link.status_changes); }))
        return std::nullopt;
    return link.status;
}

std::optional<ObsStatus> obs_wait_settled(ObsLink& link, uint64_t after, std::chrono::milliseconds real_limit) {
    std::unique_lock l(link.status_m);
    const bool done = link.status_cv.wait_for(l, real_limit, [&] {
        // A state left from before the caller's request does not count: with after = 5, the count
        // must reach 6.
        if (link.status_changes <= after) return false;
        if (link.status.state == ObsState::Connecting) return false;
        return link.status.state != ObsState::Connected || link.figures.received_at.has_value();
    });
    if (!done) return std::nullopt;
    return link.status;
}

}  // namespace zt::obs
