#include "platform/drivers.h"

// windows.h first: psapi.h relies on its types.
#include "platform/windows/win_util.h"

#include <psapi.h>

namespace zt::drivers {

static_assert(sizeof(LPVOID) == sizeof(uint64_t));

OsResult<uint32_t> enum_device_drivers(std::span<uint64_t> out) {
    DWORD needed = 0;
    if (!::EnumDeviceDrivers(reinterpret_cast<LPVOID*>(out.data()), static_cast<DWORD>(out.size_bytes()), &needed))
        return err(win::last_error());
    return static_cast<uint32_t>(needed);
}

uint32_t device_driver_base_name(uint64_t base, std::span<char16_t> buf) {
    return ::GetDeviceDriverBaseNameW(reinterpret_cast<LPVOID>(base), reinterpret_cast<LPWSTR>(buf.data()),
                                      static_cast<DWORD>(buf.size()));
}

}  // namespace zt::drivers
