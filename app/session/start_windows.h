// Start with Windows: one value "Zantor" in the current user's Run key whose data is the
// program's own path in double quotes followed by " --bandeja". Explorer starts it unless its
// StartupApproved value (Task Manager's start-up list, the start-up card) says off.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zt::app {

inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValue = "Zantor";

// "\"<executable>\" --bandeja"; "não achei o executável: ..." when the path is unknown.
Result<std::string> inicio_windows_comando();
// The command line start with Windows stores for an executable.
std::string inicio_windows_comando_de(std::string_view exe);
// Whether stored Run data is exactly the command line of `exe` (ASCII case ignored, same
// length): what reads as on for that executable.
bool inicio_windows_nomeia(std::string_view stored, std::string_view exe);
// The file a Run value starts: the text between its leading double quotes, or up to its first
// space; none when there is none.
std::optional<std::string> inicio_windows_executavel(std::string_view stored);
// Whether the stored value is this executable's command line (ASCII case ignored) and
// StartupApproved does not switch it off.
bool inicio_windows_ler();
// Writes (ligar, clearing a StartupApproved "off") or deletes the value; a value already absent
// is no failure.
Status inicio_windows_gravar(bool ligar);

// The user's Run value "Zantor" as stored (REG_SZ, up to its terminating null); none when absent,
// empty or of another type.
std::optional<std::string> inicio_windows_valor();
// When the Run value starts another file named Zantor.exe, or a second download of it as a browser
// names it ("Zantor (1).exe"): a copy once opened from Downloads, say,
// points it at this executable with this program's command line; a value that starts this very
// file, or anything else, is left alone, and so is its StartupApproved state (the user's choice
// is kept under the same name). True when the value was changed.
Result<bool> inicio_windows_apontar_para_esta();
// Removes the Run value and its StartupApproved value when the Run value is the command line of
// `exe` (as inicio_windows_nomeia reads it); anything else is left alone. True when removed.
Result<bool> inicio_windows_remover_se_de(std::string_view exe);

}  // namespace zt::app
