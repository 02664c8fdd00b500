// The system's DNS resolver and its settings. Simulated call names beside each function.
#pragma once
#include <cstdint>

#include "platform/error.h"

namespace zt::dns {

// Empties the DNS resolver cache (DnsFlushResolverCache); true when the system reports success.
// Simulated: dns.flush (an injected failure makes it answer false).
bool flush_cache();

// GetNetworkParams. The size it asks for (0 when it answers anything but "buffer overflow").
// Simulated: dns.params.
uint32_t network_params_size();
// Fills buf (size bytes) with the FIXED_INFO record and the DNS server list it points to. The
// list's entries (IP_ADDR_STRING) are linked by absolute pointers; the first lies inside the
// record. On the simulated machine: the servers of every adapter in machine.json "network"
// order, its static NameServer value when set, else its "dhcpDns".
OsResult<void> network_params_read(uint8_t* buf, uint32_t size);

// The 64-bit layout of those records.
inline constexpr uint32_t kFixedInfoSize = 600;
inline constexpr uint32_t kFixedInfoDnsServerList = 272;
inline constexpr uint32_t kIpAddrStringSize = 48;
inline constexpr uint32_t kIpAddrStringNext = 0;
inline constexpr uint32_t kIpAddrStringAddress = 8;
inline constexpr uint32_t kIpAddrStringAddressLength = 16;

}  // namespace zt::dns
