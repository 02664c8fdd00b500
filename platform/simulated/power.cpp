// The simulated machine's power schemes: machine.json "power" holds the active scheme and every
// scheme with its friendly name and settings:
//   "power": {"activeScheme": GUID, "schemes": [{"guid": GUID, "name": TEXT, "settings": {
//       "<subgroup>/<setting>": {"ac": N, "dc": N, "acDefault": N, "dcDefault": N}}}]}
// A number is a setting index (REG_DWORD); a GUID text is a 16-byte binary value (the scheme
// personality). Missing members fail with code 2, as the system does for an unknown setting.
// Every switch of the active scheme is also appended to "power-events.log" in the machine folder,
// from which each process delivers its scheme-change notifications.
#include "platform/power.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "common/json.h"
#include "common/text.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/power_sim.h"

namespace zt::power {

namespace {

using json::Json;

constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kInvalidData = 13;

// A setting index: a non-negative integer of 32 bits, however the document holds it.
std::optional<uint32_t> index_of(const Json& v) {
    if (v.is_number_unsigned() && v.get<uint64_t>() <= UINT32_MAX) return v.get<uint32_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= UINT32_MAX)
        return static_cast<uint32_t>(v.get<int64_t>());
    return std::nullopt;
}

std::string events_path(const std::string& root) { return root + "/power-events.log"; }

std::string setting_path(const Guid& scheme, const Guid& subgroup, const Guid& setting) {
    return guid_to_string(scheme) + "\\" + guid_to_string(subgroup) + "\\" + guid_to_string(setting);
}

std::string_view side(Source s, std::string_view ac, std::string_view dc) { return s == Source::Ac ? ac : dc; }

bool same_guid(const Json& text, const Guid& g) {
    if (!text.is_string()) return false;
    auto parsed = parse_guid(text.get<std::string>());
    return parsed && *parsed == g;
}

Json* find_scheme(Json& s, const Guid& scheme) {
    auto p = s.find("power");
    if (p == s.end() || !p->is_object()) return nullptr;
    auto list = p->find("schemes");
    if (list == p->end() || !list->is_array()) return nullptr;
    for (auto& e : *list)
        if (e.is_object() && e.contains("guid") && same_guid(e["guid"], scheme)) return &e;
    return nullptr;
}

Json* find_setting(Json& scheme, const Guid& subgroup, const Guid& setting) {
    auto it = scheme.find("settings");
    if (it == scheme.end() || !it->is_object()) return nullptr;
    for (auto e = it->begin(); e != it->end(); ++e) {
        const std::string& key = e.key();
        const size_t slash = key.find('/');
        if (slash == std::string::npos) continue;
        auto sub = parse_guid(std::string_view(key).substr(0, slash));
        auto set = parse_guid(std::string_view(key).substr(slash + 1));
        if (sub && set && *sub == subgroup && *set == setting && e.value().is_object()) return &e.value();
    }
    return nullptr;
}

// The member of a setting, or the error code.
Result<Json, uint32_t> setting_member(const Guid& scheme, const Guid& subgroup, const Guid& setting,
                                      std::string_view member) {
    std::optional<Json> out;
    uint32_t code = win_error::file_not_found;
    sim::with_state([&](Json& s, bool&) {
        Json* sc = find_scheme(s, scheme);
        if (!sc) return;
        Json* st = find_setting(*sc, subgroup, setting);
        if (!st) return;
        auto m = st->find(std::string(member));
        if (m != st->end()) out = *m;
    });
    if (!out) return err(code);
    return *out;
}

OsResult<uint32_t> read_number(std::string_view call, std::string_view member, const Guid& scheme,
                               const Guid& subgroup, const Guid& setting) {
    if (auto c = sim::injected(call, setting_path(scheme, subgroup, setting))) return err(os_error(*c));
    auto m = setting_member(scheme, subgroup, setting, member);
    if (!m) return err(os_error(m.error()));
    auto n = index_of(*m);
    if (!n) return err(os_error(kInvalidData));
    return *n;
}

// ---- Notifications ----

std::mutex g_handlers_lock;
std::vector<NotificationHandler> g_handlers;
std::map<std::string, uint64_t> g_delivered;  // machine root -> bytes of its log already delivered
std::mutex g_deliver_lock;                     // one delivery at a time; handlers run under it
std::atomic<bool> g_manual{false};
std::once_flag g_thread_once;

uint64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void append_event(const std::string& root, const Guid& scheme) {
    std::ofstream out(events_path(root), std::ios::binary | std::ios::app);
    out << guid_to_string(scheme) << '\n';
}

// The delivery thread sleeps until the log changes: inotify watches the log of the machine in use
// (another process's switch), and an eventfd wakes it for a switch of this process, a new handler
// or the stop. It ends and is joined before the process's globals are destroyed; a detached
// thread would still read them while the process exits.
struct DeliveryThread {
    int wake = -1;     // eventfd
    int notify = -1;   // inotify
    int watch = -1;    // the watch on the current machine's log
    std::string root;  // the machine whose log is watched
    std::atomic<bool> stop{false};
    std::thread thread;
};
DeliveryThread* g_delivery = nullptr;  // never freed: the exit handler may run late
std::atomic<uint64_t> g_wakeups{0};
std::atomic<bool> g_in_wait{false};  // between the last look before its wait and the wait's end

void wake_delivery_thread() {
    if (DeliveryThread* d = g_delivery) {
        const uint64_t one = 1;
        (void)!::write(d->wake, &one, sizeof one);
    }
}

void stop_delivery_thread() {
    DeliveryThread* d = g_delivery;
    if (!d) return;
    d->stop.store(true);
    wake_delivery_thread();
    if (d->thread.joinable() && d->thread.get_id() != std::this_thread::get_id()) d->thread.join();
}

// Watches the log of the machine in use now (created empty when missing, so it can be watched).
void rewatch(DeliveryThread& d) {
    const std::string root = sim::machine_root();
    if (root == d.root && d.watch >= 0) return;
    if (d.watch >= 0) (void)::inotify_rm_watch(d.notify, d.watch);
    d.watch = -1;
    d.root = root;
    if (root.empty()) return;
    const std::string path = events_path(root);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    d.watch = ::inotify_add_watch(d.notify, path.c_str(), IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF);
}

void delivery_loop(DeliveryThread& d) {
    char events[4096];
    while (!d.stop.load()) {
        if (g_manual.load()) {
            if (d.watch >= 0) (void)::inotify_rm_watch(d.notify, d.watch);
            d.watch = -1;
            d.root.clear();
        } else {
            rewatch(d);
            (void)sim::deliver_power_notifications();
        }
        pollfd fds[2] = {{d.wake, POLLIN, 0}, {d.notify, POLLIN, 0}};
        g_in_wait.store(true);
        const int polled = ::poll(fds, 2, -1);
        g_in_wait.store(false);
        if (polled < 0 && errno != EINTR) return;
        g_wakeups.fetch_add(1);
        uint64_t n = 0;
        if (fds[0].revents & POLLIN) (void)!::read(d.wake, &n, sizeof n);
        if (fds[1].revents & POLLIN) {
            const auto got = ::read(d.notify, events, sizeof events);
            for (ssize_t at = 0; got > 0 && at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                if (e->wd == d.watch && (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) d.watch = -1;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
            if (d.watch < 0) d.root.clear();
        }
    }
}

void start_delivery_thread() {
    std::call_once(g_thread_once, [] {
        auto* d = new DeliveryThread;
        d->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        d->notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (d->wake < 0 || d->notify < 0) return;  // no deliveries without a test's own calls
        d->thread = std::thread([d] { delivery_loop(*d); });
        g_delivery = d;
        std::atexit(stop_delivery_thread);
    });
}

}  // namespace

OsResult<std::vector<Guid>> list_schemes() {
    if (auto c = sim::injected("power.enumerate")) return err(os_error(*c));
    std::vector<Guid> out;
    sim::with_state([&](Json& s, bool&) {
        auto p = s.find("power");
        if (p == s.end() || !p->is_object() || !p->contains("schemes")) return;
        for (const auto& e : (*p)["schemes"])
            if (e.is_object() && e.contains("guid") && e["guid"].is_string())
                if (auto g = parse_guid(e["guid"].get<std::string>())) out.push_back(*g);
    });
    return out;
}

OsResult<Guid> active_scheme() {
    if (auto c = sim::injected("power.get_active")) return err(os_error(*c));
    std::optional<Guid> out;
    sim::with_state([&](Json& s, bool&) {
        auto p = s.find("power");
        if (p == s.end() || !p->is_object()) return;
        auto a = p->find("activeScheme");
        if (a != p->end() && a->is_string()) out = parse_guid(a->get<std::string>());
    });
    if (!out) return err(os_error(win_error::file_not_found));
    return *out;
}

Result<void, OsError> set_active_scheme(const Guid& scheme) {
    const std::string text = guid_to_string(scheme);
    if (auto c = sim::injected("power.set_active", text)) return err(os_error(*c));
    bool found = false;
    const std::string root = sim::machine_root();
    sim::with_state([&](Json& s, bool& changed) {
        Json* sc = find_scheme(s, scheme);
        if (!sc) return;
        found = true;
        Json& active = s["power"]["activeScheme"];
        if (!same_guid(active, scheme)) {
            active = text;
            changed = true;
        }
        append_event(root, scheme);  // under the machine lock: one order for every process
    });
    if (!found) return err(os_error(win_error::file_not_found));
    wake_delivery_thread();
    return {};
}

OsResult<std::vector<uint8_t>> friendly_name(const Guid& scheme) {
    if (auto c = sim::injected("power.read_name", guid_to_string(scheme))) return err(os_error(*c));
    std::optional<std::string> name;
    bool found = false;
    sim::with_state([&](Json& s, bool&) {
        Json* sc = find_scheme(s, scheme);
        if (!sc) return;
        found = true;
        auto n = sc->find("name");
        if (n != sc->end() && n->is_string()) name = n->get<std::string>();
    });
    if (!found || !name) return err(os_error(win_error::file_not_found));
    std::vector<uint8_t> out;
    for (char16_t u : text::utf8_to_utf16(*name)) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

OsResult<uint32_t> read_index(Source s, const Guid& scheme, const Guid& subgroup, const Guid& setting) {
    return read_number(side(s, "power.read_ac_index", "power.read_dc_index"), side(s, "ac", "dc"), scheme,
                       subgroup, setting);
}

OsResult<uint32_t> read_default_index(Source s, const Guid& scheme, const Guid& subgroup, const Guid& setting) {
    return read_number(side(s, "power.read_ac_default", "power.read_dc_default"), side(s, "acDefault", "dcDefault"),
                       scheme, subgroup, setting);
}

Result<void, OsError> write_index(Source s, const Guid& scheme, const Guid& subgroup, const Guid& setting,
                                  uint32_t index) {
    if (auto c = sim::injected(side(s, "power.write_ac_index", "power.write_dc_index"),
                               setting_path(scheme, subgroup, setting)))
        return err(os_error(*c));
    uint32_t code = 0;
    sim::with_state([&](Json& st, bool& changed) {
        Json* sc = find_scheme(st, scheme);
        Json* set = sc ? find_setting(*sc, subgroup, setting) : nullptr;
        if (!set) {
            code = win_error::file_not_found;
            return;
        }
        Json& v = (*set)[std::string(side(s, "ac", "dc"))];
        if (v.is_string()) {
            code = kInvalidData;  // a binary setting has no index
            return;
        }
        if (index_of(v) != index) {
            v = index;
            changed = true;
        }
    });
    if (code) return err(os_error(code));
    return {};
}

OsResult<RawValue> read_value(Source s, const Guid& scheme, const Guid& subgroup, const Guid& setting,
                              uint32_t capacity) {
    if (auto c = sim::injected(side(s, "power.read_ac_value", "power.read_dc_value"),
                               setting_path(scheme, subgroup, setting)))
        return err(os_error(*c));
    auto m = setting_member(scheme, subgroup, setting, side(s, "ac", "dc"));
    if (!m) return err(os_error(m.error()));
    RawValue v;
    if (m->is_string()) {
        auto g = parse_guid(m->get<std::string>());
        if (!g) return err(os_error(kInvalidData));
        v.type = kRegBinary;
        v.data.assign(g->begin(), g->end());
    } else if (auto i = index_of(*m)) {
        const uint32_t n = *i;
        v.type = kRegDword;
        v.data = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                  static_cast<uint8_t>(n >> 24)};
    } else {
        return err(os_error(kInvalidData));
    }
    if (v.data.size() > capacity) return err(os_error(win_error::more_data));
    return v;
}

Result<void, OsError> register_active_scheme_notification(NotificationHandler handler) {
    if (auto c = sim::injected("power.register")) return err(os_error(*c));
    {
        std::lock_guard d(g_deliver_lock);
        const std::string root = sim::machine_root();
        if (!root.empty()) g_delivered[root] = file_size(events_path(root));
        std::lock_guard l(g_handlers_lock);
        g_handlers.push_back(handler);
    }
    start_delivery_thread();
    wake_delivery_thread();
    return {};
}

}  // namespace zt::power

namespace zt::sim {

size_t deliver_power_notifications() {
    using namespace zt::power;
    std::lock_guard d(g_deliver_lock);
    std::vector<NotificationHandler> handlers;
    {
        std::lock_guard l(g_handlers_lock);
        handlers = g_handlers;
    }
    const std::string root = machine_root();
    if (root.empty() || handlers.empty()) return 0;
    const std::string path = events_path(root);
    // A machine chosen after the registration is read from its first switch.
    auto at = g_delivered.try_emplace(root, 0).first;
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    in.seekg(static_cast<std::streamoff>(at->second));
    std::string line;
    size_t delivered = 0;
    const Guid active_setting = guid(guids::kActivePowerScheme);
    while (std::getline(in, line)) {
        if (in.eof()) break;  // a line still being written
        at->second += line.size() + 1;
        auto g = parse_guid(line);
        if (!g) continue;
        SettingRecord rec{active_setting, std::vector<uint8_t>(g->begin(), g->end())};
        for (auto h : handlers) h(kPowerSettingChange, &rec);
        ++delivered;
    }
    return delivered;
}

void set_power_notifications_manual(bool manual) {
    power::g_manual.store(manual);
    power::wake_delivery_thread();
}

uint64_t power_delivery_wakeups() { return power::g_wakeups.load(); }

bool power_delivery_settled() {
    power::DeliveryThread* d = power::g_delivery;
    if (!d || !power::g_in_wait.load()) return false;
    pollfd fds[2] = {{d->wake, POLLIN, 0}, {d->notify, POLLIN, 0}};
    return ::poll(fds, 2, 0) == 0;
}

}  // namespace zt::sim
