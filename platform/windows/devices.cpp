#include <windows.h>
#include <initguid.h>
#include <cfgmgr32.h>
#include <devpkey.h>
#include <pciprop.h>
#include <setupapi.h>

#include "platform/devices.h"
#include "platform/windows/win_util.h"

namespace zt::dev {

static_assert(DEVPROP_TYPE_UINT32 == prop_type::uint32);
static_assert(DEVPROP_TYPE_FILETIME == prop_type::filetime);
static_assert(DEVPROP_TYPE_STRING == prop_type::string);
static_assert(DEVPROP_TYPE_STRING_LIST == prop_type::string_list);

namespace {

// The display adapter class {4D36E968-E325-11CE-BFC1-08002BE10318}.
constexpr GUID kDisplayClass = {0x4d36e968, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

const DEVPROPKEY& key_of(Prop p) {
    switch (p) {
        case Prop::HardwareIds: return DEVPKEY_Device_HardwareIds;
        case Prop::DriverVersion: return DEVPKEY_Device_DriverVersion;
        case Prop::DriverProvider: return DEVPKEY_Device_DriverProvider;
        case Prop::DriverDate: return DEVPKEY_Device_DriverDate;
        case Prop::CurrentLinkSpeed: return DEVPKEY_PciDevice_CurrentLinkSpeed;
        case Prop::CurrentLinkWidth: return DEVPKEY_PciDevice_CurrentLinkWidth;
        case Prop::MaxLinkSpeed: return DEVPKEY_PciDevice_MaxLinkSpeed;
        case Prop::MaxLinkWidth: return DEVPKEY_PciDevice_MaxLinkWidth;
    }
    return DEVPKEY_Device_HardwareIds;
}

OsError cr_error(CONFIGRET cr) {
    switch (cr) {
        case CR_ACCESS_DENIED: return os_error(ERROR_ACCESS_DENIED);
        case CR_OUT_OF_MEMORY: return os_error(ERROR_NOT_ENOUGH_MEMORY);
        case CR_BUFFER_SMALL: return os_error(ERROR_INSUFFICIENT_BUFFER);
        default: return os_error(ERROR_NOT_FOUND);
    }
}

}  // namespace

struct DisplayDevices::Impl {
    HDEVINFO set = INVALID_HANDLE_VALUE;
    ~Impl() {
        if (set != INVALID_HANDLE_VALUE) ::SetupDiDestroyDeviceInfoList(set);
    }
    bool info(size_t index, SP_DEVINFO_DATA& data) {
        data = {};
        data.cbSize = sizeof data;
        return index <= MAXDWORD && ::SetupDiEnumDeviceInfo(set, static_cast<DWORD>(index), &data);
    }
};

DisplayDevices::DisplayDevices(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DisplayDevices::DisplayDevices(DisplayDevices&&) noexcept = default;
DisplayDevices& DisplayDevices::operator=(DisplayDevices&&) noexcept = default;
DisplayDevices::~DisplayDevices() = default;

OsResult<DisplayDevices> DisplayDevices::open() {
    auto impl = std::make_unique<Impl>();
    impl->set = ::SetupDiGetClassDevsW(&kDisplayClass, nullptr, nullptr, DIGCF_PRESENT);
    if (impl->set == INVALID_HANDLE_VALUE) return err(win::last_error());
    return DisplayDevices(std::move(impl));
}

std::optional<DevInst> DisplayDevices::device(size_t index) {
    SP_DEVINFO_DATA data;
    if (!impl_->info(index, data)) return std::nullopt;
    return static_cast<DevInst>(data.DevInst);
}

OsResult<PropValue> DisplayDevices::property(size_t index, Prop p) {
    SP_DEVINFO_DATA data;
    if (!impl_->info(index, data)) return err(win::last_error());
    DEVPROPTYPE type = 0;
    DWORD need = 0;
    if (!::SetupDiGetDevicePropertyW(impl_->set, &data, &key_of(p), &type, nullptr, 0, &need, 0) &&
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return err(win::last_error());
    PropValue v;
    v.data.resize(need);
    if (need > 0 && !::SetupDiGetDevicePropertyW(impl_->set, &data, &key_of(p), &type,
                                                 reinterpret_cast<PBYTE>(v.data.data()), need, &need, 0))
        return err(win::last_error());
    v.data.resize(need);
    v.type = type;
    return v;
}

std::optional<DevInst> parent(DevInst node) {
    DEVINST up = 0;
    if (::CM_Get_Parent(&up, node, 0) != CR_SUCCESS) return std::nullopt;
    return static_cast<DevInst>(up);
}

OsResult<PropValue> node_property(DevInst node, Prop p) {
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    CONFIGRET cr = ::CM_Get_DevNode_PropertyW(node, &key_of(p), &type, nullptr, &size, 0);
    if (cr != CR_BUFFER_SMALL && cr != CR_SUCCESS) return err(cr_error(cr));
    PropValue v;
    v.data.resize(size);
    if (size > 0) {
        cr = ::CM_Get_DevNode_PropertyW(node, &key_of(p), &type, reinterpret_cast<PBYTE>(v.data.data()), &size, 0);
        if (cr != CR_SUCCESS) return err(cr_error(cr));
    }
    v.data.resize(size);
    v.type = type;
    return v;
}

}  // namespace zt::dev
