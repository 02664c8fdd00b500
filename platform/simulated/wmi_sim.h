// What the simulated WMI shows tests.
#pragma once
#include <cstddef>

namespace zt::sim {

// Process-start subscriptions open in this process.
size_t open_wmi_subscriptions();

}  // namespace zt::sim
