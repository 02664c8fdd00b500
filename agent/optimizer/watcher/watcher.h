// The WMI process-start watcher: a thread subscribed to the creation events of a profile's
// executables, and a bridge thread that hands its reports to the engine.
//
// The WMI thread ("pravik-wmi-watcher") sends each new process id, or one failure text, into a
// channel of its own; the bridge ("pravik-watch-bridge") takes them one by one and calls the
// sink. The bridge ends when the WMI thread has ended, or when the sink says its receiver is
// gone; the WMI thread then ends at its next report.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/optimizer/store/journal.h"

namespace zt::opt {

inline constexpr std::string_view kWmiWatcherThread = "pravik-wmi-watcher";
inline constexpr std::string_view kWatchBridgeThread = "pravik-watch-bridge";
// The engine's watcher label while the WMI watcher runs.
inline constexpr std::string_view kWmiWatcherLabel = "evento WMI (__InstanceCreationEvent)";
// How long one wait for an event lasts; the thread looks at its stop flag after each.
inline constexpr std::chrono::milliseconds kWmiNextTimeout{1000};
// Longest executable name the query takes, in bytes.
inline constexpr size_t kWmiMaxImageBytes = 259;

// Where the watcher's reports go. Each returns false when its receiver is gone.
struct WatcherSink {
    std::function<bool(uint32_t pid)> process_started;
    // "watcher WMI: <COM error text>"; the watcher has ended.
    std::function<bool(std::string text)> failed;
};

// The names a query is built from: trimmed, ASCII letters lower-cased, empty names and names
// longer than 259 bytes or containing ' / \ " dropped; sorted by bytes, repeats removed.
std::vector<std::string> watcher_images(std::span<const std::string> names);

// The notification query for names already filtered by watcher_images (at least one).
std::string watcher_query(std::span<const std::string> images);

// Body of the WMI thread: subscribes with the query and reports every process start until the
// stop flag is set or a report cannot be delivered. A failure is reported once through
// sink.failed and ends the thread.
void wmi_watch(const std::string& query, const std::atomic<bool>& stop, const WatcherSink& sink,
               std::chrono::milliseconds next_timeout = kWmiNextTimeout);

// A running WMI watcher. Destroying (or assigning over) it sets the stop flag and lets the
// thread end on its own, without waiting; stop() waits for it.
class WmiWatcher {
public:
    WmiWatcher(std::shared_ptr<std::atomic<bool>> stop, std::thread thread);
    WmiWatcher(WmiWatcher&&) noexcept = default;
    WmiWatcher& operator=(WmiWatcher&& o) noexcept;
    WmiWatcher(const WmiWatcher&) = delete;
    WmiWatcher& operator=(const WmiWatcher&) = delete;
    ~WmiWatcher();

    // Sets the stop flag and waits for the thread, which notices it at the end of its current
    // wait for an event (at most one wait, about a second).
    void stop();

private:
    void release();
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
};

// Starts the WMI thread and its bridge for the given executable names. None when no usable name
// remains or a thread cannot be created (the caller then polls).
std::optional<WmiWatcher> wmi_watcher_start(std::span<const std::string> names, WatcherSink sink,
                                            std::chrono::milliseconds next_timeout = kWmiNextTimeout);

// Stops the watcher and waits for its thread to end.
void watcher_stop(WmiWatcher watcher);

// Watcher and bridge threads still running in this process (for tests and shutdown checks).
size_t watcher_threads_running();

// "<why> — usando varredura NtQuerySystemInformation": the message of a switch to polling.
std::string fallback_message(std::string_view why);

// Journal entry recording that the WMI watcher could not start: event "FALLBACK_USED", ok false,
// "watcher WMI indisponível — usando varredura NtQuerySystemInformation". The caller adds the
// profile id.
JournalEntry fallback_entry();

}  // namespace zt::opt
