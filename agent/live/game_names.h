// A known game's usual title from its executable path or file name, for the places that show the
// game in play to a person (the phone panel, the live frame-rate readout).
#pragma once
#include <string>
#include <string_view>

namespace zt::live {

// The title of a known game; otherwise the file name without a final ".exe" or ".EXE", letter
// case kept (empty for an empty name). Never fails.
std::string game_display_name(std::string_view path_or_name);

}  // namespace zt::live
