#include "platform/dns.h"

#include <windows.h>

// dnsapi exports it; the toolchain's windns.h does not declare it.
extern "C" BOOL WINAPI DnsFlushResolverCache();

namespace zt::dns {

bool flush_cache() { return ::DnsFlushResolverCache() != FALSE; }

}  // namespace zt::dns
