#include "host/events.h"

#include <algorithm>
#include <set>

namespace zt::host {

std::string sse_block(const Event& e) {
    std::string out = "id: " + std::to_string(e.id) + "\nevent: " + e.name + "\n";
    std::string_view d = e.data;
    while (true) {
        const size_t nl = d.find_first_of("\r\n");
        out += "data: ";
        out += d.substr(0, nl);
        out += '\n';
        if (nl == std::string_view::npos) break;
        d.remove_prefix(nl + (d.substr(nl, 2) == "\r\n" ? 2 : 1));
    }
    out += '\n';
    return out;
}

EventHub::EventHub(size_t keep) : keep_(keep == 0 ? 1 : keep) {}

uint64_t EventHub::emit(std::string_view name, std::string data) {
    uint64_t id;
    {
        std::lock_guard l(m_);
        id = next_id_++;
        // A name never carries line breaks into the stream.
        std::string n;
        for (char c : name) n += (c == '\r' || c == '\n') ? ' ' : c;
        kept_.push_back({id, std::move(n), std::move(data)});
        while (kept_.size() > keep_) kept_.pop_front();
    }
    cv_.notify_all();
    return id;
}

std::vector<Event> EventHub::after_locked(uint64_t after) const {
    std::vector<Event> out;
    for (const auto& e : kept_) {
        if (e.id > after) out.push_back(e);
    }
    return out;
}

EventHub::Backlog EventHub::backlog(std::optional<uint64_t> after) const {
    std::lock_guard l(m_);
    Backlog b;
    b.last = next_id_ - 1;  // the events below cover everything up to here
    if (after) {
        b.events = after_locked(*after);
        return b;
    }
    std::set<std::string_view> seen;
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
        if (seen.insert(it->name).second) b.events.push_back(*it);
    }
    std::reverse(b.events.begin(), b.events.end());
    return b;
}

std::vector<Event> EventHub::wait_after(uint64_t after, std::chrono::milliseconds limit) {
    std::unique_lock l(m_);
    cv_.wait_for(l, limit, [&] { return closed_ || next_id_ - 1 > after; });
    // Once closed, what was sent before the close still goes out (the program's last word).
    return after_locked(after);
}

uint64_t EventHub::last_id() const {
    std::lock_guard l(m_);
    return next_id_ - 1;
}

void EventHub::close() {
    {
        std::lock_guard l(m_);
        closed_ = true;
    }
    cv_.notify_all();
}

bool EventHub::closed() const {
    std::lock_guard l(m_);
    return closed_;
}

}  // namespace zt::host
