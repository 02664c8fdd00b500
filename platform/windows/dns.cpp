#include "platform/dns.h"

#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstddef>

#include "platform/windows/win_util.h"

// dnsapi exports it; the toolchain's windns.h does not declare it.
extern "C" BOOL WINAPI DnsFlushResolverCache();

namespace zt::dns {

static_assert(sizeof(FIXED_INFO) == kFixedInfoSize);
static_assert(offsetof(FIXED_INFO, DnsServerList) == kFixedInfoDnsServerList);
static_assert(sizeof(IP_ADDR_STRING) == kIpAddrStringSize);
static_assert(offsetof(IP_ADDR_STRING, Next) == kIpAddrStringNext);
static_assert(offsetof(IP_ADDR_STRING, IpAddress) == kIpAddrStringAddress);
static_assert(sizeof(IP_ADDRESS_STRING) == kIpAddrStringAddressLength);

bool flush_cache() { return ::DnsFlushResolverCache() != FALSE; }

uint32_t network_params_size() {
    ULONG size = 0;
    const DWORD rc = ::GetNetworkParams(nullptr, &size);
    return rc == ERROR_BUFFER_OVERFLOW ? static_cast<uint32_t>(size) : 0;
}

OsResult<void> network_params_read(uint8_t* buf, uint32_t size) {
    ULONG n = size;
    const DWORD rc = ::GetNetworkParams(reinterpret_cast<FIXED_INFO*>(buf), &n);
    if (rc != NO_ERROR) return err(win::error_of(rc));
    return {};
}

}  // namespace zt::dns
