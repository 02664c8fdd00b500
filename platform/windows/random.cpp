#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>
#include <winternl.h>

#include <algorithm>

namespace zt::rnd {

OsResult<void> fill(uint8_t* out, size_t n) {
    while (n > 0) {
        const ULONG part = static_cast<ULONG>(std::min<size_t>(n, 1u << 20));
        const NTSTATUS st = ::BCryptGenRandom(nullptr, out, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (st < 0) return err(os_error(static_cast<uint32_t>(::RtlNtStatusToDosError(st))));
        out += part;
        n -= part;
    }
    return {};
}

}  // namespace zt::rnd
