#include <windows.h>

#include <cstddef>
#include <cstring>

#include "platform/display.h"
#include "platform/windows/win_util.h"

namespace zt::display {

namespace pi = path_info;
namespace mi = mode_info;
namespace di = device_info;

static_assert(sizeof(DISPLAYCONFIG_PATH_INFO) == pi::size);
static_assert(offsetof(DISPLAYCONFIG_PATH_INFO, sourceInfo) + offsetof(DISPLAYCONFIG_PATH_SOURCE_INFO, id) ==
              pi::source_id);
static_assert(offsetof(DISPLAYCONFIG_PATH_INFO, targetInfo) + offsetof(DISPLAYCONFIG_PATH_TARGET_INFO, adapterId) ==
              pi::target_adapter_low);
static_assert(offsetof(DISPLAYCONFIG_PATH_INFO, targetInfo) + offsetof(DISPLAYCONFIG_PATH_TARGET_INFO, id) ==
              pi::target_id);
static_assert(offsetof(DISPLAYCONFIG_PATH_INFO, targetInfo) +
                  offsetof(DISPLAYCONFIG_PATH_TARGET_INFO, modeInfoIdx) ==
              pi::target_mode_index);
static_assert(offsetof(DISPLAYCONFIG_PATH_INFO, targetInfo) +
                  offsetof(DISPLAYCONFIG_PATH_TARGET_INFO, refreshRate) ==
              pi::refresh_numerator);
static_assert(offsetof(DISPLAYCONFIG_PATH_INFO, targetInfo) +
                  offsetof(DISPLAYCONFIG_PATH_TARGET_INFO, targetAvailable) ==
              pi::target_available);
static_assert(offsetof(DISPLAYCONFIG_PATH_INFO, flags) == pi::flags);
static_assert(sizeof(DISPLAYCONFIG_MODE_INFO) == mi::size);
static_assert(offsetof(DISPLAYCONFIG_MODE_INFO, infoType) == mi::info_type);
static_assert(offsetof(DISPLAYCONFIG_MODE_INFO, adapterId) == mi::adapter_low);
static_assert(offsetof(DISPLAYCONFIG_MODE_INFO, targetMode) +
                  offsetof(DISPLAYCONFIG_VIDEO_SIGNAL_INFO, vSyncFreq) ==
              mi::vsync_numerator);
static_assert(offsetof(DISPLAYCONFIG_MODE_INFO, targetMode) +
                  offsetof(DISPLAYCONFIG_VIDEO_SIGNAL_INFO, activeSize) ==
              mi::active_width);
static_assert(offsetof(DISPLAYCONFIG_MODE_INFO, sourceMode) + offsetof(DISPLAYCONFIG_SOURCE_MODE, width) ==
              mi::source_width);
static_assert(DISPLAYCONFIG_MODE_INFO_TYPE_TARGET == mi::type_target);
static_assert(DISPLAYCONFIG_PATH_MODE_IDX_INVALID == kInvalidModeIndex);
static_assert(sizeof(DISPLAYCONFIG_DEVICE_INFO_HEADER) == di::header_size);
static_assert(sizeof(DISPLAYCONFIG_TARGET_DEVICE_NAME) == di::target_name_size);
static_assert(offsetof(DISPLAYCONFIG_TARGET_DEVICE_NAME, monitorFriendlyDeviceName) == di::friendly_name);
static_assert(offsetof(DISPLAYCONFIG_TARGET_DEVICE_NAME, monitorDevicePath) == di::device_path);
static_assert(DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME == di::type_target_name);
static_assert(DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO == di::type_advanced_color);
static_assert(sizeof(DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO) == di::advanced_color_size);
static_assert(offsetof(DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO, colorEncoding) == di::color_encoding);
static_assert(offsetof(DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO, bitsPerColorChannel) == di::bits_per_color_channel);
static_assert(DM_INTERLACED == kInterlaced);
static_assert(ENUM_CURRENT_SETTINGS == kCurrentSettings);
static_assert(DISPLAY_DEVICE_ATTACHED_TO_DESKTOP == kAttachedToDesktop);

OsResult<BufferSizes> config_buffer_sizes() {
    UINT32 paths = 0, modes = 0;
    const LONG rc = ::GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &paths, &modes);
    if (rc != ERROR_SUCCESS) return err(win::error_of(static_cast<DWORD>(rc)));
    return BufferSizes{paths, modes};
}

Result<void, OsError> query_config(std::span<std::byte> paths, uint32_t& path_count, std::span<std::byte> modes,
                                   uint32_t& mode_count) {
    if (paths.size() < size_t{path_count} * pi::size || modes.size() < size_t{mode_count} * mi::size)
        return err(win::error_of(ERROR_INVALID_PARAMETER));
    UINT32 np = path_count, nm = mode_count;
    const LONG rc = ::QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &np,
                                         reinterpret_cast<DISPLAYCONFIG_PATH_INFO*>(paths.data()), &nm,
                                         reinterpret_cast<DISPLAYCONFIG_MODE_INFO*>(modes.data()), nullptr);
    if (rc != ERROR_SUCCESS) return err(win::error_of(static_cast<DWORD>(rc)));
    path_count = np;
    mode_count = nm;
    return {};
}

Result<void, OsError> device_info_request(std::span<std::byte> request) {
    if (request.size() < di::header_size) return err(win::error_of(ERROR_INVALID_PARAMETER));
    uint32_t size = 0;
    std::memcpy(&size, request.data() + di::size, 4);
    if (size > request.size()) return err(win::error_of(ERROR_INVALID_PARAMETER));
    const LONG rc =
        ::DisplayConfigGetDeviceInfo(reinterpret_cast<DISPLAYCONFIG_DEVICE_INFO_HEADER*>(request.data()));
    if (rc != ERROR_SUCCESS) return err(win::error_of(static_cast<DWORD>(rc)));
    return {};
}

std::optional<DisplayDevice> enum_device(uint32_t number) {
    DISPLAY_DEVICEW dd{};
    dd.cb = sizeof dd;
    if (!::EnumDisplayDevicesW(nullptr, number, &dd, 0)) return std::nullopt;
    DisplayDevice out;
    out.name.assign(reinterpret_cast<const char16_t*>(dd.DeviceName), 32);
    out.state_flags = dd.StateFlags;
    return out;
}

std::optional<Mode> enum_settings(std::u16string_view device_name, uint32_t mode) {
    std::wstring name(device_name.begin(), device_name.end());
    if (const auto nul = name.find(L'\0'); nul != std::wstring::npos) name.resize(nul);
    DEVMODEW dm{};
    dm.dmSize = sizeof dm;
    if (!::EnumDisplaySettingsW(name.c_str(), mode, &dm)) return std::nullopt;
    Mode out;
    out.width = dm.dmPelsWidth;
    out.height = dm.dmPelsHeight;
    out.bits_per_pel = dm.dmBitsPerPel;
    out.frequency = dm.dmDisplayFrequency;
    out.display_flags = dm.dmDisplayFlags;
    return out;
}

int32_t change_settings(std::u16string_view device_name, uint32_t mode, bool test_only) {
    static_assert(DISP_CHANGE_SUCCESSFUL == kChangeSuccessful && DISP_CHANGE_BADMODE == kChangeBadMode);
    std::wstring name(device_name.begin(), device_name.end());
    if (const auto nul = name.find(L'\0'); nul != std::wstring::npos) name.resize(nul);
    DEVMODEW dm{};
    dm.dmSize = sizeof dm;
    if (!::EnumDisplaySettingsW(name.c_str(), mode, &dm)) return kChangeBadMode;
    dm.dmFields &= ~static_cast<DWORD>(DM_POSITION | DM_DISPLAYORIENTATION | DM_DISPLAYFIXEDOUTPUT);
    dm.dmFields |= DM_DISPLAYFREQUENCY;
    return static_cast<int32_t>(
        ::ChangeDisplaySettingsExW(name.c_str(), &dm, nullptr, test_only ? CDS_TEST : CDS_UPDATEREGISTRY, nullptr));
}

}  // namespace zt::display
