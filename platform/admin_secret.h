// A secret of the machine that only administrators can read or write: the elevated worker's key
// for the undo records it hands out.
//   Windows: the REG_BINARY value <name> of HKLM\SOFTWARE\Zantor in the 64-bit view. The key is
//   created with, and on every use set back to, a protected DACL that grants Administrators and
//   SYSTEM full access and nobody else anything (ordinary users cannot create keys under
//   HKLM\SOFTWARE, so nobody else can have made it first).
//   Simulated: machine.json "adminSecrets" (name -> hex); a process that is not an administrator
//   is refused with code 5. Call name: secret.admin (matched against the name).
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/error.h"

namespace zt::secret {

using AdminSecret = std::array<uint8_t, 32>;

// The registry key on Windows, under HKLM.
inline constexpr std::string_view kAdminSecretKey = "SOFTWARE\\Zantor";

// The secret stored under name (a registry value name), made from the system's random generator
// on first use and on the disk before it is returned. Code 5 for a process that is not an
// administrator.
OsResult<AdminSecret> admin_secret(std::string_view name);

}  // namespace zt::secret
