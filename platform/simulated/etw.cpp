#include "platform/etw.h"

#include <fmt/format.h>

#include <charconv>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/le_bytes.h"
#include "platform/processes.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/sim_bytes.h"

namespace zt::etw {

namespace {

using json::Json;

constexpr uint32_t kInstanceNotFound = 4201;  // ERROR_WMI_INSTANCE_NOT_FOUND
// The kernel's PerfInfo class, which carries DPC and interrupt events.
constexpr Guid kPerfInfo{0xce1dbfb4, 0x137e, 0x4da6, {0x87, 0xb0, 0x3f, 0x59, 0xaa, 0x10, 0x2c, 0xbc}};

std::string guid_text(const Guid& g) {
    return fmt::format("{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", g.data1, g.data2,
                       g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                       g.data4[7]);
}

std::optional<Guid> parse_guid(std::string_view s) {
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return std::nullopt;
    std::string hex;
    for (char c : s)
        if (c != '-') hex.push_back(c);
    const auto bytes = sim::bytes::unhex(hex);
    if (bytes.size() != 16) return std::nullopt;
    auto be = [&](size_t at, size_t n) {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v = (v << 8) | std::to_integer<uint8_t>(bytes[at + i]);
        return v;
    };
    Guid g;
    g.data1 = static_cast<uint32_t>(be(0, 4));
    g.data2 = static_cast<uint16_t>(be(4, 2));
    g.data3 = static_cast<uint16_t>(be(6, 2));
    for (size_t i = 0; i < 8; ++i) g.data4[i] = std::to_integer<uint8_t>(bytes[8 + i]);
    return g;
}

uint64_t number(const Json& e, const char* key, uint64_t def) {
    auto it = e.find(key);
    if (it == e.end()) return def;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (it->is_number_integer()) return static_cast<uint64_t>(it->get<int64_t>());
    if (it->is_string()) {
        std::string s = it->get<std::string>();
        if (s.rfind("0x", 0) == 0) s.erase(0, 2);
        uint64_t v = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
        if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return v;
    }
    return def;
}

Json properties_json(const SessionProperties& p) {
    return Json{{"guid", guid_text(p.guid)},
                {"clientContext", p.client_context},
                {"bufferSizeKb", p.buffer_size_kb},
                {"minimumBuffers", p.minimum_buffers},
                {"maximumBuffers", p.maximum_buffers},
                {"logFileMode", p.log_file_mode},
                {"flushTimer", p.flush_timer_s},
                {"enableFlags", p.enable_flags}};
}

Json& etw_state(Json& s) {
    if (!s.contains("etw") || !s["etw"].is_object()) s["etw"] = Json::object();
    return s["etw"];
}

// The session record with this name (exact, as the system compares logger names without case).
Json::iterator find_session(Json& sessions, std::string_view name) {
    for (auto it = sessions.begin(); it != sessions.end(); ++it)
        if (text::iequals(it.key(), name)) return it;
    return sessions.end();
}

// One scripted event, made ready for delivery.
struct Scripted {
    Guid provider = kPerfInfo;
    uint8_t opcode = 66;
    int64_t timestamp = 0;
    std::vector<uint8_t> data;
    uint64_t repeat = 1;
};

std::vector<Scripted> script() {
    std::vector<Scripted> out;
    sim::with_state([&](Json& s, bool&) {
        auto e = s.find("etw");
        if (e == s.end() || !e->is_object()) return;
        auto sc = e->find("script");
        if (sc == e->end() || !sc->is_object()) return;
        auto events = sc->find("events");
        if (events == sc->end() || !events->is_array()) return;
        for (const auto& ev : *events) {
            if (!ev.is_object()) continue;
            Scripted x;
            if (auto p = ev.find("provider"); p != ev.end() && p->is_string())
                x.provider = parse_guid(p->get<std::string>()).value_or(Guid{});
            x.opcode = static_cast<uint8_t>(number(ev, "opcode", 66));
            const uint64_t initial = number(ev, "initial", 1'000'000);
            x.timestamp = static_cast<int64_t>(number(ev, "timestamp", initial + number(ev, "ticks", 0)));
            if (auto d = ev.find("dataHex"); d != ev.end() && d->is_string()) {
                for (auto b : sim::bytes::unhex(d->get<std::string>())) x.data.push_back(std::to_integer<uint8_t>(b));
            } else {
                x.data.resize(16);
                le::write<uint64_t>(std::as_writable_bytes(std::span(x.data)), 0, initial);
                le::write<uint64_t>(std::as_writable_bytes(std::span(x.data)), 8, number(ev, "routine", 0));
            }
            x.repeat = number(ev, "repeat", 1);
            out.push_back(std::move(x));
        }
    });
    return out;
}

struct Consumer {
    std::string name;
    Callback cb = nullptr;
    void* context = nullptr;
    bool closed = false;
    bool processing = false;
};

std::mutex g_m;
std::condition_variable g_cv;
std::map<uint64_t, std::shared_ptr<Consumer>> g_consumers;
uint64_t g_next_trace = 1;

bool session_exists(std::string_view name) {
    bool found = false;
    sim::with_state([&](Json& s, bool&) {
        auto e = s.find("etw");
        if (e == s.end() || !e->is_object()) return;
        auto ss = e->find("sessions");
        if (ss == e->end() || !ss->is_object()) return;
        found = find_session(*ss, name) != ss->end();
    });
    return found;
}

}  // namespace

OsResult<uint64_t> start_trace(std::string_view name, const SessionProperties& p) {
    if (auto c = sim::injected("etw.start", name)) return err(os_error(*c));
    if (!proc::is_admin()) return err(os_error(win_error::access_denied));
    Result<uint64_t, OsError> out = err(os_error(win_error::already_exists));
    sim::with_state([&](Json& s, bool& changed) {
        Json& etw = etw_state(s);
        if (!etw.contains("sessions") || !etw["sessions"].is_object()) etw["sessions"] = Json::object();
        if (find_session(etw["sessions"], name) != etw["sessions"].end()) return;
        const uint64_t handle = etw.value("nextHandle", uint64_t{1});
        // The state keeps its keys in order, in a vector: a reference into it lasts only until the
        // next member is added, so the session goes in by a fresh lookup.
        etw["nextHandle"] = handle + 1;
        Json rec = properties_json(p);
        rec["handle"] = handle;
        rec["owner"] = proc::current_pid();
        etw["sessions"][std::string(name)] = rec;
        etw["started"] = etw.value("started", 0) + 1;
        etw["lastProperties"] = properties_json(p);
        changed = true;
        out = handle;
    });
    return out;
}

OsResult<uint32_t> stop_trace(uint64_t session, std::string_view name, const SessionProperties&) {
    if (auto c = sim::injected("etw.stop", name)) return err(os_error(*c));
    if (!proc::is_admin()) return err(os_error(win_error::access_denied));
    Result<uint32_t, OsError> out = err(os_error(kInstanceNotFound));
    sim::with_state([&](Json& s, bool& changed) {
        Json& etw = etw_state(s);
        if (!etw.contains("sessions") || !etw["sessions"].is_object()) return;
        Json& sessions = etw["sessions"];
        auto it = sessions.end();
        if (session != 0) {
            for (auto i = sessions.begin(); i != sessions.end(); ++i)
                if (i->is_object() && i->value("handle", uint64_t{0}) == session) it = i;
        } else {
            it = find_session(sessions, name);
        }
        if (it == sessions.end()) return;
        sessions.erase(it.key());
        etw["stopped"] = etw.value("stopped", 0) + 1;
        changed = true;
        uint64_t lost = 0;
        if (auto sc = etw.find("script"); sc != etw.end() && sc->is_object()) lost = number(*sc, "eventsLost", 0);
        out = static_cast<uint32_t>(lost);
    });
    if (out) g_cv.notify_all();
    return out;
}

uint64_t open_trace(std::string_view name, Callback cb, void* context) {
    if (sim::injected("etw.open", name)) return kInvalidTrace;
    if (!session_exists(name)) return kInvalidTrace;
    auto c = std::make_shared<Consumer>();
    c->name = std::string(name);
    c->cb = cb;
    c->context = context;
    std::lock_guard l(g_m);
    const uint64_t h = g_next_trace++;
    g_consumers[h] = std::move(c);
    return h;
}

void process_trace(uint64_t trace) {
    std::shared_ptr<Consumer> c;
    {
        std::lock_guard l(g_m);
        auto it = g_consumers.find(trace);
        if (it == g_consumers.end()) return;
        c = it->second;
        c->processing = true;
    }
    for (const auto& x : script()) {
        EventRecord e;
        e.provider = x.provider;
        e.opcode = x.opcode;
        e.timestamp = x.timestamp;
        e.user_data = x.data.empty() ? nullptr : x.data.data();
        e.user_data_length = static_cast<uint16_t>(x.data.size());
        for (uint64_t i = 0; i < x.repeat; ++i) c->cb(e, c->context);
    }
    // Real time: the consumer waits for more until its handle is closed or the session ends.
    std::unique_lock l(g_m);
    while (!c->closed) {
        l.unlock();
        const bool alive = session_exists(c->name);
        l.lock();
        if (!alive) break;
        g_cv.wait_for(l, std::chrono::milliseconds(20), [&] { return c->closed; });
    }
    g_consumers.erase(trace);
}

void close_trace(uint64_t trace) {
    {
        std::lock_guard l(g_m);
        auto it = g_consumers.find(trace);
        if (it == g_consumers.end()) return;
        // The reading thread may not have begun yet: it still gets what the session delivered.
        it->second->closed = true;
    }
    g_cv.notify_all();
}

}  // namespace zt::etw
