// Set-up scan and report commands: the report, a rescan, silencing a finding, the plain-text
// diagnosis and the export document.
#include "agent/optimizer/registry/builtin_actions.h"
#include "agent/scan/diagnosis.h"
#include "agent/scan/silence.h"
#include "app/commands/commands.h"
#include "app/commands/export.h"
#include "app/commands/scan_report.h"
#include "update/update.h"
#include "platform/processes.h"

namespace zt::app::cmd {

CommandResult get_setup(host::App& /*app*/, AppState& state) { return setup_report_reply(state.report.get()); }

void rescan_setup(AsyncCall call) {
    auto state = call.state<AppState>("state");
    if (!state) return call.answer(err(state.error()));
    setup_rescan(std::move(call), std::move(state).value());
}

void silence_finding(AsyncCall call, std::string rule_id, uint32_t days) {
    auto state = call.state<AppState>("state");
    if (!state) return call.answer(err(state.error()));
    // The list's checks and its write (the old list stays whole on any failure), then the rescan
    // that applies it; a failed write runs no rescan.
    if (auto written = scan::silence_set(rule_id, days); !written) return call.answer(err(written.error()));
    setup_rescan(std::move(call), std::move(state).value());
}

CommandResult diagnostico_texto(host::App& /*app*/, AppState& state) {
    const auto report = state.report.get();
    return host::Reply::value(json::Json(scan::diagnosis_text(report.get(), update::program_version())));
}

void export_report(AsyncCall call, std::string path) {
    if (auto checked = export_path_check(path); !checked) return call.answer(err(checked.error()));
    auto found = call.state<AppState>("state");
    if (!found) return call.answer(err(found.error()));
    AppState& st = **found;

    ExportJob job;
    job.path = path;
    job.report = st.report.get();
    job.engine = st.engine;
    job.execution_mode = st.engine ? "enabled" : "readOnly";
    job.monitor = st.monitor;
    job.interval_ms = st.monitor ? st.monitor->interval_ms.load() : live::kDefaultIntervalMs;
    if (st.obs) job.obs = obs::obs_status_read(*st.obs);
    job.version = std::string(update::program_version());
    job.elevated = proc::is_admin();
    job.registered_actions = opt::action_registry().size();
    job.stop = &call.app().shutdown_token();

    call.blocking(std::string(kExportFailed), [job = std::move(job)]() mutable -> CommandResult {
        const std::string target = job.path;
        if (auto r = export_build(std::move(job)); !r) return err(r.error());
        return host::Reply::value(json::Json(target));
    });
}

}  // namespace zt::app::cmd
