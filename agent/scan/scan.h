// The set-up scan: runs the probes in a fixed order, builds the seven sections and assembles
// one report. It never fails: what a probe cannot read shows as absent facts, "unknown" rows,
// notes or fallback records.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "agent/scan/catalog.h"
#include "agent/scan/report.h"

namespace zt::scan {

// What one scan run works on. Probes fill report.facts and may append notes and fallback
// records; section builders append their findings (and notes) to report.findings as they arise.
struct ScanRun {
    SetupReport report;
    int64_t today = 0;                 // days since 1970-01-01 (UTC) at the start of the scan
    std::optional<HwCatalog> catalog;  // absent when the catalogue did not load

    const HwCatalog* cat() const { return catalog ? &*catalog : nullptr; }
    void note(std::string text) { report.notes.push_back(std::move(text)); }
};

// The steps of a scan, in calling order. A step left empty leaves its facts as they are; a section
// builder left empty gives its section with status "ok" and no rows. A step that throws (a fault
// of ours) becomes a note and the scan goes on.
struct ScanSteps {
    using Probe = std::function<void(ScanRun&)>;
    using Section = std::function<ReportSection(ScanRun&)>;

    // The catalogue (hw_catalog_load unless a test gives another); its error becomes the first note.
    std::function<Result<HwCatalog>()> catalog_load;

    Probe cpu_probe;       // facts.cpu
    Probe gpu_probe;       // facts.gpu
    Probe firmware_probe;  // facts.firmware (uses run.today)
    Probe disk_probe;      // facts.disks
    Probe windows_probe;   // facts.os, facts.windows
    Probe display_probe;   // facts.displays
    Probe cim;             // the CIM worker on its own thread, waited for, then merged

    Section cpu_section;
    Section gpu_section;
    Section memory_section;
    Section storage_section;
    Section board_section;
    Section windows_section;
    Section displays_section;

    // Findings no section raises; appended after the sections' findings in the order returned.
    std::function<std::vector<Finding>(ScanRun&)> findings_extra;
};

// The program's steps. Made afresh for every scan, so steps may share per-scan state.
ScanSteps default_scan_steps();

// One scan with the program's steps (a fresh set for each run).
SetupReport setup_scan();
// One scan with the given steps.
SetupReport setup_scan(const ScanSteps& steps);

}  // namespace zt::scan
