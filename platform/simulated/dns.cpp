#include "platform/dns.h"

#include "platform/simulated/machine.h"

namespace zt::dns {

bool flush_cache() { return !sim::injected("dns.flush"); }

}  // namespace zt::dns
