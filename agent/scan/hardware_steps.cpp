/*
 * Plugs the probes and section builders for graphics, disks and displays into a ScanSteps table,
 * as lambdas over one shared ScanRun. The probes store their results in run.report.facts and the
 * builders read them from there, so a probe has to run before its section.
 */
#include "agent/scan/hardware_steps.h"

#include "agent/scan/disks.h"
#include "agent/scan/displays.h"
#include "agent/scan/findings_extra.h"
#include "agent/scan/gpu.h"

namespace zt::scan {

void add_hardware_steps(ScanSteps& steps) {
    steps.gpu_probe = [](ScanRun& run) { run.report.facts.gpu = gpu_adapters_list(); };
    steps.disk_probe = [](ScanRun& run) { run.report.facts.disks = disk_probe(); };
    steps.display_probe = [](ScanRun& run) { run.report.facts.displays = display_config_probe(run.report.notes); };
    steps.gpu_section = [](ScanRun& run) {
        // Stays null without a catalogue or a matching processor; the section is built either way.
        const CpuEntry* cpu = nullptr;
        if (const HwCatalog* cat = run.cat())
            if (auto m = catalog_find_cpu(*cat, run.report.facts.cpu.brand)) cpu = m->entry;
        return gpu_section(run.report.facts.gpu, run.cat(), cpu);
    };
    steps.storage_section = [](ScanRun& run) { return storage_section(run.report.facts.disks); };
    steps.displays_section = [](ScanRun& run) {
        return displays_section(run.report.facts.displays, run.report.findings);
    };
    steps.findings_extra = [](ScanRun& run) { return setup_findings_extra(run.report.facts.gpu.adapters, run.today); };
}

}  // namespace zt::scan
