// The per-user data folder, %LOCALAPPDATA%\Zantor, and the move from the older folder name.
#pragma once
#include <string>

namespace zt {

// Resolves the data folder; moves a folder left under the older name once. Creates nothing.
std::string data_dir();

// The data folder's path as data_dir names it once any move is done, computed without touching
// anything (the elevated worker never moves the user's folders).
std::string data_dir_without_migration();

// Subfolder of the data folder ("logs", "state", "elev", ...).
std::string data_subdir(const char* name);

}  // namespace zt
