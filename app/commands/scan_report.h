// The report commands' shared road: a rescan on the blocking pool that stores its report in place
// of the one stored so far, and a report's document as a command's answer.
#pragma once
#include <memory>
#include <string_view>

#include "agent/scan/report.h"
#include "app/command_call.h"
#include "app/states.h"

namespace zt::app {

inline constexpr std::string_view kScanFailed = "varredura falhou: ";

// One scan (AppState::scan, else the program's), run on the calling thread; its report replaces
// the stored one and is returned. A scan that throws stores nothing and the exception goes on.
std::shared_ptr<const scan::SetupReport> setup_rescan_here(AppState& state);

// A rescan as the end of an asynchronous command: the scan runs on the blocking pool (the task
// worker is free at once) and its report's document answers the call; a scan that fails answers
// "varredura falhou: " and the runtime's description, leaving the stored report as it was.
void setup_rescan(AsyncCall call, std::shared_ptr<AppState> state);

// The report document (compact) as an answer; the reference is released either way.
CommandResult setup_report_reply(std::shared_ptr<const scan::SetupReport> report);

}  // namespace zt::app
