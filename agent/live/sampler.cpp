#include "agent/live/sampler.h"

namespace zt::live {

void sampler_thread_main(std::shared_ptr<MonitorShared> monitor, setup::SamplerStart /*start*/) {
    std::unique_lock l(monitor->wake_m);
    monitor->wake_cv.wait(l, [&] { return monitor->stop.load(); });
}

}  // namespace zt::live
