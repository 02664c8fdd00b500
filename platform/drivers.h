// The loaded kernel drivers: their image base addresses (EnumDeviceDrivers) and file base names
// (GetDeviceDriverBaseNameW).
//
// The simulated machine lists them in machine.json:
//   "drivers": [{"base": "fffff80512300000", "name": "nvlddmkm.sys"}, ...]
// ("base" a hex text or a number). Call names: "drivers.enum" (the list fails) and "drivers.name"
// (matched against the base in lowercase hex: that name fails).
#pragma once
#include <cstdint>
#include <span>

#include "platform/error.h"

namespace zt::drivers {

// Fills out with as many base addresses as fit; answers the bytes the whole list needs (8 for
// each driver), or the call's error.
OsResult<uint32_t> enum_device_drivers(std::span<uint64_t> out);
// The base name of the driver at base, into buf (UTF-16 units, not terminated): the length the
// call returned (0 when it failed).
uint32_t device_driver_base_name(uint64_t base, std::span<char16_t> buf);

}  // namespace zt::drivers
