// The live monitor's shared block: what the sampler thread shares with the rest of the program.
// Created once at start-up (before the engine thread) and reached through shared references held
// by AppState, the engine's two callbacks and the sampler thread.
//
// - The page's settings reach the loop through interval_ms and visible; stop ends it.
// - The engine hands over the active profile's game names (monitor_names_set) and copies the
//   leak verdicts (monitor_entries_copy); the watch-only commands hand over their patterns.
// - Others ask the loop for a LiveSample (monitor_sample_wait) instead of sampling themselves.
//
// Each list has its own lock, held only for a copy or a swap: the sampler copies a list when its
// version changed and matches against its own copy, so nobody ever waits for a scan of the
// process table. The flags and interval_ms are read by the loop once at the start of each pass;
// sampler_wake brings that pass forward.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/live/live_sample.h"
#include "agent/optimizer/plan/leak_finding.h"
#include "platform/thread.h"

namespace zt::live {

inline constexpr uint32_t kDefaultIntervalMs = 2000;
inline constexpr uint32_t kMinIntervalMs = 500;
inline constexpr uint32_t kMaxIntervalMs = 10000;

// A memory-leak verdict on the desktop window manager or a browser process: the engine's
// LeakFinding ("R-LEAK-DWM" or "R-LEAK-BROWSER-PID", creation time, pid, and the severity as its
// level: 3 warning, 4 critical).
using LeakVerdict = opt::LeakFinding;

// The game a full tick judged in play: its process id and image name.
struct GameInPlay {
    uint32_t pid = 0;
    std::string name;
    // False for a program the 3D checks hold after one check only: watched, not yet named a game.
    bool confirmed = true;
    bool operator==(const GameInPlay&) const = default;
};

struct MonitorShared {
    std::mutex leak_m;
    std::vector<LeakVerdict> leak_verdicts;  // replaced by the loop every 300 s

    std::mutex declared_m;
    std::vector<std::string> declared_games;  // the active profile's game images
    uint64_t declared_version = 0;            // raised by every replacement, under declared_m

    std::mutex watch_m;
    std::vector<std::string> watch_only;  // watch-only patterns
    uint64_t watch_version = 0;           // under watch_m

    // The game in play as the last full tick judged it; none while no full ticks run (view
    // hidden and no game in play) or the tick found none. Read by those that cannot wait for a
    // sample (the network status).
    std::mutex game_m;
    std::optional<GameInPlay> game;

    // The hand-over of samples. Every request takes the next ticket; the loop answers, at the end
    // of a pass, the tickets taken before that pass began, so a sample is never older than the
    // request it answers.
    std::mutex slot_m;
    std::condition_variable slot_cv;
    std::shared_ptr<const LiveSample> sample_slot;  // the latest placed sample
    uint64_t slot_ticket = 0;                       // the newest ticket it answers
    std::atomic<uint64_t> tickets{0};               // taken so far (written under slot_m)
    uint32_t waiting = 0;                           // requesters waiting now, under slot_m

    // The sampler thread's parker, set by the loop when it starts.
    std::mutex thread_m;
    std::shared_ptr<thread::Parker> sampler_thread;
    std::atomic<uint64_t> wakes{0};  // sampler_wake calls, for tests and diagnostics

    std::atomic<uint32_t> interval_ms{kDefaultIntervalMs};
    std::atomic<uint32_t> sample_seq{0};  // raised by one each time the loop places a sample
    std::atomic<bool> stop{false};        // never cleared
    std::atomic<bool> visible{false};
    std::atomic<bool> sample_requested{false};
};

// Wakes the sampler: its park ends now, or its next one returns at once.
void sampler_wake(MonitorShared& m);

// The engine's two callbacks.
std::vector<LeakVerdict> monitor_entries_copy(MonitorShared& m);
void monitor_names_set(MonitorShared& m, std::vector<std::string> names);
// Replaces the watch-only patterns (start-up, watch_only_add and watch_only_remove).
void monitor_set_watch_only(MonitorShared& m, std::vector<std::string> patterns);

// The game in play as the monitor last judged it (a copy); the loop's side sets it on every full
// tick and clears it, copying the name only when the game changed (a tick allocates nothing).
std::optional<GameInPlay> monitor_game(MonitorShared& m);
void monitor_set_game(MonitorShared& m, uint32_t pid, std::string_view name, bool confirmed = true);
void monitor_clear_game(MonitorShared& m);

// Asks the loop for a fresh sample and waits for it at most the time given (on the monotonic
// clock). None when it does not come in time (no sampler running, or a pass longer than the
// limit). Several requesters may wait at once; a pass answers all of them with one sample.
// Never call it on the main thread.
std::shared_ptr<const LiveSample> monitor_sample_wait(MonitorShared& m, uint64_t seconds, uint32_t nanoseconds);

// The two halves of monitor_sample_wait, for a requester that cannot block (a scripted run):
// ask takes a ticket and wakes the sampler; finish answers the sample if a pass answered the
// ticket, else none (and the request lapses when nobody else waits). Every ask needs one finish.
uint64_t monitor_sample_ask(MonitorShared& m);
std::shared_ptr<const LiveSample> monitor_sample_finish(MonitorShared& m, uint64_t ticket);

// --- The sampler's side ---------------------------------------------------------------------

// The ticket the pass starting now will answer (0: none asked).
uint64_t monitor_sample_pending(MonitorShared& m);
// Places the sample for every request up to ticket and wakes the requesters.
void monitor_sample_place(MonitorShared& m, std::shared_ptr<const LiveSample> sample, uint64_t ticket);
// Stores the loop's parker so that sampler_wake reaches it (a restarted loop replaces it).
void monitor_set_sampler_thread(MonitorShared& m, std::shared_ptr<thread::Parker> parker);
// Replaces the leak verdicts.
void monitor_set_leak_verdicts(MonitorShared& m, std::vector<LeakVerdict> verdicts);

// The sampler's own copy of one shared list, taken again only when the list changed.
struct ListCopy {
    std::vector<std::string> items;
    uint64_t version = UINT64_MAX;
};
// Refreshes the copies; true when either changed.
bool monitor_copy_lists(MonitorShared& m, ListCopy& declared, ListCopy& watch_only);

}  // namespace zt::live
