#include "platform/devices.h"

#include <fmt/format.h>

#include <charconv>

#include "common/calendar.h"
#include "common/text.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/sim_bytes.h"

namespace zt::dev {

namespace b = sim::bytes;
using json::Json;

namespace {

const Json* find_node(const Json& s, DevInst node) {
    for (const auto& d : b::list(s, "devices"))
        if (b::u64_or(d, "devInst", UINT64_MAX) == node) return &d;
    return nullptr;
}

std::string instance_id(DevInst node) {
    std::string id;
    sim::with_state([&](Json& s, bool&) {
        if (const Json* d = find_node(s, node)) id = b::str_or(*d, "instanceId");
    });
    return id;
}

void append_wide(std::vector<std::byte>& out, std::string_view s) {
    for (char16_t u : text::utf8_to_utf16(s)) {
        out.push_back(static_cast<std::byte>(u & 0xFF));
        out.push_back(static_cast<std::byte>(u >> 8));
    }
    out.push_back(std::byte{0});
    out.push_back(std::byte{0});
}

// "YYYY-MM-DD" as a FILETIME at midnight UTC.
std::optional<uint64_t> filetime_of_date(std::string_view s) {
    int y = 0;
    unsigned m = 0, d = 0;
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    if (std::from_chars(s.data(), s.data() + 4, y).ptr != s.data() + 4 ||
        std::from_chars(s.data() + 5, s.data() + 7, m).ptr != s.data() + 7 ||
        std::from_chars(s.data() + 8, s.data() + 10, d).ptr != s.data() + 10)
        return std::nullopt;
    const auto days = cal::days_from_civil(y, m, d);
    if (!days) return std::nullopt;
    return static_cast<uint64_t>(*days * 86400 + 11644473600LL) * 10000000ull;
}

PropValue encode(const Json& v, Prop p) {
    PropValue out;
    if (v.is_object()) {
        out.type = static_cast<uint32_t>(b::u64_or(v, "type"));
        out.data = b::unhex(b::str_or(v, "hex"));
    } else if (v.is_array()) {
        out.type = prop_type::string_list;
        for (const auto& item : v)
            if (item.is_string()) append_wide(out.data, item.get<std::string>());
        out.data.push_back(std::byte{0});
        out.data.push_back(std::byte{0});
    } else if (v.is_string() && p == Prop::DriverDate && filetime_of_date(v.get<std::string>())) {
        out.type = prop_type::filetime;
        out.data.resize(8);
        b::put<uint64_t>(out.data, 0, *filetime_of_date(v.get<std::string>()));
    } else if (v.is_string()) {
        out.type = prop_type::string;
        append_wide(out.data, v.get<std::string>());
    } else if (v.is_number_integer()) {
        out.type = p == Prop::DriverDate ? prop_type::filetime : prop_type::uint32;
        out.data.resize(p == Prop::DriverDate ? 8 : 4);
        if (p == Prop::DriverDate)
            b::put<uint64_t>(out.data, 0, v.get<uint64_t>());
        else
            b::put<uint32_t>(out.data, 0, static_cast<uint32_t>(v.get<uint64_t>()));
    }
    return out;
}

}  // namespace

struct DisplayDevices::Impl {
    std::vector<DevInst> nodes;
};

DisplayDevices::DisplayDevices(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DisplayDevices::DisplayDevices(DisplayDevices&&) noexcept = default;
DisplayDevices& DisplayDevices::operator=(DisplayDevices&&) noexcept = default;
DisplayDevices::~DisplayDevices() = default;

OsResult<DisplayDevices> DisplayDevices::open() {
    if (auto code = sim::injected("dev.display_list")) return err(os_error(*code));
    auto impl = std::make_unique<Impl>();
    sim::with_state([&](Json& s, bool&) {
        for (const auto& d : b::list(s, "devices")) {
            if (!text::iequals_ascii(b::str_or(d, "class"), "Display") || !b::bool_or(d, "present", true)) continue;
            const uint64_t n = b::u64_or(d, "devInst", UINT64_MAX);
            if (n <= UINT32_MAX) impl->nodes.push_back(static_cast<DevInst>(n));
        }
    });
    return DisplayDevices(std::move(impl));
}

std::optional<DevInst> DisplayDevices::device(size_t index) {
    if (index >= impl_->nodes.size()) return std::nullopt;
    return impl_->nodes[index];
}

OsResult<PropValue> DisplayDevices::property(size_t index, Prop p) {
    if (index >= impl_->nodes.size()) return err(os_error(win_error::no_more_items));
    return node_property(impl_->nodes[index], p);
}

std::optional<DevInst> parent(DevInst node) {
    if (sim::injected("dev.parent", instance_id(node))) return std::nullopt;
    std::optional<DevInst> up;
    sim::with_state([&](Json& s, bool&) {
        const Json* d = find_node(s, node);
        if (!d || !d->contains("parent")) return;
        const uint64_t p = b::u64_or(*d, "parent", UINT64_MAX);
        if (p <= UINT32_MAX && find_node(s, static_cast<DevInst>(p))) up = static_cast<DevInst>(p);
    });
    return up;
}

OsResult<PropValue> node_property(DevInst node, Prop p) {
    const auto name = prop_name(p);
    if (auto code = sim::injected("dev.property", fmt::format("{} {}", instance_id(node), name)))
        return err(os_error(*code));
    OsResult<PropValue> out = err(os_error(win_error::not_found));
    sim::with_state([&](Json& s, bool&) {
        const Json* d = find_node(s, node);
        if (!d) return;
        auto props = d->find("props");
        if (props == d->end() || !props->is_object()) return;
        auto v = props->find(std::string(name));
        if (v == props->end()) return;
        out = encode(*v, p);
    });
    return out;
}

}  // namespace zt::dev
