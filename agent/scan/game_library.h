// Game library folders and the two volume findings built on them: games on a hard disk and
// almost full volumes.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/scan/report.h"

namespace zt::scan {

// The library paths of Steam's libraryfolders.vdf text, in file order: every line whose trimmed
// text begins with "path" in double quotes gives its value, quotes stripped and doubled
// backslashes made single. Linear in the text; nesting plays no part.
std::vector<std::string> steam_library_paths(std::string_view vdf);

struct GameFolder {
    std::string label;  // "FiveM", "Steam", "Epic Games", ...
    std::string path;
};

// The candidate folders in their fixed order (FiveM, Steam's libraries, the launchers' own folders).
std::vector<GameFolder> game_folder_candidates();
// Whether a path names a folder on a drive of this machine ("C:\..." or its verbatim form), not
// on another machine ("\\host\share") or a device.
bool is_local_drive_path(std::string_view path);
// The candidates on local drives that name existing folders, later duplicates dropped (case and
// trailing backslashes ignored) before anything is probed.
// is_dir probes one folder (fs::is_dir when empty). Linear in the number of candidates.
std::vector<GameFolder> existing_game_folders(const std::vector<GameFolder>& candidates,
                                              const std::function<bool(std::string_view)>& is_dir = {});

struct DriveGroup {
    char letter = 'C';
    std::vector<std::string> labels;
};
// "C" first (possibly without labels), then each new drive letter as it appears.
std::vector<DriveGroup> group_by_drive(const std::vector<GameFolder>& folders);

// R-DISK-GAME-HDD over the groups with labels whose volume has a seek penalty.
std::optional<Finding> disk_game_hdd_finding(const std::vector<DriveGroup>& groups);
// R-DISK-FULL over every group's volume.
std::optional<Finding> disk_full_finding(const std::vector<DriveGroup>& groups);

}  // namespace zt::scan
