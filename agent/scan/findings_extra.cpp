/*
 * Gathers the findings that need their own look at displays, graphics drivers and game drives; the
 * order of the calls is the order of the result.
 */
#include "agent/scan/findings_extra.h"

#include "agent/scan/displays.h"
#include "agent/scan/game_library.h"
#include "agent/scan/gpu.h"

namespace zt::scan {

std::vector<Finding> setup_findings_extra(const std::vector<GpuAdapter>& adapters, int64_t today) {
    std::vector<Finding> out;
    if (auto f = display_below_max_finding(display_refresh_list())) out.push_back(std::move(*f));
    for (const auto& a : adapters)
        if (auto f = gpu_driver_finding(a, today)) out.push_back(std::move(*f));
    // Both disk rules use the same groups, so the folders are probed once.
    const auto groups = group_by_drive(existing_game_folders(game_folder_candidates()));
    if (auto f = disk_game_hdd_finding(groups)) out.push_back(std::move(*f));
    if (auto f = disk_full_finding(groups)) out.push_back(std::move(*f));
    return out;
}

}  // namespace zt::scan
