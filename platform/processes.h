// Processes: facts about this process. Later areas add per-process queries and changes.
#pragma once
#include <cstdint>
#include <string>

namespace zt::proc {

uint32_t current_pid();
// Full Windows path of this program's executable.
std::string current_exe_path();
// Whether this process runs with administrator rights.
bool is_admin();

}  // namespace zt::proc
