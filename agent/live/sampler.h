// The live sampler's thread ("pravik-sampler"), started by the start-up scan's thread once its
// first report exists; it ends when the monitor block's stop flag is set. The sampling itself
// (snapshots, alerts, tray state) comes with the live monitor.
#pragma once
#include <memory>
#include <string_view>

#include "agent/live/monitor_shared.h"
#include "agent/setup/scan_thread.h"

namespace zt::live {

inline constexpr std::string_view kSamplerThreadName = "pravik-sampler";

void sampler_thread_main(std::shared_ptr<MonitorShared> monitor, setup::SamplerStart start);

}  // namespace zt::live
