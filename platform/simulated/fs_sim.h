// File attributes of the simulated machine that its host folders cannot hold.
#pragma once
#include <cstdint>
#include <string_view>

namespace zt::sim {

// Extra attribute bits (system, hidden, read-only) of the object at a Windows path, kept in
// machine.json "fileAttributes" by path (compared ignoring case); they stay with the path, not
// with the file. 0 removes the entry.
void set_file_attributes(std::string_view win_path, uint32_t bits);

}  // namespace zt::sim
