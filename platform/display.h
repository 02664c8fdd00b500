// Displays: the display configuration (active paths and modes as the system's byte layouts, the
// per-target device information) and the display settings (devices and their modes).
//
// The simulated machine keeps its monitors in machine.json:
//   "displays": [{"deviceName": "\\\\.\\DISPLAY1", "friendlyName": "AOC 24G2W1G4",
//                 "adapterLuid": [high, low], "sourceId": 0, "targetId": 4352,
//                 "active": true, "attached": true,
//                 "current": {"width": 1920, "height": 1080, "bitsPerPel": 32, "hz": 60,
//                             "vsync": [60000, 1000]},
//                 "targetRefresh": [60000, 1000],
//                 "modes": [{"width": 1920, "height": 1080, "bitsPerPel": 32, "hz": 144,
//                            "interlaced": false}],
//                 "advancedColor": {"supported": true, "enabled": false, "bitsPerChannel": 8}}]
// An active display is one path of the configuration (with a source and a target mode); an
// attached one is a desktop device of the settings enumeration. Without "advancedColor" that
// request fails; "friendlyName" may be missing (an empty name). "vsync" defaults to [hz, 1]. The
// calls can be failed with an injected code:
//   display.buffer_sizes   GetDisplayConfigBufferSizes
//   display.query_config   QueryDisplayConfig
//   display.device_info    DisplayConfigGetDeviceInfo   matched against "<type> <target id>"
//   display.enum_devices   EnumDisplayDevicesW          matched against the device number
//   display.enum_settings  EnumDisplaySettingsW         matched against "<device name> <mode>"
//   display.change_test    ChangeDisplaySettingsExW with CDS_TEST            matched against the
//   display.change         ChangeDisplaySettingsExW with CDS_UPDATEREGISTRY  device name
// (the change calls answer the injected code as their result: 4294967294 is DISP_CHANGE_BADMODE).
// A mode's "displayFlags" gives its DEVMODE display flags (DM_INTERLACED when "interlaced"). A
// change made for good becomes the display's "current" mode in machine.json, so it outlives the
// program, as the user's profile keeps it on Windows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace zt::display {

// DISPLAYCONFIG_PATH_INFO (72 bytes): source info, target info, flags.
namespace path_info {
inline constexpr size_t source_adapter_low = 0;   // u32 (LUID LowPart)
inline constexpr size_t source_adapter_high = 4;  // i32
inline constexpr size_t source_id = 8;
inline constexpr size_t source_mode_index = 12;
inline constexpr size_t source_status = 16;
inline constexpr size_t target_adapter_low = 20;
inline constexpr size_t target_adapter_high = 24;
inline constexpr size_t target_id = 28;
inline constexpr size_t target_mode_index = 32;    // u32, 0xFFFFFFFF when invalid
inline constexpr size_t output_technology = 36;
inline constexpr size_t rotation = 40;
inline constexpr size_t scaling = 44;
inline constexpr size_t refresh_numerator = 48;    // u32
inline constexpr size_t refresh_denominator = 52;  // u32
inline constexpr size_t scan_line_ordering = 56;
inline constexpr size_t target_available = 60;
inline constexpr size_t target_status = 64;
inline constexpr size_t flags = 68;
inline constexpr size_t size = 72;
}  // namespace path_info

// DISPLAYCONFIG_MODE_INFO (64 bytes): a header, then a source or a target mode.
namespace mode_info {
inline constexpr size_t info_type = 0;  // u32: 1 source, 2 target
inline constexpr size_t id = 4;
inline constexpr size_t adapter_low = 8;
inline constexpr size_t adapter_high = 12;
// Target mode (DISPLAYCONFIG_VIDEO_SIGNAL_INFO).
inline constexpr size_t pixel_rate = 16;        // u64
inline constexpr size_t hsync_numerator = 24;
inline constexpr size_t hsync_denominator = 28;
inline constexpr size_t vsync_numerator = 32;   // u32
inline constexpr size_t vsync_denominator = 36;  // u32
inline constexpr size_t active_width = 40;      // u32
inline constexpr size_t active_height = 44;     // u32
inline constexpr size_t total_width = 48;
inline constexpr size_t total_height = 52;
inline constexpr size_t video_standard = 56;
inline constexpr size_t target_scan_line_ordering = 60;
// Source mode.
inline constexpr size_t source_width = 16;
inline constexpr size_t source_height = 20;
inline constexpr size_t source_pixel_format = 24;
inline constexpr size_t source_x = 28;
inline constexpr size_t source_y = 32;
inline constexpr size_t size = 64;
inline constexpr uint32_t type_source = 1;
inline constexpr uint32_t type_target = 2;
}  // namespace mode_info

inline constexpr uint32_t kInvalidModeIndex = 0xFFFFFFFF;

// DISPLAYCONFIG_DEVICE_INFO_HEADER and the two requests that follow it.
namespace device_info {
inline constexpr size_t type = 0;  // u32
inline constexpr size_t size = 4;  // u32, bytes of the whole request
inline constexpr size_t adapter_low = 8;
inline constexpr size_t adapter_high = 12;
inline constexpr size_t id = 16;
inline constexpr size_t header_size = 20;
// DISPLAYCONFIG_TARGET_DEVICE_NAME.
inline constexpr uint32_t type_target_name = 2;
inline constexpr size_t target_name_size = 420;
inline constexpr size_t friendly_name = 36;  // 64 UTF-16 units
inline constexpr size_t friendly_name_units = 64;
inline constexpr size_t device_path = 164;   // 128 UTF-16 units
// DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO.
inline constexpr uint32_t type_advanced_color = 9;
inline constexpr size_t advanced_color_size = 32;
inline constexpr size_t color_value = 20;     // u32: bit 0 supported, bit 1 enabled
inline constexpr size_t color_encoding = 24;
inline constexpr size_t bits_per_color_channel = 28;  // u32
}  // namespace device_info

struct BufferSizes {
    uint32_t paths = 0;
    uint32_t modes = 0;
};

// GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS). The error is the call's own code.
OsResult<BufferSizes> config_buffer_sizes();
// QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS) into arrays of path_count × 72 and mode_count × 64
// bytes; the counts become the numbers of entries written.
Result<void, OsError> query_config(std::span<std::byte> paths, uint32_t& path_count, std::span<std::byte> modes,
                                   uint32_t& mode_count);
// DisplayConfigGetDeviceInfo on a request that begins with its header (type, size, adapter, id).
Result<void, OsError> device_info_request(std::span<std::byte> request);

// DISPLAY_DEVICEW, the members read here.
struct DisplayDevice {
    std::u16string name;  // DeviceName, 32 units as returned
    uint32_t state_flags = 0;
};
inline constexpr uint32_t kAttachedToDesktop = 0x1;

// DEVMODEW, the members read here.
struct Mode {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bits_per_pel = 0;
    uint32_t frequency = 0;
    uint32_t display_flags = 0;
};
inline constexpr uint32_t kInterlaced = 0x2;       // DM_INTERLACED
inline constexpr uint32_t kCurrentSettings = 0xFFFFFFFF;  // ENUM_CURRENT_SETTINGS

// DISP_CHANGE_* results.
inline constexpr int32_t kChangeSuccessful = 0;
inline constexpr int32_t kChangeBadMode = -2;

// EnumDisplayDevicesW(NULL, number): none when the call fails.
std::optional<DisplayDevice> enum_device(uint32_t number);
// EnumDisplaySettingsW(device, mode): none when the call fails.
std::optional<Mode> enum_settings(std::u16string_view device_name, uint32_t mode);
// ChangeDisplaySettingsExW(device, the mode that EnumDisplaySettingsW numbers `mode`, with
// DM_POSITION, DM_DISPLAYORIENTATION and DM_DISPLAYFIXEDOUTPUT cleared in its field mask and
// DM_DISPLAYFREQUENCY set, no window, CDS_TEST when test_only, else CDS_UPDATEREGISTRY): the
// call's result; kChangeBadMode when that mode can no longer be read.
int32_t change_settings(std::u16string_view device_name, uint32_t mode, bool test_only);

}  // namespace zt::display
