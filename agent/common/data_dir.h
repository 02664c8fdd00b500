// The per-user data folder, %LOCALAPPDATA%\Zantor, and the move from the older folder name.
#pragma once
#include <string>

namespace zt {

// Resolves the data folder; moves a folder left under the older name once. Creates nothing.
std::string data_dir();

// Subfolder of the data folder ("logs", "state", "elev", ...).
std::string data_subdir(const char* name);

}  // namespace zt
