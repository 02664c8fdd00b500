// The system's DNS resolver. Simulated call names beside each function.
#pragma once

namespace zt::dns {

// Empties the DNS resolver cache (DnsFlushResolverCache); true when the system reports success.
// Simulated: dns.flush (an injected failure makes it answer false).
bool flush_cache();

}  // namespace zt::dns
