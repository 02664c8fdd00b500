// Standard Windows folders from the system's known-folder calls (SHGetKnownFolderPath), never
// from environment variables that a user or another program may have set.
//
// The simulated machine reads machine.json "knownFolders": {"windows": ..., "programFiles": ...}
// (missing: C:\Windows and C:\Program Files). Failure injection: "shell.known_folder" (matched
// against "windows" or "programFiles").
#pragma once
#include <string>

#include "platform/error.h"

namespace zt::folders {

// FOLDERID_Windows, without a trailing separator.
OsResult<std::string> windows();
// FOLDERID_ProgramFiles (the 64-bit folder), without a trailing separator.
OsResult<std::string> program_files();

}  // namespace zt::folders
