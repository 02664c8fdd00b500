#include "agent/setup/windows_steps.h"

#include "agent/setup/cim.h"
#include "agent/setup/disks.h"
#include "agent/setup/windows_settings.h"

namespace zt::setup {

void add_windows_steps(ScanSteps& steps) {
    auto workstation = std::make_shared<bool>(true);
    steps.windows_probe = [workstation](ScanRun& run) {
        auto read = windows_facts_read(run.report.notes);
        run.report.facts.os = std::move(read.os);
        run.report.facts.windows = std::move(read.windows);
        *workstation = read.workstation;
    };
    steps.cim = [](ScanRun& run) {
        const bool query_disks = disks_need_cim(run.report.facts.disks);
        cim_merge(run.report, cim_run(query_disks), query_disks);
    };
    steps.windows_section = [workstation](ScanRun& run) {
        const auto& f = run.report.facts;
        return windows_section(f.os, f.windows, f.cpu, run.report.findings);
    };
}

}  // namespace zt::setup
