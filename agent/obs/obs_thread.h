// The OBS link's thread ("pravik-obs"): started once by the desktop start-up, ends when the link
// is told to stop. The link's own work (settings, connection, status) comes with the OBS link.
#pragma once
#include <memory>
#include <string_view>

#include "agent/obs/obs_link.h"

namespace zt::obs {

inline constexpr std::string_view kObsThreadName = "pravik-obs";

void obs_thread_main(std::shared_ptr<ObsLink> link);

}  // namespace zt::obs
