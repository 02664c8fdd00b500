// The plain-text diagnosis: the report as a short text to paste in a chat or a forum post. A
// header line, every section with its first rows, then the warnings and critical findings; every
// row and finding starts with a coloured dot that shows its severity.
#pragma once
#include <string>
#include <string_view>

#include "agent/scan/report.h"

namespace zt::scan {

// Rows of a section the text shows at most.
inline constexpr size_t kDiagnosisRowsPerSection = 8;

// "🟢" ok, "⚪" unknown and info, "🟡" warning, "🔴" critical.
std::string_view severity_dot(Severity s);

// The text of the report (none before the first scan has ended), with the program's version in
// its header. Labels, values and titles are copied as they are; every line ends with a line feed.
std::string diagnosis_text(const SetupReport* report, std::string_view version);

}  // namespace zt::scan
