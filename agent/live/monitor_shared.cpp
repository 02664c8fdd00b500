#include "agent/live/monitor_shared.h"

#include <chrono>

namespace zt::live {

void sampler_wake(MonitorShared& m) {
    m.wakes.fetch_add(1);
    std::lock_guard l(m.thread_m);
    if (m.sampler_thread) m.sampler_thread->unpark();
}

std::vector<LeakVerdict> monitor_entries_copy(MonitorShared& m) {
    std::lock_guard l(m.leak_m);
    return m.leak_verdicts;
}

void monitor_names_set(MonitorShared& m, std::vector<std::string> names) {
    std::vector<std::string> old;
    std::lock_guard l(m.declared_m);
    old.swap(m.declared_games);
    m.declared_games = std::move(names);
    ++m.declared_version;
}

void monitor_set_watch_only(MonitorShared& m, std::vector<std::string> patterns) {
    std::lock_guard l(m.watch_m);
    m.watch_only = std::move(patterns);
    ++m.watch_version;
}

std::optional<GameInPlay> monitor_game(MonitorShared& m) {
    std::lock_guard l(m.game_m);
    return m.game;
}

void monitor_set_game(MonitorShared& m, uint32_t pid, std::string_view name, bool confirmed) {
    std::lock_guard l(m.game_m);
    if (m.game && m.game->pid == pid && m.game->name == name) {
        m.game->confirmed = confirmed;
        return;
    }
    m.game = GameInPlay{pid, std::string(name), confirmed};
}

void monitor_clear_game(MonitorShared& m) {
    std::lock_guard l(m.game_m);
    m.game.reset();
}

uint64_t monitor_sample_ask(MonitorShared& m) {
    uint64_t ticket = 0;
    {
        std::lock_guard l(m.slot_m);
        ticket = m.tickets.load() + 1;
        m.tickets.store(ticket);
        ++m.waiting;
        m.sample_requested.store(true);
    }
    sampler_wake(m);
    return ticket;
}

std::shared_ptr<const LiveSample> monitor_sample_finish(MonitorShared& m, uint64_t ticket) {
    std::lock_guard l(m.slot_m);
    if (m.waiting > 0) --m.waiting;
    if (m.slot_ticket >= ticket) return m.sample_slot;
    // Nobody else waits for a pass: the request lapses with this requester.
    if (m.waiting == 0) m.sample_requested.store(false);
    return nullptr;
}

std::shared_ptr<const LiveSample> monitor_sample_wait(MonitorShared& m, uint64_t seconds, uint32_t nanoseconds) {
    const auto limit = std::chrono::seconds(std::min<uint64_t>(seconds, 100ull * 365 * 24 * 3600)) +
                       std::chrono::nanoseconds(nanoseconds);
    const clk::MonoTime deadline = clk::mono_after(limit);
    const uint64_t ticket = monitor_sample_ask(m);
    {
        std::unique_lock l(m.slot_m);
        clk::wait_until(l, m.slot_cv, deadline, [&] { return m.slot_ticket >= ticket; });
    }
    return monitor_sample_finish(m, ticket);
}

uint64_t monitor_sample_pending(MonitorShared& m) {
    if (!m.sample_requested.load()) return 0;
    std::lock_guard l(m.slot_m);
    return m.tickets.load() > m.slot_ticket ? m.tickets.load() : 0;
}

void monitor_sample_place(MonitorShared& m, std::shared_ptr<const LiveSample> sample, uint64_t ticket) {
    std::shared_ptr<const LiveSample> old;
    {
        std::lock_guard l(m.slot_m);
        old.swap(m.sample_slot);
        m.sample_slot = std::move(sample);
        if (ticket > m.slot_ticket) m.slot_ticket = ticket;
        // Requests taken since the pass began stay asked for.
        m.sample_requested.store(m.tickets.load() > m.slot_ticket && m.waiting > 0);
        m.sample_seq.fetch_add(1);
    }
    m.slot_cv.notify_all();
}

void monitor_set_sampler_thread(MonitorShared& m, std::shared_ptr<thread::Parker> parker) {
    std::shared_ptr<thread::Parker> old;
    std::lock_guard l(m.thread_m);
    old.swap(m.sampler_thread);
    m.sampler_thread = std::move(parker);
}

void monitor_set_leak_verdicts(MonitorShared& m, std::vector<LeakVerdict> verdicts) {
    std::vector<LeakVerdict> old;
    std::lock_guard l(m.leak_m);
    old.swap(m.leak_verdicts);
    m.leak_verdicts = std::move(verdicts);
}

bool monitor_copy_lists(MonitorShared& m, ListCopy& declared, ListCopy& watch_only) {
    bool changed = false;
    {
        std::lock_guard l(m.declared_m);
        if (declared.version != m.declared_version) {
            declared.items = m.declared_games;
            declared.version = m.declared_version;
            changed = true;
        }
    }
    {
        std::lock_guard l(m.watch_m);
        if (watch_only.version != m.watch_version) {
            watch_only.items = m.watch_only;
            watch_only.version = m.watch_version;
            changed = true;
        }
    }
    return changed;
}

}  // namespace zt::live
