// File attributes of the simulated machine that its host folders cannot hold.
#pragma once
#include <cstdint>
#include <string_view>

namespace zt::sim {

// Extra attribute bits (system, hidden, read-only) of the object at a Windows path, kept in
// machine.json "fileAttributes" by path (compared ignoring case); they stay with the path, not
// with the file. 0 removes the entry.
void set_file_attributes(std::string_view win_path, uint32_t bits);

// Bytes this process has read and written through the file calls, summed over the files whose
// Windows path contains path_part (ASCII case ignored; empty: every file). For benchmarks.
struct IoBytes {
    uint64_t read = 0;
    uint64_t written = 0;
};
IoBytes io_bytes(std::string_view path_part = {});

}  // namespace zt::sim
