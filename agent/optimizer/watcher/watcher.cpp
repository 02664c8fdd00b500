/*
 * Turns a list of executable names into one WMI notification query and reports matching process
 * starts to the caller's sink. Names pass through watcher_images and watcher_query; wmi_watch then
 * runs the subscription on its own thread and puts its reports into a WatchQueue, which bridge
 * empties into the sink. The queue's two flags tell each side when the other has ended. A stop
 * flag shared with the WmiWatcher handle ends the WMI thread, and a process-wide counter tells how
 * many threads of both kinds still run.
 */
#include "agent/optimizer/watcher/watcher.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "platform/thread.h"
#include "platform/wmi.h"

namespace zt::opt {

namespace {

std::atomic<size_t> g_threads_running{0};

// Decodes the UTF-8 sequence at s[i] (its length in len); U+FFFD for a malformed one.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
        // A malformed sequence uses up one byte, so len is never 0 and the loop in trim_white
        // keeps moving.
        len = 1;
        return 0xFFFD;
    }
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < n; ++k) {
        const auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: C2 A0 starts with 2, and (2 << 6) | 0x20 gives
        // U+00A0, the no-break space.
        c = (c << 6) | (cb & 0x3F);
    }
    len = n;
    return c;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims Unicode white space at both ends.
std::string_view trim_white(std::string_view s) {
    size_t begin = 0, end = 0;  // the kept range is [begin, end)
    bool started = false;
    for (size_t i = 0, len = 0; i < s.size(); i += len) {
        const char32_t c = decode_at(s, i, len);
        if (is_white_space(c)) continue;
        if (!started) begin = i, started = true;
        // The end moves past each non-white character, so white space inside a name stays: for " a
        // b " the range becomes [1, 2) and then [1, 4).
        end = i + len;
    }
    return started ? s.substr(begin, end - begin) : std::string_view();
}

// The WMI thread's own channel to the bridge.
struct WatchMsg {
    bool failed = false;
    uint32_t pid = 0;
    std::string text;
};

struct WatchQueue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<WatchMsg> items;
    bool sender_open = true;
    bool receiver_open = true;

    bool send(WatchMsg msg) {
        std::lock_guard l(m);
        if (!receiver_open) return false;
        items.push_back(std::move(msg));
        cv.notify_one();
        return true;
    }
    // None once the sender is closed and everything sent was taken.
    std::optional<WatchMsg> recv() {
        std::unique_lock l(m);
        // A closed sender also ends the wait, but the items are looked at first, so reports sent
        // before the close are still handed out.
        cv.wait(l, [&] { return !items.empty() || !sender_open; });
        if (items.empty()) return std::nullopt;
        WatchMsg msg = std::move(items.front());
        items.pop_front();
        return msg;
    }
    void close_sender() {
        std::lock_guard l(m);
        sender_open = false;
        cv.notify_all();
    }
    // Wakes nobody: the bridge is the only reader and calls this itself after its last recv. From
    // here on send returns false, which is how the WMI thread learns that its reports have no
    // taker.
    void close_receiver() {
        std::lock_guard l(m);
        receiver_open = false;
        items.clear();
    }
};

// A thread is counted from just before its creation; this ends the count when its body ends.
struct CountedUntilEnd {
    CountedUntilEnd() = default;
    ~CountedUntilEnd() { g_threads_running.fetch_sub(1); }
    CountedUntilEnd(const CountedUntilEnd&) = delete;
    CountedUntilEnd& operator=(const CountedUntilEnd&) = delete;
};

std::string failure_text(std::string_view why) { return fmt::format("watcher WMI: {}", why); }

void bridge(const std::shared_ptr<WatchQueue>& queue, const WatcherSink& sink) {
    try {
        while (auto msg = queue->recv()) {
            const bool delivered = msg->failed ? (sink.failed && sink.failed(std::move(msg->text)))
                                               : (sink.process_started && sink.process_started(msg->pid));
            if (!delivered) break;
        }
    } catch (...) {
        // A failing sink ends the bridge like a receiver that is gone.
    }
    queue->close_receiver();
}

}  // namespace

std::vector<std::string> watcher_images(std::span<const std::string> names) {
    std::vector<std::string> out;
    for (const auto& raw : names) {
        std::string name(trim_white(raw));
        if (name.empty() || name.size() > kWmiMaxImageBytes) continue;
        // watcher_query puts each name between single quotes without escaping, so a name holding
        // one would end its own literal.
        if (name.find_first_of("'/\\\"") != std::string::npos) continue;
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out.push_back(std::move(name));
    }
    // Lower-casing has to come before this: " Game.EXE " and "game.exe" are now equal neighbours,
    // and unique removes only neighbours.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string watcher_query(std::span<const std::string> images) {
    std::string conditions;
    for (const auto& name : images) {
        if (!conditions.empty()) conditions += " OR ";
        conditions += fmt::format("TargetInstance.Name = '{}'", name);
    }
    return fmt::format(
        "SELECT * FROM __InstanceCreationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process' AND ({})", conditions);
}

void wmi_watch(const std::string& query, const std::atomic<bool>& stop, const WatcherSink& sink,
               std::chrono::milliseconds next_timeout) {
    std::optional<std::string> failure;
    {
        auto events = wmi::ProcessStartEvents::subscribe(query);
        if (!events) {
            failure = failure_text(events.error().text());
        } else {
            // The flag is read only between waits, so next_timeout bounds how long a stop goes
            // unnoticed. A refused report ends the loop without a failure text, since nobody is
            // left to receive one.
            while (!stop.load()) {
                auto next = events->next(next_timeout);
                if (!next) {
                    failure = failure_text(next.error().text());
                    break;
                }
                if (!*next) continue;
                if (!sink.process_started(**next)) break;
            }
        }
    }  // the subscription is released before the failure is reported
    if (failure) sink.failed(std::move(*failure));
}

WmiWatcher::WmiWatcher(std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
    : stop_(std::move(stop)), thread_(std::move(thread)) {}

WmiWatcher& WmiWatcher::operator=(WmiWatcher&& o) noexcept {
    if (this != &o) {
        // Assigning to a std::thread that is still joinable would terminate the program, so the
        // old thread is detached first.
        release();
        stop_ = std::move(o.stop_);
        thread_ = std::move(o.thread_);
    }
    return *this;
}

WmiWatcher::~WmiWatcher() { release(); }

// The thread can be detached because its closure owns its own references to the flag and the
// queue. A moved-from watcher holds neither flag nor thread, so both lines do nothing for it.
void WmiWatcher::release() {
    if (stop_) stop_->store(true);
    if (thread_.joinable()) thread_.detach();
}

void WmiWatcher::stop() {
    if (stop_) stop_->store(true);
    // After the join the thread is no longer joinable, so a second stop or the destructor finds
    // nothing to wait for. The bridge is not joined and may still be delivering queued reports.
    if (thread_.joinable()) thread_.join();
}

std::optional<WmiWatcher> wmi_watcher_start(std::span<const std::string> names, WatcherSink sink,
                                            std::chrono::milliseconds next_timeout) {
    const auto images = watcher_images(names);
    if (images.empty()) return std::nullopt;
    std::string query = watcher_query(images);
    auto queue = std::make_shared<WatchQueue>();
    auto stop = std::make_shared<std::atomic<bool>>(false);

    // The bridge first: if the WMI thread cannot start, closing its sending side ends the bridge.
    try {
        // Counted before creation, so watcher_threads_running includes the thread as soon as this
        // function returns. If creation throws, no CountedUntilEnd exists and the handler takes
        // the count back.
        g_threads_running.fetch_add(1);
        std::thread([queue, sink = std::move(sink)] {
            CountedUntilEnd counted;
            thread::set_current_name(kWatchBridgeThread);
            bridge(queue, sink);
        }).detach();
    } catch (const std::exception&) {
        g_threads_running.fetch_sub(1);
        return std::nullopt;
    }

    try {
        g_threads_running.fetch_add(1);
        std::thread wmi_thread([query = std::move(query), stop, queue, next_timeout] {
            CountedUntilEnd counted;
            thread::set_current_name(kWmiWatcherThread);
            const WatcherSink to_bridge{
                [&](uint32_t pid) { return queue->send({false, pid, {}}); },
                [&](std::string text) { return queue->send({true, 0, std::move(text)}); },
            };
            // An exception leaving a thread body would terminate the process; here it becomes a
            // last failure report.
            try {
                wmi_watch(query, *stop, to_bridge, next_timeout);
            } catch (const std::exception& e) {
                to_bridge.failed(failure_text(e.what()));
            } catch (...) {
                to_bridge.failed(failure_text("erro inesperado"));
            }
            // Comes after the last send: the bridge delivers what is still queued, then its recv
            // returns none and it ends.
            queue->close_sender();
        });
        return WmiWatcher(std::move(stop), std::move(wmi_thread));
    } catch (const std::exception&) {
        g_threads_running.fetch_sub(1);
        queue->close_sender();
        return std::nullopt;
    }
}

void watcher_stop(WmiWatcher watcher) { watcher.stop(); }

size_t watcher_threads_running() { return g_threads_running.load(); }

std::string fallback_message(std::string_view why) {
    return fmt::format("{} — usando varredura NtQuerySystemInformation", why);
}

JournalEntry fallback_entry() {
    return JournalEntry::now("FALLBACK_USED", false, fallback_message("watcher WMI indisponível"));
}

}  // namespace zt::opt
