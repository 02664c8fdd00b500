// The watch-only list: executable-name patterns of games that the program only watches
// ("watch_only.json" in the data folder's "state", a JSON array of texts).
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace zt::live {

inline constexpr size_t kWatchOnlyMax = 64;

using WatchOnlyList = std::vector<std::string>;

std::string watch_only_file();

// The pattern a text gives, or why it cannot be one, in the user's words: trimmed of Unicode
// white space; 1 to 128 bytes; not starting with '*'; no folder, drive or special character
// ("/:<>?\| and control characters); not only '*' and '.'; ".exe" appended to a bare name.
// Every command that adds a pattern goes through it.
Result<std::string, std::string> watch_only_validate(std::string_view text);

// The text without Unicode white space at either end (what the remove command compares).
std::string_view watch_only_trim(std::string_view text);


// The list of a file's bytes: valid patterns in file order, without repeats that differ only in
// ASCII case, at most 64; elements that are not texts or not valid patterns are skipped.
// Anything that is not an array gives an empty list.
WatchOnlyList watch_only_parse(std::string_view bytes);

// Reads the file; empty when it is missing, unreadable or larger than 64 KiB (then only its
// first 64 KiB and one byte are read).
WatchOnlyList watch_only_load();


// Writes the list whole (temporary file and move); the reason when it could not: "criar {folder}:
// {system text}" or "gravar lista: {system text}".
Result<void, std::string> watch_only_save(const WatchOnlyList& list);

}  // namespace zt::live
