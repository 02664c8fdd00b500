#include "platform/os_version.h"

#include "platform/windows/win_util.h"

extern "C" NTSYSAPI LONG NTAPI RtlGetVersion(PRTL_OSVERSIONINFOW info);

namespace zt::osver {

uint8_t product_type() {
    static_assert(sizeof(RTL_OSVERSIONINFOEXW) == 284);
    RTL_OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (::RtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&info)) != 0) return 0;
    return info.wProductType;
}

}  // namespace zt::osver
