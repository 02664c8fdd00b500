/*
 * Drives a monitor by alternating its passes with jumps of a fake clock. Scripted actions wait in
 * one list, and run() applies those that are due, moving the clock to the earliest of the pass
 * deadline, the next action and the end. The position in the list, the pending deadline and the
 * collected samples live in the object, so a second run() continues where the first ended.
 */
#include "agent/live/virtual_run.h"

#include <algorithm>
#include <cmath>

namespace zt::live {

namespace {

std::chrono::nanoseconds seconds_ns(double s) {
    // Written as a negation so that NaN also gives zero. The cap of 1e9 seconds is 1e18 ns, which
    // still fits in int64_t.
    if (!(s > 0)) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(static_cast<int64_t>(std::llround(std::min(s, 1e9) * 1e9)));
}

}  // namespace

VirtualRun::VirtualRun(Monitor& m, MonitorShared& shared, clk::FakeClock& clock)
    : m_(m), shared_(shared), clock_(clock), start_(clock.mono()) {}

void VirtualRun::at(double seconds, std::function<void()> action) {
    actions_.push_back({start_ + std::chrono::duration_cast<clk::MonoTime::duration>(seconds_ns(seconds)),
                        actions_.size(), std::move(action)});
}

void VirtualRun::ask_sample_at(double seconds) {
    at(seconds, [this] {
        // The size before the push is the index of the empty place added next, where the answer to
        // this ticket goes.
        open_tickets_.emplace_back(monitor_sample_ask(shared_), samples_.size());
        samples_.push_back(nullptr);
    });
}

void VirtualRun::sleep_at(double seconds, double length) {
    at(seconds, [this, length] { clock_.machine_sleep(seconds_ns(length)); });
}

double VirtualRun::elapsed() const { return std::chrono::duration<double>(clock_.mono() - start_).count(); }

void VirtualRun::run(double seconds, const std::function<void(const PassReport&)>& on_pass) {
    // Only actions not yet run are sorted, so next_ stays valid when more are added between runs;
    // the stable sort keeps equal times in the order given.
    std::stable_sort(actions_.begin() + static_cast<std::ptrdiff_t>(next_), actions_.end(),
                     [](const Action& a, const Action& b) { return a.at < b.at; });
    const clk::MonoTime end = start_ + std::chrono::duration_cast<clk::MonoTime::duration>(seconds_ns(seconds));
    size_t& next = next_;
    auto collect = [&] {
        std::erase_if(open_tickets_, [&](const std::pair<uint64_t, size_t>& t) {
            // A ticket above the slot's is still unanswered and stays open for a later pass.
            if (shared_.slot_ticket < t.first) return false;
            samples_[t.second] = monitor_sample_finish(shared_, t.first);
            return true;
        });
    };
    // Runs the actions due now; true when one of them woke the sampler.
    auto apply_due = [&] {
        const uint64_t wakes = shared_.wakes.load();
        while (next < actions_.size() && actions_[next].at <= clock_.mono()) actions_[next++].run();
        return shared_.wakes.load() != wakes;
    };
    if (!waiting_) apply_due();
    clk::MonoTime last_at = clock_.mono();
    uint64_t same_instant = 0;
    for (;;) {
        if (!waiting_) {
            const PassReport r = m_.pass();
            ++passes_;
            collect();
            if (on_pass) on_pass(r);
            if (r.stopped) break;
            // A loop that never lets time pass is a fault: the run ends there.
            same_instant = clock_.mono() == last_at ? same_instant + 1 : 0;
            last_at = clock_.mono();
            if (same_instant > kMaxPassesAtOneInstant) {
                busy_ = true;
                break;
            }
            waiting_ = r.deadline;
        }
        // Wait for the deadline; an action that wakes the sampler ends the wait early.
        const clk::MonoTime now = clock_.mono();
        if (now >= end) break;
        clk::MonoTime target = std::min(*waiting_, end);
        if (next < actions_.size()) target = std::min(target, actions_[next].at);
        if (target > now) clock_.advance(target - now);
        const bool woken = apply_due();
        if (clock_.mono() >= end) {
            // The pass due now belongs to the next run.
            if (woken) waiting_ = clock_.mono();
            break;
        }
        if (woken || clock_.mono() >= *waiting_) waiting_.reset();
    }
    for (auto& t : open_tickets_) samples_[t.second] = monitor_sample_finish(shared_, t.first);
    open_tickets_.clear();
}

}  // namespace zt::live
