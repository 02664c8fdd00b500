// The built-in list of popular games' executable names, shared by the automatic mode, the memory
// commands and the measurement's candidate list.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zt::app {

// The 48 names, in their fixed order; a fresh list on each call.
std::vector<std::string> jogos_conhecidos();

// Whether an executable file name is one of the list: the whole name, ASCII letters compared
// without regard to case, every other byte equal.
bool is_known_game(std::string_view exe_name);

}  // namespace zt::app
