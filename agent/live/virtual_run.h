// Runs the monitor over virtual time: the loop's passes on the calling thread, the clock moved
// by a FakeClock from each pass to its deadline, or to the next scripted action when that comes
// first. An action that wakes the sampler (the view shown or hidden, the interval, a sample
// request, stop) gets a pass at once, as a parked sampler thread would. An hour of monitoring
// runs in milliseconds.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "agent/live/monitor.h"
#include "platform/clock.h"

namespace zt::live {

class VirtualRun {
public:
    VirtualRun(Monitor& m, MonitorShared& shared, clk::FakeClock& clock);

    // An action at `seconds` after the start (actions of one instant run in the order given).
    void at(double seconds, std::function<void()> action);
    // A requester asking for a sample at `seconds`; what it got is in samples().
    void ask_sample_at(double seconds);
    // The machine sleeps at `seconds` for `length` seconds (wall time moves, awake time does not).
    void sleep_at(double seconds, double length);

    // Runs until `seconds` after the start or until the loop stops; on_pass sees every pass. A
    // later call goes on from there.
    void run(double seconds, const std::function<void(const PassReport&)>& on_pass = {});

    // Per sample request in order: the sample, or null when none came before the run ended.
    const std::vector<std::shared_ptr<const LiveSample>>& samples() const { return samples_; }
    double elapsed() const;
    uint64_t passes() const { return passes_; }
    // The loop ran pass after pass without letting time pass (the run ended there).
    bool busy_loop() const { return busy_; }
    static constexpr uint64_t kMaxPassesAtOneInstant = 1000;

private:
    struct Action {
        clk::MonoTime at;
        size_t order;
        std::function<void()> run;
    };

    Monitor& m_;
    MonitorShared& shared_;
    clk::FakeClock& clock_;
    clk::MonoTime start_;
    std::vector<Action> actions_;
    size_t next_ = 0;
    std::optional<clk::MonoTime> waiting_;  // the deadline of the last pass, while waiting for it
    std::vector<std::pair<uint64_t, size_t>> open_tickets_;  // ticket, index in samples_
    std::vector<std::shared_ptr<const LiveSample>> samples_;
    uint64_t passes_ = 0;
    bool busy_ = false;
};

}  // namespace zt::live
