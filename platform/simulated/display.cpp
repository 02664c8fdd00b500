#include "platform/display.h"

#include <fmt/format.h>

#include "common/text.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/sim_bytes.h"

namespace zt::display {

namespace b = sim::bytes;
namespace pi = path_info;
namespace mi = mode_info;
namespace di = device_info;
using json::Json;

namespace {

constexpr uint32_t kNotSupported = 50;

using Luid = b::Luid;

Luid adapter_of(const Json& d) { return b::luid(d, "adapterLuid"); }

const Json& member(const Json& d, const char* key) {
    static const Json kNone = Json::object();
    auto it = d.find(key);
    return it != d.end() && it->is_object() ? *it : kNone;
}

// A rational as [numerator, denominator]; def when missing.
std::pair<uint32_t, uint32_t> rational(const Json& j, const char* key, std::pair<uint32_t, uint32_t> def) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_number_unsigned() ||
        !(*it)[1].is_number_unsigned())
        return def;
    return {static_cast<uint32_t>((*it)[0].get<uint64_t>()), static_cast<uint32_t>((*it)[1].get<uint64_t>())};
}

std::vector<const Json*> active(const Json& s) {
    std::vector<const Json*> out;
    for (const auto& d : b::list(s, "displays"))
        if (b::bool_or(d, "active", true)) out.push_back(&d);
    return out;
}

void put_luid(std::span<std::byte> buf, size_t at, Luid l) {
    b::put<uint32_t>(buf, at, l.low);
    b::put<int32_t>(buf, at + 4, l.high);
}

uint32_t u32(const Json& j, const char* key, uint32_t def = 0) {
    return static_cast<uint32_t>(b::u64_or(j, key, def));
}

}  // namespace

OsResult<BufferSizes> config_buffer_sizes() {
    if (auto code = sim::injected("display.buffer_sizes")) return err(os_error(*code));
    BufferSizes out;
    sim::with_state([&](Json& s, bool&) {
        for (const Json* d : active(s)) {
            ++out.paths;
            out.modes += b::bool_or(*d, "noTargetMode") ? 1 : 2;
        }
    });
    return out;
}

Result<void, OsError> query_config(std::span<std::byte> paths, uint32_t& path_count, std::span<std::byte> modes,
                                   uint32_t& mode_count) {
    if (auto code = sim::injected("display.query_config")) return err(os_error(*code));
    Result<void, OsError> out;
    sim::with_state([&](Json& s, bool&) {
        const auto list = active(s);
        uint32_t need_modes = 0;
        for (const Json* d : list) need_modes += b::bool_or(*d, "noTargetMode") ? 1 : 2;
        if (list.size() > path_count || need_modes > mode_count || paths.size() < size_t{path_count} * pi::size ||
            modes.size() < size_t{mode_count} * mi::size) {
            out = err(os_error(win_error::insufficient_buffer));
            return;
        }
        uint32_t m = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            const Json& d = *list[i];
            const Json& cur = member(d, "current");
            const Luid luid = adapter_of(d);
            const uint32_t width = u32(cur, "width"), height = u32(cur, "height"), hz = u32(cur, "hz");
            const auto vsync = rational(cur, "vsync", {hz, 1});
            auto path = paths.subspan(i * pi::size, pi::size);
            auto source = modes.subspan(size_t{m} * mi::size, mi::size);
            b::put<uint32_t>(source, mi::info_type, mi::type_source);
            b::put<uint32_t>(source, mi::id, u32(d, "sourceId"));
            put_luid(source, mi::adapter_low, luid);
            b::put<uint32_t>(source, mi::source_width, width);
            b::put<uint32_t>(source, mi::source_height, height);
            b::put<uint32_t>(source, mi::source_pixel_format, 4);  // 32 bits per pixel
            put_luid(path, pi::source_adapter_low, luid);
            b::put<uint32_t>(path, pi::source_id, u32(d, "sourceId"));
            b::put<uint32_t>(path, pi::source_mode_index, m++);
            b::put<uint32_t>(path, pi::source_status, 1);
            put_luid(path, pi::target_adapter_low, luid);
            b::put<uint32_t>(path, pi::target_id, u32(d, "targetId"));
            if (b::bool_or(d, "noTargetMode")) {
                b::put<uint32_t>(path, pi::target_mode_index, kInvalidModeIndex);
            } else {
                auto target = modes.subspan(size_t{m} * mi::size, mi::size);
                b::put<uint32_t>(target, mi::info_type, mi::type_target);
                b::put<uint32_t>(target, mi::id, u32(d, "targetId"));
                put_luid(target, mi::adapter_low, luid);
                const uint64_t total_w = width + width / 10, total_h = height + height / 25;
                b::put<uint64_t>(target, mi::pixel_rate,
                                 vsync.second ? total_w * total_h * vsync.first / vsync.second : 0);
                b::put<uint32_t>(target, mi::hsync_numerator, static_cast<uint32_t>(total_h * vsync.first));
                b::put<uint32_t>(target, mi::hsync_denominator, vsync.second);
                b::put<uint32_t>(target, mi::vsync_numerator, vsync.first);
                b::put<uint32_t>(target, mi::vsync_denominator, vsync.second);
                b::put<uint32_t>(target, mi::active_width, width);
                b::put<uint32_t>(target, mi::active_height, height);
                b::put<uint32_t>(target, mi::total_width, static_cast<uint32_t>(total_w));
                b::put<uint32_t>(target, mi::total_height, static_cast<uint32_t>(total_h));
                b::put<uint32_t>(target, mi::video_standard, 255);
                b::put<uint32_t>(target, mi::target_scan_line_ordering, 1);
                b::put<uint32_t>(path, pi::target_mode_index, u32(d, "targetModeIndex", m));
                ++m;
            }
            b::put<uint32_t>(path, pi::output_technology, u32(d, "outputTechnology", 10));  // DisplayPort
            b::put<uint32_t>(path, pi::rotation, 1);
            b::put<uint32_t>(path, pi::scaling, 1);
            const auto rate = rational(d, "targetRefresh", vsync);
            b::put<uint32_t>(path, pi::refresh_numerator, rate.first);
            b::put<uint32_t>(path, pi::refresh_denominator, rate.second);
            b::put<uint32_t>(path, pi::scan_line_ordering, 1);
            b::put<uint32_t>(path, pi::target_available, 1);
            b::put<uint32_t>(path, pi::target_status, 1);
            b::put<uint32_t>(path, pi::flags, 1);  // active
        }
        path_count = static_cast<uint32_t>(list.size());
        mode_count = m;
    });
    return out;
}

Result<void, OsError> device_info_request(std::span<std::byte> request) {
    if (request.size() < di::header_size) return err(os_error(win_error::invalid_parameter));
    const uint32_t type = b::get<uint32_t>(request, di::type);
    const uint32_t size = b::get<uint32_t>(request, di::size);
    const Luid luid{b::get<int32_t>(request, di::adapter_high), b::get<uint32_t>(request, di::adapter_low)};
    const uint32_t id = b::get<uint32_t>(request, di::id);
    if (auto code = sim::injected("display.device_info", fmt::format("{} {}", type, id))) return err(os_error(*code));
    if (size > request.size()) return err(os_error(win_error::invalid_parameter));
    Result<void, OsError> out = err(os_error(win_error::invalid_parameter));
    sim::with_state([&](Json& s, bool&) {
        for (const Json* d : active(s)) {
            const Luid l = adapter_of(*d);
            if (l.high != luid.high || l.low != luid.low || u32(*d, "targetId") != id) continue;
            if (type == di::type_target_name) {
                if (size < di::target_name_size) return;
                b::put_wide(request, di::friendly_name, b::str_or(*d, "friendlyName"), di::friendly_name_units);
                b::put_wide(request, di::device_path, b::str_or(*d, "monitorDevicePath"), 128);
                out = {};
            } else if (type == di::type_advanced_color) {
                if (size < di::advanced_color_size) return;
                auto it = d->find("advancedColor");
                if (it == d->end() || !it->is_object()) {
                    out = err(os_error(kNotSupported));
                    return;
                }
                const uint32_t value = (b::bool_or(*it, "supported") ? 1u : 0u) | (b::bool_or(*it, "enabled") ? 2u : 0u);
                b::put<uint32_t>(request, di::color_value, value);
                b::put<uint32_t>(request, di::color_encoding, 0);
                b::put<uint32_t>(request, di::bits_per_color_channel, u32(*it, "bitsPerChannel", 8));
                out = {};
            } else {
                out = err(os_error(kNotSupported));
            }
            return;
        }
    });
    return out;
}

std::optional<DisplayDevice> enum_device(uint32_t number) {
    if (sim::injected("display.enum_devices", std::to_string(number))) return std::nullopt;
    std::optional<DisplayDevice> out;
    sim::with_state([&](Json& s, bool&) {
        const Json& list = b::list(s, "displays");
        if (number >= list.size()) return;
        const Json& d = list[number];
        DisplayDevice dev;
        dev.name = text::utf8_to_utf16(b::str_or(d, "deviceName"));
        dev.name.resize(32, u'\0');
        dev.state_flags = b::bool_or(d, "attached", true) ? kAttachedToDesktop : 0;
        if (number == 0 && dev.state_flags) dev.state_flags |= 0x4;  // primary
        out = std::move(dev);
    });
    return out;
}

std::optional<Mode> enum_settings(std::u16string_view device_name, uint32_t mode) {
    std::u16string name(device_name);
    if (const auto nul = name.find(u'\0'); nul != std::u16string::npos) name.resize(nul);
    const std::string narrow = text::utf16_to_utf8(name);
    if (sim::injected("display.enum_settings", fmt::format("{} {}", narrow, mode == kCurrentSettings ? std::string("current") : std::to_string(mode))))
        return std::nullopt;
    std::optional<Mode> out;
    auto mode_of = [](const Json& j) {
        Mode m;
        m.width = u32(j, "width");
        m.height = u32(j, "height");
        m.bits_per_pel = u32(j, "bitsPerPel", 32);
        m.frequency = u32(j, "hz");
        m.display_flags = u32(j, "displayFlags") | (b::bool_or(j, "interlaced") ? kInterlaced : 0);
        return m;
    };
    sim::with_state([&](Json& s, bool&) {
        for (const auto& d : b::list(s, "displays")) {
            if (!text::iequals_ascii(b::str_or(d, "deviceName"), narrow)) continue;
            if (!b::bool_or(d, "attached", true)) return;
            if (mode == kCurrentSettings) {
                auto it = d.find("current");
                if (it != d.end() && it->is_object()) out = mode_of(*it);
                return;
            }
            const Json& modes = b::list(d, "modes");
            if (mode < modes.size()) out = mode_of(modes[mode]);
            return;
        }
    });
    return out;
}

int32_t change_settings(std::u16string_view device_name, uint32_t mode, bool test_only) {
    std::u16string name(device_name);
    if (const auto nul = name.find(u'\0'); nul != std::u16string::npos) name.resize(nul);
    const std::string narrow = text::utf16_to_utf8(name);
    if (auto code = sim::injected(test_only ? "display.change_test" : "display.change", narrow))
        return static_cast<int32_t>(*code);
    int32_t out = kChangeBadMode;
    sim::with_state([&](Json& s, bool& changed) {
        auto it = s.find("displays");
        if (it == s.end() || !it->is_array()) return;
        for (auto& d : *it) {
            if (!d.is_object() || !text::iequals_ascii(b::str_or(d, "deviceName"), narrow)) continue;
            if (!b::bool_or(d, "attached", true)) return;
            const Json& modes = b::list(d, "modes");
            if (mode >= modes.size() || !modes[mode].is_object()) return;
            out = kChangeSuccessful;
            if (test_only) return;
            const Json& m = modes[mode];
            Json cur = Json::object();
            cur["width"] = u32(m, "width");
            cur["height"] = u32(m, "height");
            cur["bitsPerPel"] = u32(m, "bitsPerPel", 32);
            cur["hz"] = u32(m, "hz");
            if (const uint32_t f = u32(m, "displayFlags")) cur["displayFlags"] = f;
            if (b::bool_or(m, "interlaced")) cur["interlaced"] = true;
            d["current"] = std::move(cur);
            d["modeChanges"] = b::u64_or(d, "modeChanges") + 1;
            changed = true;
            return;
        }
    });
    return out;
}

}  // namespace zt::display
