// The temporary folders a plan may clean: the check of one folder and the forbidden fragments,
// for the plan builder and the cleaning actions (defined in plan.cpp).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "agent/optimizer/core/opt_error.h"
#include "common/result.h"

namespace zt::opt {

// Checks a temporary folder that may be cleaned: absolute, existing, not a forbidden folder
// (prefetch "L-05"; browsers, OBS, packages, this program "L-17"), not in the Windows folder,
// and inside %LOCALAPPDATA% or the temporary folder. Answers the canonical path without the
// verbatim prefix.
Result<std::string, OptError> cleanup_dir_check(std::string_view path);
// The rule code ("L-05" or "L-17") of a forbidden folder fragment that `lowered` (a path
// lower-cased with the full Unicode mapping) contains; none when it contains none. The check
// above tests only the folder asked for: a walk below an allowed folder (say %LOCALAPPDATA%
// itself) must skip the entries this refuses.
std::optional<std::string_view> cleanup_forbidden_code(std::string_view lowered);

}  // namespace zt::opt
