#include "agent/obs/obs_thread.h"

namespace zt::obs {

void obs_thread_main(std::shared_ptr<ObsLink> link) {
    std::unique_lock l(link->wake_m);
    link->wake_cv.wait(l, [&] { return link->stop.load(); });
}

}  // namespace zt::obs
