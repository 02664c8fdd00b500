// Telling games from the processes around them: the "*" pattern match of the watch-only list
// and of the fixed non-game list, and the declared-game test of the monitor's names check.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/processes/scanner.h"

namespace zt::live {

// "*" matches any run of bytes (none included); every other byte must equal the name's after
// ASCII lower-casing of both. Linear in the pattern and the name together times the stars, and
// never recursive.
bool glob_match(std::string_view pattern, std::string_view name);

// The program's own image (same name, ASCII case ignored) and the shell, browser, streaming,
// overlay and chat processes: never a game. An empty name is not excluded.
bool is_not_game_process(std::string_view name, std::string_view own_name);

// A running game found by its name.
struct NameMatch {
    uint32_t pid = 0;
    bool declared = false;  // equal to a declared name (else it matched a watch-only pattern)
};

// The first process of the table whose image name equals a declared name (ASCII case ignored),
// else the first that matches a watch-only pattern.
std::optional<NameMatch> find_named_game(const processes::ProcessScanner::Table& table,
                                         std::span<const std::string> declared,
                                         std::span<const std::string> watch_only);

}  // namespace zt::live
