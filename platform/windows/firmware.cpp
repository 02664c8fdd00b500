#include "platform/firmware.h"

#include "platform/windows/win_util.h"

namespace zt::fw {

uint32_t system_table(uint32_t provider, std::span<std::byte> buffer) {
    return ::GetSystemFirmwareTable(provider, 0, buffer.empty() ? nullptr : buffer.data(),
                                    static_cast<DWORD>(buffer.size()));
}

}  // namespace zt::fw
