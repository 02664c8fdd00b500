// What the live monitor's judgement asks of the desktop: the OBS figures, the foreground window,
// whether Windows lets notifications through, the loaded drivers, the tray and the notifications.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt::live {

// The OBS figures of the last complete poll, as the rules read them. The reader answers none when
// the link has no figures at most 6 s old (not available).
struct ObsReading {
    uint64_t render_skipped = 0, render_total = 0;
    uint64_t encode_skipped = 0, encode_total = 0;
    uint64_t net_skipped = 0, net_total = 0;
    double congestion = 0;
    std::optional<bool> elevated;
    bool reconnecting = false;
    bool streaming = false;
    bool scene_changed = false;  // taken (and cleared) by the read
};

// An RGBA image: 4 bytes a pixel, rows from the top.
struct RgbaImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// An empty member means: not available.
struct LiveDesk {
    std::function<std::optional<ObsReading>()> obs;
    std::function<std::optional<uint32_t>()> foreground_pid;      // the foreground window's process
    std::function<std::optional<uint32_t>()> notification_state;  // none: the query failed
    std::function<std::optional<uint32_t>()> driver_count;        // loaded drivers; none: the listing failed
    std::function<std::optional<RgbaImage>()> default_icon;       // the application's window icon
    // The tray: the tooltip and, when given, the icon. Answers false when the tray icon is missing.
    std::function<bool(std::string_view tooltip, const RgbaImage* icon)> set_tray;
    std::function<void(std::string_view title, std::string_view body)> notify;
    std::function<void(std::string_view event, std::string payload)> emit;
};

// The notification state in which Windows shows notifications.
inline constexpr uint32_t kNotificationsAccepted = 5;

}  // namespace zt::live
