// The report document: the JSON form of one set-up report, the only form the page sees.
// Members in a fixed order; optional facts written as null with their key kept; only an item's
// "note" and "source" and a finding's "silencedUntilUnix" are ever left out.
#pragma once
#include <string>

#include "agent/scan/report.h"
#include "common/json_fwd.h"

namespace zt::scan {

// The severity as its text ("ok" ... "critical").
json::Json severity_json(Severity s);

json::Json report_item_json(const ReportItem& item);
json::Json report_section_json(const ReportSection& section);
json::Json finding_json(const Finding& f);
json::Json fallback_json(const FallbackUsed& f);

// The facts object and its members.
json::Json cpu_facts_json(const CpuFacts& c);
json::Json firmware_facts_json(const FirmwareFacts& f);
json::Json gpu_facts_json(const GpuFacts& g);
json::Json disk_facts_json(const DiskFacts& d);
json::Json os_facts_json(const OsFacts& o);
json::Json windows_facts_json(const WindowsFacts& w);
json::Json display_facts_json(const DisplayFacts& d);
json::Json setup_facts_value(const SetupFacts& facts);

// The whole report as a value, members in writing order.
json::Json setup_report_value(const SetupReport& report);

// Appends the compact document to out.
void setup_report_json(const SetupReport& report, std::string& out);
// Appends the member "facts" (key included) of the compact document.
void setup_facts_json(const SetupFacts& facts, std::string& out);
// The compact document as a new text.
std::string setup_report_json(const SetupReport& report);

// The pretty twin, for the export document: the same keys, order and values, laid out two spaces
// a level. Appends the export's member "setup" (key included) at nesting depth `depth`: the
// report, or null without one.
void setup_report_json_pretty(const SetupReport* report, std::string& out, int depth = 1);
// Appends the member "facts" (key included) of the pretty form at nesting depth `depth`.
void setup_facts_json_pretty(const SetupFacts& facts, std::string& out, int depth);

}  // namespace zt::scan
