// The fixed lists of what is never touched: system and anti-cheat processes, protected
// services. Read by the profiles' validation and by the optimizer's guards alike.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace zt::guards {

// Why a process may never be touched: "processo do kernel" (pid 0 or 4), "o próprio agente"
// (this program's pid), "processo de sistema" (a system image name), "anti-cheat"; or none.
// image may be a bare file name or a path; no pid skips the pid tests. Allocates nothing.
std::optional<std::string_view> protected_process_reason(std::optional<uint32_t> pid, std::string_view image);
// Whole service key name equal (ASCII case ignored) to one of the protected services.
bool is_protected_service(std::string_view name);
// File name of image equal to an anti-cheat image, or matching "FiveM*.exe" / "RedM*.exe" (ASCII case ignored).
bool is_anticheat_image(std::string_view image);
// The part after the last '\' or '/'.
std::string_view image_file_name(std::string_view image);

}  // namespace zt::guards
