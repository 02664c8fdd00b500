// Events to the page. Each event gets the next id of the run and is kept in a bounded
// backlog, so that a page that reconnects gets what followed the last event it saw, once.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt::host {

struct Event {
    uint64_t id = 0;
    std::string name;
    std::string data;  // JSON text
};

// The server-sent event block of one event ("id:", "event:", one "data:" line per line of the data).
std::string sse_block(const Event& e);

class EventHub {
public:
    explicit EventHub(size_t keep = 512);

    // Queues an event for every open stream; returns its id.
    uint64_t emit(std::string_view name, std::string data);

    // What a new stream starts with: after an id, the kept events that followed it; without one
    // (a page that has just loaded), the latest kept event of each name, in order.
    // last is the id the stream has then caught up with.
    struct Backlog {
        std::vector<Event> events;
        uint64_t last = 0;
    };
    Backlog backlog(std::optional<uint64_t> after) const;
    // Waits until an event after the id exists, the hub closes, or the limit passes; returns the
    // events after the id (empty on time-out, and once closed when none is left).
    std::vector<Event> wait_after(uint64_t after, std::chrono::milliseconds limit);
    uint64_t last_id() const;

    // Wakes every waiting stream for good (the program is ending).
    void close();
    bool closed() const;

private:
    std::vector<Event> after_locked(uint64_t after) const;

    size_t keep_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<Event> kept_;
    uint64_t next_id_ = 1;
    bool closed_ = false;
};

}  // namespace zt::host
