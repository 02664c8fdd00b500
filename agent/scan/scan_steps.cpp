// The program's scan steps: each topic's probe and section builder in its place.
#include "agent/scan/cpu.h"
#include "agent/scan/memory_board.h"
#include "agent/scan/scan.h"

#include "agent/scan/hardware_steps.h"
#include "agent/scan/windows_steps.h"

namespace zt::scan {

// Builds a full set of steps by assigning members in turn. A later assignment to the same member
// replaces an earlier one, so the order of the two add_ calls and the lambdas matters.
ScanSteps default_scan_steps() {
    ScanSteps s;
    add_hardware_steps(s);
    s.cpu_probe = [](ScanRun& run) { run.report.facts.cpu = cpu_facts_read(); };
    s.firmware_probe = [](ScanRun& run) { run.report.facts.firmware = firmware_facts_read(run.today, &run.report.notes); };
    s.cpu_section = [](ScanRun& run) { return cpu_section(run.report.facts.cpu, run.cat()); };
    // Needs the firmware and processor facts, so both probes must have run. Findings go straight
    // into the report.
    s.memory_section = [](ScanRun& run) {
        return memory_section(run.report.facts.firmware, run.report.facts.cpu, run.cat(), run.report.findings);
    };
    s.board_section = [](ScanRun& run) { return board_section(run.report.facts.firmware, run.report.findings); };
    add_windows_steps(s);
    return s;
}

}  // namespace zt::scan
