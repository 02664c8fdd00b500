#include "platform/raw_input.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "common/json.h"
#include "common/le_bytes.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/simulated/machine.h"

namespace zt::rawinput {

namespace {

using json::Json;

struct Report {
    double t_ms = 0;
    int32_t dx = 0;
    int32_t dy = 0;
    bool absolute = false;
};

// A steady stream of reports, made one at a time.
struct Stream {
    double from_ms = 0;
    double to_ms = 0;
    double period_ms = 1;
    double jitter_ms = 0;
    int32_t dx = 0;
    int32_t dy = 0;
    bool absolute = false;
    uint64_t k = 0;
    uint64_t seed = 0;

    std::optional<Report> peek() const {
        const double base = from_ms + static_cast<double>(k) * period_ms;
        if (base >= to_ms) return std::nullopt;
        // A fixed pseudo-random offset per report (splitmix64), within ±jitter.
        uint64_t z = seed + (k + 1) * 0x9e3779b97f4a7c15ull;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        const double u = static_cast<double>(z >> 11) / static_cast<double>(uint64_t{1} << 53);
        return Report{base + jitter_ms * (2 * u - 1), dx, dy, absolute};
    }
};

struct Device {
    uint64_t handle = 0;
    uint32_t type = kTypeMouse;
    std::vector<Stream> streams;
    std::vector<Report> single;  // sorted by time
    size_t next_single = 0;

    std::optional<double> next_time() const {
        std::optional<double> t;
        for (const auto& s : streams)
            if (auto r = s.peek(); r && (!t || r->t_ms < *t)) t = r->t_ms;
        if (next_single < single.size() && (!t || single[next_single].t_ms < *t)) t = single[next_single].t_ms;
        return t;
    }
    Report take() {
        Stream* best = nullptr;
        std::optional<Report> br;
        for (auto& s : streams)
            if (auto r = s.peek(); r && (!br || r->t_ms < br->t_ms)) {
                br = r;
                best = &s;
            }
        if (next_single < single.size() && (!br || single[next_single].t_ms < br->t_ms)) return single[next_single++];
        ++best->k;
        return *br;
    }
};

double num(const Json& j, const char* key, double def) {
    auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<double>() : def;
}

int32_t i32(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? static_cast<int32_t>(it->get<int64_t>()) : 0;
}

std::vector<Device> scripted_devices() {
    std::vector<Device> out;
    sim::with_state([&](Json& s, bool&) {
        auto ri = s.find("rawInput");
        if (ri == s.end() || !ri->is_object()) return;
        auto devs = ri->find("devices");
        if (devs == ri->end() || !devs->is_array()) return;
        for (const auto& d : *devs) {
            if (!d.is_object()) continue;
            Device dev;
            dev.handle = d.value("handle", uint64_t{0});
            dev.type = d.value("type", kTypeMouse);
            if (auto st = d.find("streams"); st != d.end() && st->is_array())
                for (const auto& x : *st) {
                    if (!x.is_object()) continue;
                    Stream s;
                    const double hz = num(x, "hz", 1000);
                    if (!(hz > 0)) continue;
                    s.period_ms = 1000.0 / hz;
                    s.from_ms = num(x, "fromMs", 0);
                    s.to_ms = num(x, "toMs", std::numeric_limits<double>::infinity());
                    s.jitter_ms = num(x, "jitterMs", 0);
                    s.dx = i32(x, "dx");
                    s.dy = i32(x, "dy");
                    s.absolute = x.value("absolute", false);
                    s.seed = dev.handle * 131 + dev.streams.size();
                    dev.streams.push_back(s);
                }
            if (auto rs = d.find("reports"); rs != d.end() && rs->is_array())
                for (const auto& r : *rs) {
                    if (r.is_number()) dev.single.push_back(Report{r.get<double>(), 0, 0, false});
                    else if (r.is_array() && r.size() >= 3 && r[0].is_number() && r[1].is_number_integer() &&
                             r[2].is_number_integer())
                        dev.single.push_back(Report{r[0].get<double>(), static_cast<int32_t>(r[1].get<int64_t>()),
                                                    static_cast<int32_t>(r[2].get<int64_t>()), false});
                }
            std::stable_sort(dev.single.begin(), dev.single.end(),
                             [](const Report& a, const Report& b) { return a.t_ms < b.t_ms; });
            out.push_back(std::move(dev));
        }
    });
    return out;
}

std::optional<Json> device_record(uint64_t handle) {
    std::optional<Json> out;
    sim::with_state([&](Json& s, bool&) {
        auto ri = s.find("rawInput");
        if (ri == s.end() || !ri->is_object()) return;
        auto devs = ri->find("devices");
        if (devs == ri->end() || !devs->is_array()) return;
        for (const auto& d : *devs)
            if (d.is_object() && d.value("handle", uint64_t{0}) == handle) out = d;
    });
    return out;
}

struct Delivered {
    uint64_t device = 0;
    uint32_t type = kTypeMouse;
    Report report;
};

// The reports of the pump under way on this thread; a raw-input handle is its index plus one.
thread_local std::vector<Delivered> t_batch;

const Delivered* delivered(uint64_t raw) {
    if (raw == 0 || raw > t_batch.size()) return nullptr;
    return &t_batch[raw - 1];
}

}  // namespace

struct Listener::Impl {
    bool registered = false;
    clk::MonoTime start;
    std::vector<Device> devices;

    std::optional<double> next_ms() const {
        std::optional<double> t;
        for (const auto& d : devices)
            if (auto x = d.next_time(); x && (!t || *x < *t)) t = x;
        return t;
    }
    double now_ms() const { return std::chrono::duration<double, std::milli>(clk::mono() - start).count(); }
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

OsResult<Listener> Listener::open() {
    if (auto c = sim::injected("rawinput.window")) return err(os_error(*c));
    return Listener(std::make_unique<Impl>());
}

Result<void, OsError> Listener::register_mouse() {
    if (auto c = sim::injected("rawinput.register")) return err(os_error(*c));
    impl_->registered = true;
    impl_->start = clk::mono();
    impl_->devices = scripted_devices();
    return {};
}

void Listener::unregister_mouse() {
    impl_->registered = false;
    impl_->devices.clear();
}

void Listener::wait(uint32_t timeout_ms) {
    const auto limit = std::chrono::nanoseconds(std::chrono::milliseconds(timeout_ms));
    if (!impl_->registered) {
        clk::sleep_for(limit);
        return;
    }
    const auto next = impl_->next_ms();
    if (!next) {
        clk::sleep_for(limit);
        return;
    }
    const double ahead_ms = *next - impl_->now_ms();
    if (ahead_ms <= 0) return;
    const auto ahead = std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(ahead_ms * 1e6)));
    clk::sleep_for(std::min(ahead, limit));
}

void Listener::pump(void (*on_input)(uint64_t raw, void* context), void* context) {
    if (!impl_->registered) return;
    const double now = impl_->now_ms();
    t_batch.clear();
    while (true) {
        Device* best = nullptr;
        double bt = 0;
        for (auto& d : impl_->devices)
            if (auto t = d.next_time(); t && *t <= now && (!best || *t < bt)) {
                best = &d;
                bt = *t;
            }
        if (!best) break;
        t_batch.push_back(Delivered{best->handle, best->type, best->take()});
    }
    for (size_t i = 0; i < t_batch.size(); ++i) on_input(i + 1, context);
    t_batch.clear();
}

namespace {

void write_header(const Delivered& d, std::span<std::byte> buf) {
    le::write<uint32_t>(buf, layout::type, d.type);
    le::write<uint32_t>(buf, layout::size, static_cast<uint32_t>(d.type == kTypeMouse ? layout::mouse_size : 40));
    le::write<uint64_t>(buf, layout::device, d.device);
    le::write<uint64_t>(buf, layout::wparam, 0);
}

}  // namespace

int64_t read_header(uint64_t raw, std::span<std::byte> buf) {
    const Delivered* d = delivered(raw);
    if (!d || buf.size() < layout::header_size) return -1;
    if (sim::injected("rawinput.header", std::to_string(d->device))) return -1;
    write_header(*d, buf);
    return static_cast<int64_t>(layout::header_size);
}

int64_t read_input(uint64_t raw, std::span<std::byte> buf) {
    const Delivered* d = delivered(raw);
    if (!d) return -1;
    const size_t need = d->type == kTypeMouse ? layout::mouse_size : 40;
    if (buf.size() < need) return -1;
    if (sim::injected("rawinput.data", std::to_string(d->device))) return -1;
    std::fill(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(need), std::byte{0});
    write_header(*d, buf);
    if (d->type == kTypeMouse) {
        le::write<uint16_t>(buf, layout::mouse_flags, d->report.absolute ? kMoveAbsolute : 0);
        le::write<int32_t>(buf, layout::last_x, d->report.dx);
        le::write<int32_t>(buf, layout::last_y, d->report.dy);
    }
    return static_cast<int64_t>(need);
}

std::optional<uint32_t> device_name_length(uint64_t device) {
    if (sim::injected("rawinput.name", std::to_string(device))) return std::nullopt;
    auto d = device_record(device);
    if (!d) return std::nullopt;
    auto n = d->find("name");
    if (n == d->end() || !n->is_string()) return std::nullopt;
    return static_cast<uint32_t>(text::utf8_to_utf16(n->get<std::string>()).size() + 1);
}

std::optional<std::u16string> device_name(uint64_t device, uint32_t length) {
    auto d = device_record(device);
    if (!d) return std::nullopt;
    auto n = d->find("name");
    if (n == d->end() || !n->is_string()) return std::nullopt;
    std::u16string w = text::utf8_to_utf16(n->get<std::string>());
    if (w.size() + 1 > length) return std::nullopt;
    return w;
}

}  // namespace zt::rawinput
