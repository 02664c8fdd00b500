#include "app/commands/scan_report.h"

#include "agent/scan/report_json.h"
#include "agent/scan/scan.h"

namespace zt::app {

std::shared_ptr<const scan::SetupReport> setup_rescan_here(AppState& state) {
    auto report = std::make_shared<const scan::SetupReport>(state.scan ? state.scan() : scan::setup_scan());
    state.report.put(report);
    return report;
}

void setup_rescan(AsyncCall call, std::shared_ptr<AppState> state) {
    call.blocking(std::string(kScanFailed),
                  [state = std::move(state)] { return setup_report_reply(setup_rescan_here(*state)); });
}

CommandResult setup_report_reply(std::shared_ptr<const scan::SetupReport> report) {
    if (!report) return host::Reply::null();
    std::string text;
    scan::setup_report_json(*report, text);
    report.reset();
    return host::Reply::raw(std::move(text));
}

}  // namespace zt::app
