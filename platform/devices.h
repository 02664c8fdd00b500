// The device tree: the present display adapters (SetupAPI) and, through the configuration
// manager, any device node's parent and properties. A property comes back as the system hands
// it: its property type and its raw bytes (strings in UTF-16LE, numbers little-endian).
//
// The simulated machine keeps the tree in machine.json:
//   "devices": [{"devInst": 2, "parent": 1, "class": "Display", "present": true,
//                "instanceId": "PCI\\VEN_10DE&DEV_2484&...\\4&...",
//                "props": {"hardwareIds": ["PCI\\VEN_10DE&DEV_2484&SUBSYS_...", ...],
//                          "driverVersion": "31.0.15.5222", "driverProvider": "NVIDIA",
//                          "driverDate": "2024-03-18",
//                          "currentLinkSpeed": 4, "currentLinkWidth": 16,
//                          "maxLinkSpeed": 4, "maxLinkWidth": 16}}]
// The display list holds the devices of class "Display" that are present, in file order. A
// property may instead be given as {"type": <DEVPROPTYPE>, "hex": "..."} for exact bytes; a
// missing one fails with ERROR_NOT_FOUND. Each call can be failed with an injected code:
//   dev.display_list   SetupDiGetClassDevsW(display class, present)   (Windows error code)
//   dev.property       SetupDiGetDevicePropertyW / CM_Get_DevNode_PropertyW
//                      matched against "<instanceId> <property name>" (a Windows error code)
//   dev.parent         CM_Get_Parent   matched against the child's instance id
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace zt::dev {

using DevInst = uint32_t;

enum class Prop {
    HardwareIds,       // DEVPKEY_Device_HardwareIds
    DriverVersion,     // DEVPKEY_Device_DriverVersion
    DriverProvider,    // DEVPKEY_Device_DriverProvider
    DriverDate,        // DEVPKEY_Device_DriverDate
    CurrentLinkSpeed,  // DEVPKEY_PciDevice_CurrentLinkSpeed
    CurrentLinkWidth,  // DEVPKEY_PciDevice_CurrentLinkWidth
    MaxLinkSpeed,      // DEVPKEY_PciDevice_MaxLinkSpeed
    MaxLinkWidth,      // DEVPKEY_PciDevice_MaxLinkWidth
};

// The property's name as machine.json and the failure injection know it ("hardwareIds").
std::string_view prop_name(Prop p);

// DEVPROPTYPE values.
namespace prop_type {
inline constexpr uint32_t uint32 = 0x07;
inline constexpr uint32_t filetime = 0x10;
inline constexpr uint32_t string = 0x12;
inline constexpr uint32_t string_list = 0x2012;
}  // namespace prop_type

struct PropValue {
    uint32_t type = 0;
    std::vector<std::byte> data;
};

// The present devices of the display adapter class; the list is freed on destruction.
class DisplayDevices {
public:
    struct Impl;
    explicit DisplayDevices(std::unique_ptr<Impl> impl);
    DisplayDevices(DisplayDevices&&) noexcept;
    DisplayDevices& operator=(DisplayDevices&&) noexcept;
    ~DisplayDevices();

    static OsResult<DisplayDevices> open();
    // The device node of the index-th device; none past the end of the list.
    std::optional<DevInst> device(size_t index);
    // A property of the index-th device, through the device list.
    OsResult<PropValue> property(size_t index, Prop p);

private:
    std::unique_ptr<Impl> impl_;
};

// The parent node; none for the root or when the call fails.
std::optional<DevInst> parent(DevInst node);
// A property of any device node.
OsResult<PropValue> node_property(DevInst node, Prop p);

}  // namespace zt::dev
