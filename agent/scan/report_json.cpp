/*
 * Turns a finished report into JSON, first as a value and then as compact or pretty text. Small
 * functions each convert one struct; setup_facts_value and setup_report_value join their results,
 * and both text forms are dumped from those same values, so a member added there reaches both. The
 * order of the assignments is the order of the keys in the document. The text writers append to
 * the caller's string and never clear it.
 */
#include "agent/scan/report_json.h"

#include "common/json.h"
#include "common/json_nested.h"

namespace zt::scan {

using json::Json;

namespace {

// Keeps the key in the document when a fact is absent. The test is on presence, not on the value,
// so a present false or 0 is written as itself and only an empty optional becomes null.
template <class T>
Json opt(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

}  // namespace

// These spellings are part of the document, so renaming an enumerator must not change them. The
// return after the switch serves a number outside the enumerators.
std::string_view disk_health_kind_name(DiskHealth::Kind k) {
    switch (k) {
        case DiskHealth::Kind::Nvme: return "nvme";
        case DiskHealth::Kind::RequiresAdmin: return "requiresAdmin";
        case DiskHealth::Kind::NotNvme: return "notNvme";
        case DiskHealth::Kind::Unavailable: return "unavailable";
    }
    return "unavailable";
}

std::string_view power_plan_kind_name(PowerPlanKind k) {
    switch (k) {
        case PowerPlanKind::Balanced: return "balanced";
        case PowerPlanKind::HighPerformance: return "highPerformance";
        case PowerPlanKind::PowerSaver: return "powerSaver";
        case PowerPlanKind::Ultimate: return "ultimate";
        case PowerPlanKind::Custom: return "custom";
    }
    // A number outside the enumerators reads as a custom plan.
    return "custom";
}

// The one place where a severity becomes JSON: rows, sections, findings and the overall status all
// pass through it and so share one spelling.
Json severity_json(Severity s) { return Json(std::string(severity_name(s))); }

Json report_item_json(const ReportItem& item) {
    Json j = Json::object();
    j["label"] = item.label;
    j["value"] = item.value;
    j["status"] = severity_json(item.status);
    // Presence decides here as well: a note that is present but empty is still written, while an
    // absent one leaves no key.
    if (item.note) j["note"] = *item.note;
    if (item.source) j["source"] = *item.source;
    return j;
}

Json report_section_json(const ReportSection& section) {
    // The rows are built apart and moved in below, so that "items" takes its place after "status".
    // They keep the order in which they were pushed.
    Json items = Json::array();
    for (const auto& i : section.items) items.push_back(report_item_json(i));
    Json j = Json::object();
    j["id"] = section.id;
    j["title"] = section.title;
    j["status"] = severity_json(section.status);
    j["items"] = std::move(items);
    return j;
}

Json finding_json(const Finding& f) {
    Json j = Json::object();
    j["ruleId"] = f.rule_id;
    j["severity"] = severity_json(f.severity);
    j["title"] = f.title;
    j["detail"] = f.detail;
    // Written even when there is nothing to recommend, unlike the silencing time below, whose key
    // appears only when a time is set.
    j["recommended"] = Json(f.recommended);
    if (f.silenced_until_unix) j["silencedUntilUnix"] = *f.silenced_until_unix;
    return j;
}

Json fallback_json(const FallbackUsed& f) {
    Json j = Json::object();
    j["event"] = f.event;
    j["detectionId"] = f.detection_id;
    j["source"] = f.source;
    j["reason"] = f.reason;
    return j;
}

// The values go in directly, without opt, so a count of 0 reads as 0 and null does not occur for
// the counts.
Json cpu_facts_json(const CpuFacts& c) {
    Json j = Json::object();
    j["brand"] = c.brand;
    j["vendor"] = c.vendor;
    j["packages"] = c.packages;
    j["cores"] = c.cores;
    j["threads"] = c.threads;
    j["l3Bytes"] = c.l3_bytes;
    j["l3Instances"] = c.l3_instances;
    j["hybrid"] = c.hybrid;
    j["performanceCores"] = c.performance_cores;
    return j;
}

Json firmware_facts_json(const FirmwareFacts& f) {
    Json modules = Json::array();
    for (const auto& m : f.memory.modules) {
        Json j = Json::object();
        j["deviceLocator"] = m.device_locator;
        j["bankLocator"] = m.bank_locator;
        // A char is an integer type and could end up as its character code, so it is first made a
        // text of one character: 'A' becomes "A".
        j["channel"] = m.channel ? Json(std::string(1, *m.channel)) : Json(nullptr);
        j["sizeMb"] = m.size_mb;
        j["memoryType"] = m.memory_type;
        j["memoryTypeCode"] = m.memory_type_code;
        j["speedMts"] = m.speed_mts;
        j["configuredMts"] = m.configured_mts;
        j["manufacturer"] = m.manufacturer;
        j["partNumber"] = m.part_number;
        j["rank"] = m.rank;
        modules.push_back(std::move(j));
    }
    Json memory = Json::object();
    memory["modules"] = std::move(modules);
    // The slot and channel counts can be unknown and then read null, whereas the total is written
    // as it stands, so a 0 there is not marked as unknown.
    memory["slots"] = opt(f.memory.slots);
    memory["totalMb"] = f.memory.total_mb;
    memory["channels"] = opt(f.memory.channels);

    const auto& b = f.board;
    Json board = Json::object();
    board["systemManufacturer"] = opt(b.system_manufacturer);
    board["systemProduct"] = opt(b.system_product);
    board["boardManufacturer"] = opt(b.board_manufacturer);
    board["boardProduct"] = opt(b.board_product);
    board["biosVendor"] = opt(b.bios_vendor);
    board["biosVersion"] = opt(b.bios_version);
    board["biosDate"] = opt(b.bios_date);
    board["biosAgeDays"] = opt(b.bios_age_days);

    Json j = Json::object();
    j["smbiosVersion"] = opt(f.smbios_version);
    j["memory"] = std::move(memory);
    j["board"] = std::move(board);
    // An error does not replace the rest: "memory" and "board" are written beside it in either
    // case, with whatever was gathered.
    j["error"] = opt(f.error);
    return j;
}

Json gpu_facts_json(const GpuFacts& g) {
    Json adapters = Json::array();
    for (const auto& a : g.adapters) {
        // "pcie" and "hags" are objects for every adapter, even when nothing in them is known. A
        // reader can go straight to a member such as "currentGen" and test only that for null.
        Json pcie = Json::object();
        pcie["currentGen"] = opt(a.pcie.current_gen);
        pcie["currentWidth"] = opt(a.pcie.current_width);
        pcie["maxGen"] = opt(a.pcie.max_gen);
        pcie["maxWidth"] = opt(a.pcie.max_width);
        pcie["viaBoardSwitch"] = a.pcie.via_board_switch;
        pcie["behindBoardSwitch"] = a.pcie.behind_board_switch;
        Json hags = Json::object();
        hags["supported"] = opt(a.hags.supported);
        hags["enabled"] = opt(a.hags.enabled);
        hags["enabledByDefault"] = opt(a.hags.enabled_by_default);
        hags["registryMode"] = opt(a.hags.registry_mode);
        Json j = Json::object();
        j["description"] = a.description;
        j["vendorId"] = a.vendor_id;
        j["deviceId"] = a.device_id;
        j["vendorName"] = a.vendor_name;
        j["dedicatedVramBytes"] = a.dedicated_vram_bytes;
        // A LUID is one identifier in two halves; both are needed to match an adapter, and Windows
        // keeps it valid only until a restart.
        j["luidHigh"] = a.luid_high;
        j["luidLow"] = a.luid_low;
        j["driverVersion"] = opt(a.driver_version);
        j["driverDate"] = opt(a.driver_date);
        j["driverProvider"] = opt(a.driver_provider);
        j["pcie"] = std::move(pcie);
        j["hags"] = std::move(hags);
        adapters.push_back(std::move(j));
    }
    Json j = Json::object();
    j["adapters"] = std::move(adapters);
    j["singleAdapter"] = g.single_adapter;
    j["error"] = opt(g.error);
    return j;
}

Json disk_facts_json(const DiskFacts& d) {
    Json smart = Json::object();
    smart["kind"] = std::string(disk_health_kind_name(d.smart.kind));
    // The shape of "smart" depends on its kind: Nvme adds the counters, Unavailable adds a reason,
    // and the other two kinds leave "kind" as the sole member. A reader has to look at the kind
    // before expecting any counter.
    if (d.smart.kind == DiskHealth::Kind::Nvme) {
        const auto& n = d.smart.nvme;
        smart["criticalWarning"] = n.critical_warning;
        smart["temperatureC"] = n.temperature_c;
        smart["availableSparePct"] = n.available_spare_pct;
        smart["availableSpareThresholdPct"] = n.available_spare_threshold_pct;
        smart["percentageUsed"] = n.percentage_used;
        // JSON has no form for NaN or infinity, so this figure, like the refresh rate of a
        // display, goes through number_or_null and not straight in.
        smart["dataWrittenTb"] = json::number_or_null(n.data_written_tb);
        smart["powerOnHours"] = n.power_on_hours;
        smart["powerCycles"] = n.power_cycles;
        smart["unsafeShutdowns"] = n.unsafe_shutdowns;
        smart["mediaErrors"] = n.media_errors;
    } else if (d.smart.kind == DiskHealth::Kind::Unavailable) {
        smart["reason"] = d.smart.reason;
    }
    Json j = Json::object();
    j["index"] = d.index;
    j["model"] = d.model;
    j["vendor"] = d.vendor;
    j["firmware"] = d.firmware;
    j["bus"] = d.bus;
    j["sizeBytes"] = d.size_bytes;
    j["removable"] = d.removable;
    j["smart"] = std::move(smart);
    j["cimHealth"] = opt(d.cim_health);
    j["cimMediaType"] = opt(d.cim_media_type);
    return j;
}

Json os_facts_json(const OsFacts& o) {
    Json j = Json::object();
    j["product"] = o.product;
    j["edition"] = opt(o.edition);
    j["displayVersion"] = opt(o.display_version);
    j["major"] = o.major;
    j["minor"] = o.minor;
    j["build"] = o.build;
    // Only the edition, display version and this number can be null here; the other members are
    // written directly.
    j["ubr"] = opt(o.ubr);
    j["rulesProfile"] = o.rules_profile;
    j["untested"] = o.untested;
    j["supported"] = o.supported;
    return j;
}

Json windows_facts_json(const WindowsFacts& w) {
    Json j = Json::object();
    j["powerPlanGuid"] = opt(w.power_plan_guid);
    j["powerPlanName"] = opt(w.power_plan_name);
    // opt does not fit here because the enum has to become its name first, so the null for an
    // absent plan is spelled out.
    j["powerPlanKind"] = w.power_plan_kind ? Json(std::string(power_plan_kind_name(*w.power_plan_kind))) : Json(nullptr);
    j["pcieAspmAc"] = opt(w.pcie_aspm_ac);
    j["powerPlanPersonality"] = opt(w.power_plan_personality);
    j["cpuMinCoresAc"] = opt(w.cpu_min_cores_ac);
    j["cpuMinCoresAcDefault"] = opt(w.cpu_min_cores_ac_default);
    j["gameModeEnabled"] = w.game_mode_enabled;
    j["gameDvrAppCapture"] = opt(w.game_dvr_app_capture);
    j["gameDvrEnabled"] = opt(w.game_dvr_enabled);
    j["gameDvrPolicyAllow"] = opt(w.game_dvr_policy_allow);
    j["hvciEnabled"] = opt(w.hvci_enabled);
    j["vbsStatus"] = opt(w.vbs_status);
    j["vbsServicesRunning"] = Json(w.vbs_services_running);
    // The first * opens the holder that was just tested and the second reaches the value inside.
    // That value is already JSON, so it goes in whole, as a copy, and its inner keys are not set
    // here.
    j["memoryManagement"] = w.memory_management ? **w.memory_management : Json(nullptr);
    return j;
}

Json display_facts_json(const DisplayFacts& d) {
    Json j = Json::object();
    j["name"] = d.name;
    j["width"] = d.width;
    j["height"] = d.height;
    j["refreshHz"] = json::number_or_null(d.refresh_hz);
    j["hdrSupported"] = opt(d.hdr_supported);
    j["hdrEnabled"] = opt(d.hdr_enabled);
    j["bitsPerChannel"] = opt(d.bits_per_channel);
    return j;
}

Json setup_facts_value(const SetupFacts& facts) {
    // Starting from an array keeps the member a list when no disk was found: it reads [] and not
    // null. The same goes for the displays.
    Json disks = Json::array();
    for (const auto& d : facts.disks) disks.push_back(disk_facts_json(d));
    Json displays = Json::array();
    for (const auto& d : facts.displays) displays.push_back(display_facts_json(d));
    Json j = Json::object();
    j["cpu"] = cpu_facts_json(facts.cpu);
    j["gpu"] = gpu_facts_json(facts.gpu);
    j["firmware"] = firmware_facts_json(facts.firmware);
    j["disks"] = std::move(disks);
    j["os"] = os_facts_json(facts.os);
    j["windows"] = windows_facts_json(facts.windows);
    j["displays"] = std::move(displays);
    j["catalogVersion"] = opt(facts.catalog_version);
    return j;
}

Json setup_report_value(const SetupReport& r) {
    Json sections = Json::array();
    for (const auto& s : r.sections) sections.push_back(report_section_json(s));
    Json findings = Json::array();
    for (const auto& f : r.findings) findings.push_back(finding_json(f));
    Json fallbacks = Json::array();
    for (const auto& f : r.fallbacks) fallbacks.push_back(fallback_json(f));
    Json j = Json::object();
    j["schema"] = r.schema;
    j["collectedAt"] = r.collected_at;
    j["elapsedMs"] = r.elapsed_ms;
    j["overall"] = severity_json(r.overall);
    j["sections"] = std::move(sections);
    j["findings"] = std::move(findings);
    j["fallbacks"] = std::move(fallbacks);
    j["notes"] = Json(r.notes);
    // Must stay the last member. The pretty writer takes "facts" out and adds it again at the end,
    // so a member placed after it would give the two forms a different order.
    j["facts"] = setup_facts_value(r.facts);
    return j;
}

void setup_report_json(const SetupReport& report, std::string& out) { out += json::dump(setup_report_value(report)); }

// Writes a bare member with no braces or comma around it; the caller supplies those.
void setup_facts_json(const SetupFacts& facts, std::string& out) {
    out += "\"facts\":";
    out += json::dump(setup_facts_value(facts));
}

std::string setup_report_json(const SetupReport& report) {
    std::string out;
    // Two arguments select the appending overload, so this is not a call to itself.
    setup_report_json(report, out);
    return out;
}

void setup_report_json_pretty(const SetupReport* report, std::string& out, int depth) {
    out += "\"setup\": ";
    // The key is already written at this point, so a missing report still gives a complete member.
    if (!report) {
        out += "null";
        return;
    }
    // Every member but the facts as one value, then the facts through their own writer.
    Json head = setup_report_value(*report);
    // Only this local value loses its facts; the report is untouched and supplies them again
    // below. Schema, notes and the others remain, so there is always a member before the comma
    // added later.
    head.erase("facts");
    std::string text = json::dump_pretty(head, depth);
    // Indent of the members inside the report: at depth 1 it is (1 + 1) * 2 = 4 spaces, while the
    // closing brace gets 1 * 2 = 2. The depth must not be negative, as the cast to size_t would
    // turn a negative length into a huge one.
    const std::string pad(static_cast<size_t>(depth + 1) * 2, ' ');
    // Reopens the dumped object so that one more member fits in. With the brace gone, the loop
    // strips the line break and indent that stood before it, and the text ends at the last
    // character of the last member, ready for the comma.
    text.pop_back();  // the closing brace, on a line of its own
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    text += ",\n" + pad;
    // One level deeper than the report, because the facts are a member of it. They go to the local
    // text, which reaches out only once the object is closed again.
    setup_facts_json_pretty(report->facts, text, depth + 1);
    text += "\n" + std::string(static_cast<size_t>(depth) * 2, ' ') + "}";
    out += text;
}

// Adds no indent before the key: the caller has already placed the cursor, as the pad above does.
// The depth passed on governs the lines that follow the first.
void setup_facts_json_pretty(const SetupFacts& facts, std::string& out, int depth) {
    out += "\"facts\": ";
    out += json::dump_pretty(setup_facts_value(facts), depth);
}

}  // namespace zt::scan
