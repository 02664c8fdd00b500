// The per-user data folder, %LOCALAPPDATA%\Zantor, and the move from the older folder name.
#pragma once
#include <string>
#include <string_view>

namespace zt {

// The data folder where it really lies: a profile or AppData moved to another disk and left as a
// junction or link (a common tweak) is followed, since the program's own file calls refuse a
// link on their way (real_location). Moves a folder left under the older name once. Creates
// nothing.
std::string data_dir();

// The data folder as %LOCALAPPDATA% names it, links not followed (the move from the older name
// done): where the checks before an elevated copy start from, since a link on the way is
// followed for a copy only when its target passes them (pasta_real_para_copia), and what the
// user's clean-up removes (a link there goes as itself).
std::string data_dir_named();

// Subfolder of the data folder ("logs", "state", "elev", ...), below where it really lies.
std::string data_subdir(const char* name);

// Where a folder really lies: its final path with every link or junction on its way resolved
// (fs::canonicalize, GetFinalPathNameByHandleW), in plain form ("D:\...", "\\server\share\...");
// the part not made yet kept as named below the deepest folder that exists. The folder as named
// when that cannot be read (a volume without a drive letter, a folder that cannot be opened).
std::string real_location(std::string_view folder);

}  // namespace zt
