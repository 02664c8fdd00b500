/*
 * Reads the monitors by two separate routes and turns them into report text. display_config_probe
 * reads the active configuration and hands each path to describe_path; displays_section renders
 * those records and raises the mixed-rate finding. display_refresh_list enumerates desktop devices
 * and their modes, and display_below_max_finding reports the ones that displays_below_max lets
 * through. The routes share no state, so the same position in the two lists need not be the same
 * monitor. The first works with fractional rates, the second with whole hertz.
 */
#include "agent/scan/displays.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "agent/scan/scan_thread.h"
#include "agent/scan/text_forms.h"
#include "common/le_bytes.h"
#include "platform/display.h"

namespace zt::scan {

namespace {

namespace pi = display::path_info;
namespace mi = display::mode_info;
namespace di = display::device_info;

// Sizes and data come from two calls, so the configuration can grow in between; this bounds how
// often the pair is repeated.
constexpr int kConfigAttempts = 4;
constexpr uint32_t kMaxDevices = 16;
constexpr uint32_t kMaxModes = 2000;

// A device-information request for the path's target, with its header filled in.
std::vector<std::byte> request(uint32_t type, size_t size, std::span<const std::byte> path) {
    std::vector<std::byte> r(size);
    le::write<uint32_t>(r, di::type, type);
    le::write<uint32_t>(r, di::size, static_cast<uint32_t>(size));
    le::write<uint32_t>(r, di::adapter_low, le::read<uint32_t>(path, pi::target_adapter_low));
    le::write<int32_t>(r, di::adapter_high, le::read<int32_t>(path, pi::target_adapter_high));
    le::write<uint32_t>(r, di::id, le::read<uint32_t>(path, pi::target_id));
    return r;
}

// A zero denominator gives 0, which describe_path takes as "no rate here"; 60000/1001 gives about
// 59.94.
double ratio(uint32_t num, uint32_t den) { return den == 0 ? 0.0 : static_cast<double>(num) / den; }

// Name, colour and mode are read independently: a failure in one leaves its own fields at their
// defaults and does not stop the others. path must hold one whole path record.
DisplayFacts describe_path(std::span<const std::byte> path, std::span<const std::byte> modes, uint32_t mode_count,
                           size_t position) {
    DisplayFacts d;
    auto name = request(di::type_target_name, di::target_name_size, path);
    if (display::device_info_request(name)) {
        std::u16string units(di::friendly_name_units, u'\0');
        for (size_t i = 0; i < units.size(); ++i) units[i] = le::read<char16_t>(name, di::friendly_name + 2 * i);
        d.name = wide_to_string(units.data(), units.size());
    }
    if (d.name.empty()) d.name = fmt::format("Monitor {}", position);

    auto color = request(di::type_advanced_color, di::advanced_color_size, path);
    if (display::device_info_request(color)) {
        // Bit 0 is support and bit 1 is the enabled state: 1 means supported but off, 3 means
        // both. A failed request leaves the fields empty, which differs from false.
        const uint32_t value = le::read<uint32_t>(color, di::color_value);
        d.hdr_supported = (value & 1) != 0;
        d.hdr_enabled = (value & 2) != 0;
        d.bits_per_channel = le::read<uint32_t>(color, di::bits_per_color_channel);
    }

    double rate = 0;
    const uint32_t idx = le::read<uint32_t>(path, pi::target_mode_index);
    // Checked before the subspan, whose range must lie inside modes. The invalid marker and an
    // index such as 77 with two modes both leave the size at 0×0.
    if (idx != display::kInvalidModeIndex && idx < mode_count) {
        const auto mode = modes.subspan(size_t{idx} * mi::size, mi::size);
        // A mode entry can describe something other than a target, and these size and sync offsets
        // apply to the target kind only.
        if (le::read<uint32_t>(mode, mi::info_type) == mi::type_target) {
            d.width = le::read<uint32_t>(mode, mi::active_width);
            d.height = le::read<uint32_t>(mode, mi::active_height);
            rate = ratio(le::read<uint32_t>(mode, mi::vsync_numerator), le::read<uint32_t>(mode, mi::vsync_denominator));
        }
    }
    // Reached without a usable target mode or with a zero sync fraction. If the path's own
    // fraction gives nothing either, the display is reported at 0 Hz.
    if (rate == 0)
        rate = ratio(le::read<uint32_t>(path, pi::refresh_numerator), le::read<uint32_t>(path, pi::refresh_denominator));
    d.refresh_hz = round_refresh_hz(rate);
    return d;
}

}  // namespace

double round_refresh_hz(double hz) { return std::round(hz * 100.0) / 100.0; }

std::vector<int64_t> distinct_refresh_tenths(const std::vector<double>& rates) {
    std::vector<int64_t> out;
    out.reserve(rates.size());
    for (double r : rates) out.push_back(refresh_tenths(r));
    // std::unique removes only neighbouring duplicates, so without the sort 600, 599, 600 would
    // keep both 600s.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<DisplayFacts> display_config_probe(std::vector<std::string>& notes) {
    std::vector<std::byte> paths, modes;
    uint32_t path_count = 0, mode_count = 0;
    bool done = false;
    for (int attempt = 0; attempt < kConfigAttempts && !done; ++attempt) {
        auto sizes = display::config_buffer_sizes();
        if (!sizes) {
            notes.push_back(fmt::format("D-21: GetDisplayConfigBufferSizes: {}", sizes.error().code));
            return {};
        }
        path_count = sizes->paths;
        mode_count = sizes->modes;
        paths.assign(size_t{path_count} * pi::size, std::byte{0});
        modes.assign(size_t{mode_count} * mi::size, std::byte{0});
        auto q = display::query_config(paths, path_count, modes, mode_count);
        // Only a too-small buffer earns another round with fresh sizes. On the last attempt it is
        // noted like any other error, otherwise the loop would end with neither data nor a note.
        if (q) {
            done = true;
        } else if (q.error().code != win_error::insufficient_buffer || attempt + 1 == kConfigAttempts) {
            notes.push_back(fmt::format("D-21: QueryDisplayConfig: {}", q.error().code));
            return {};
        }
    }
    // The counts the call returned, never beyond the arrays.
    path_count = static_cast<uint32_t>(std::min<size_t>(path_count, paths.size() / pi::size));
    mode_count = static_cast<uint32_t>(std::min<size_t>(mode_count, modes.size() / mi::size));
    std::vector<DisplayFacts> out;
    for (uint32_t i = 0; i < path_count; ++i)
        out.push_back(describe_path(std::span<const std::byte>(paths).subspan(size_t{i} * pi::size, pi::size),
                                    std::span<const std::byte>(modes).first(size_t{mode_count} * mi::size),
                                    mode_count, i + 1));
    return out;
}

ReportSection displays_section(const std::vector<DisplayFacts>& displays, std::vector<Finding>& findings) {
    ReportSection s = make_section(SectionId::Displays);
    std::vector<double> rates;
    for (const auto& d : displays) {
        std::string_view hdr;
        // The optionals are compared with true and false explicitly, so an unknown state adds no
        // text instead of passing for "off".
        if (d.hdr_supported == true) hdr = d.hdr_enabled == true ? " · HDR ativo" : d.hdr_enabled == false ? " · HDR disponível" : "";
        section_push_item(s, d.name, fmt::format("{}×{} @ {:.2f} Hz{}", d.width, d.height, d.refresh_hz, hdr),
                          Severity::Ok, "D-21");
        rates.push_back(d.refresh_hz);
    }
    const auto tenths = distinct_refresh_tenths(rates);
    // Tenths decide whether rates differ: 59.999 and 60.0 both give 600 and count as one, while
    // 59.94 and 143.98 give 599 and 1440.
    if (tenths.size() >= 2) {
        std::vector<std::string> shown;
        for (int64_t t : tenths) shown.push_back(fmt::format("{:.1f}", static_cast<double>(t) / 10.0));
        const std::string x = fmt::format("{}", fmt::join(shown, " / "));
        section_push_item(s, "Refresh misto", fmt::format("{} Hz", x), Severity::Info, "D-21",
                          std::string("No 24H2 a composição com refresh misto melhorou; mantido como info."));
        Finding f;
        f.rule_id = "R-DISPLAY-MIXED-HZ";
        f.severity = Severity::Info;
        f.title = "Monitores com taxas de atualização diferentes";
        f.detail = fmt::format("Taxas ativas: {} Hz.", x);
        findings.push_back(std::move(f));
    }
    if (displays.empty()) section_push_item(s, "Monitores", std::string("nenhum caminho ativo"), Severity::Unknown, "D-21");
    return s;
}

std::vector<DisplayRefresh> display_refresh_list() {
    std::vector<DisplayRefresh> out;
    for (uint32_t n = 0; n < kMaxDevices; ++n) {
        const auto dev = display::enum_device(n);
        if (!dev) break;
        if (!(dev->state_flags & display::kAttachedToDesktop)) continue;
        const auto cur = display::enum_settings(dev->name, display::kCurrentSettings);
        if (!cur) continue;
        uint32_t best = cur->frequency;
        for (uint32_t m = 0; m < kMaxModes; ++m) {
            const auto mode = display::enum_settings(dev->name, m);
            if (!mode) break;
            // A candidate may differ from the current mode in rate alone. Running 1920×1080 at 60
            // Hz, a 144 Hz mode of that size wins and a 240 Hz mode of another size does not.
            if (mode->width == cur->width && mode->height == cur->height && mode->bits_per_pel == cur->bits_per_pel &&
                !(mode->display_flags & display::kInterlaced) && mode->frequency < 1000 && mode->frequency > best)
                best = mode->frequency;
        }
        DisplayRefresh r;
        r.device_name = wide_to_string(dev->name.data(), std::min<size_t>(dev->name.size(), 32));
        r.width = cur->width;
        r.height = cur->height;
        r.current_hz = cur->frequency;
        r.max_hz = best;
        // Counted from the devices kept, not from n, so skipped devices leave no gap in the
        // numbering.
        r.index = out.size() + 1;
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<DisplayRefresh> displays_below_max(const std::vector<DisplayRefresh>& list) {
    std::vector<DisplayRefresh> out;
    // Rates of 0 and 1 mean the hardware's default in the Windows display API, so they say nothing
    // about the real speed. 60 Hz needs a maximum of 69 and is kept at exactly 69; 66 Hz needs
    // 75.9 and is left out at 75.
    for (const auto& d : list)
        if (d.current_hz >= 2 && static_cast<double>(d.current_hz) * 1.15 <= static_cast<double>(d.max_hz))
            out.push_back(d);
    return out;
}

std::optional<Finding> display_below_max_finding(const std::vector<DisplayRefresh>& list) {
    std::vector<std::string> lines;
    for (const auto& d : displays_below_max(list))
        lines.push_back(fmt::format("Monitor {}: {} Hz, aceita {} Hz", d.index, d.current_hz, d.max_hz));
    if (lines.empty()) return std::nullopt;
    Finding f;
    f.rule_id = "R-DISPLAY-BELOW-MAX";
    f.severity = Severity::Warning;
    f.title = "Monitor rodando abaixo do que aceita";
    f.detail = fmt::format("{}. Você está vendo menos quadros do que o PC gera. Dá para corrigir com um clique.",
                           fmt::join(lines, "; "));
    return f;
}

}  // namespace zt::scan
