#include "agent/scan/windows_steps.h"

#include <memory>

#include "agent/scan/cim.h"
#include "agent/scan/disks.h"
#include "agent/scan/windows_settings.h"

namespace zt::scan {

void add_windows_steps(ScanSteps& steps) {
    // What the probe read that the section needs besides the facts.
    auto read = std::make_shared<WindowsRead>();
    steps.windows_probe = [read](ScanRun& run) {
        *read = windows_facts_read(run.report.notes);
        run.report.facts.os = read->os;
        run.report.facts.windows = read->windows;
    };
    steps.cim = [](ScanRun& run) {
        const bool query_disks = disks_need_cim(run.report.facts.disks);
        cim_merge(run.report, cim_run(query_disks), query_disks);
    };
    steps.windows_section = [read](ScanRun& run) {
        const auto& f = run.report.facts;
        return windows_section(f.os, f.windows, f.cpu, read->memory_management, read->workstation,
                               run.report.findings);
    };
}

}  // namespace zt::scan
