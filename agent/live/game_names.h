// A known game's usual title from its executable path or file name, for the places that show the
// game in play to a person (the phone panel, the live frame-rate readout).
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zt::live {

// The title of a known game; otherwise the file name without a final ".exe" or ".EXE", letter
// case kept (empty for an empty name). Never fails.
std::string game_display_name(std::string_view path_or_name);

// Whether the name is one of the known games (those with a title above). Allocates nothing.
bool is_titled_game(std::string_view path_or_name);

// The known games' titles by lower-case executable stem.
std::span<const std::pair<std::string_view, std::string_view>> game_titles();

}  // namespace zt::live
