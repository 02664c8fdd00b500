/*
 * Checks the JSON written for a scan report: member names and their order, which absent values
 * drop their key and which stay as null, and the exact dumped text. The tests fill the report
 * structs by hand and run no scan, so a failure here points at the serialiser. Shape is compared
 * through keys() and content through dumped strings, and both depend on the Json type keeping
 * members in insertion order. Renaming or moving a member therefore breaks these tests even when
 * the values are right.
 */
#include "agent/scan/report_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/json.h"

namespace zt::scan {
namespace {

using json::Json;

// Collects names in iteration order, so comparing the result with a list checks the order of the
// members as well as their presence. Meant for objects, since array elements have no key.
std::vector<std::string> keys(const Json& j) {
    std::vector<std::string> k;
    for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
    return k;
}

TEST(ReportJson, ItemsWriteNoteAndSourceOnlyWhenPresent) {
    auto s = make_section(SectionId::Board);
    // The three rows cover the optional arguments: neither, a source alone, and a note with the
    // source passed as nullopt. Two rows are Unknown, which outranks Ok, so the section itself
    // must read "unknown".
    section_push_item(s, "Placa-mãe", "não identificada", Severity::Ok);
    section_push_item(s, "BIOS", "? · data desconhecida", Severity::Unknown, "D-12");
    section_push_item(s, "AGESA", "não exposta pelo firmware", Severity::Unknown, std::nullopt, std::string("nota"));
    const auto j = report_section_json(s);
    EXPECT_EQ(keys(j), (std::vector<std::string>{"id", "title", "status", "items"}));
    EXPECT_EQ(j["status"], "unknown");
    EXPECT_EQ(keys(j["items"][0]), (std::vector<std::string>{"label", "value", "status"}));
    EXPECT_EQ(keys(j["items"][1]), (std::vector<std::string>{"label", "value", "status", "source"}));
    EXPECT_EQ(keys(j["items"][2]), (std::vector<std::string>{"label", "value", "status", "note"}));
}

TEST(ReportJson, FindingsAndFallbacks) {
    // The last two initialisers are an empty recommendation list and an absent silence time. They
    // are treated differently: the empty list is still written as [], while the absent time leaves
    // out silencedUntilUnix altogether.
    Finding plain{"R-BIOS-AGE", Severity::Info, "BIOS com mais de 1 ano", "BIOS x — 400 dias.", {}, {}};
    EXPECT_EQ(json::dump(finding_json(plain)),
              R"({"ruleId":"R-BIOS-AGE","severity":"info","title":"BIOS com mais de 1 ano","detail":"BIOS x — 400 dias.","recommended":[]})");
    Finding silenced{"R-SEC-TWEAKPACK", Severity::Critical, "t", "d", {"A-SEC-TWEAKPACK-REVERT"}, 1772694489};
    EXPECT_EQ(json::dump(finding_json(silenced)),
              R"({"ruleId":"R-SEC-TWEAKPACK","severity":"critical","title":"t","detail":"d","recommended":["A-SEC-TWEAKPACK-REVERT"],"silencedUntilUnix":1772694489})");
    // Each double backslash in this literal is one backslash in memory. Dumping escapes it again,
    // which is why the raw string below shows two.
    FallbackUsed fb{"FALLBACK_USED", "D-11", "CIM root\\Microsoft\\Windows\\Storage:MSFT_PhysicalDisk", "motivo"};
    EXPECT_EQ(json::dump(fallback_json(fb)),
              R"({"event":"FALLBACK_USED","detectionId":"D-11","source":"CIM root\\Microsoft\\Windows\\Storage:MSFT_PhysicalDisk","reason":"motivo"})");
}

TEST(ReportJson, SeverityNamesAndUnknownNumbers) {
    EXPECT_EQ(severity_name(Severity::Ok), "ok");
    EXPECT_EQ(severity_name(Severity::Unknown), "unknown");
    EXPECT_EQ(severity_name(Severity::Info), "info");
    EXPECT_EQ(severity_name(Severity::Warning), "warning");
    EXPECT_EQ(severity_name(Severity::Critical), "critical");
    // 9 is not one of the enumerators. The name function must still return something usable for
    // such a value, and that is "ok".
    EXPECT_EQ(severity_name(static_cast<Severity>(9)), "ok");
}

TEST(ReportJson, EmptyReportHasEveryMemberInOrderWithNullsKept) {
    // Only the two time fields are set. Everything else keeps its default, so the checks below pin
    // down how an untouched report looks.
    SetupReport r;
    r.collected_at = "2026-03-05T07:08:09Z";
    r.elapsed_ms = 12;
    const auto j = setup_report_value(r);
    EXPECT_EQ(keys(j), (std::vector<std::string>{"schema", "collectedAt", "elapsedMs", "overall", "sections", "findings",
                                                 "fallbacks", "notes", "facts"}));
    const auto& f = j["facts"];
    EXPECT_EQ(keys(f), (std::vector<std::string>{"cpu", "gpu", "firmware", "disks", "os", "windows", "displays",
                                                 "catalogVersion"}));
    // An empty list is written as [] and an absent text as null, so a reader can tell "none found"
    // from "no value".
    EXPECT_EQ(json::dump(f["gpu"]), R"({"adapters":[],"singleAdapter":false,"error":null})");
    // totalMb is a plain number and starts at 0, whereas slots and channels can be absent and so
    // appear as null.
    EXPECT_EQ(json::dump(f["firmware"]),
              R"({"smbiosVersion":null,"memory":{"modules":[],"slots":null,"totalMb":0,"channels":null},)"
              R"("board":{"systemManufacturer":null,"systemProduct":null,"boardManufacturer":null,"boardProduct":null,)"
              R"("biosVendor":null,"biosVersion":null,"biosDate":null,"biosAgeDays":null},"error":null})");
    EXPECT_EQ(json::dump(f["windows"]["vbsServicesRunning"]), "[]");
    EXPECT_TRUE(f["windows"]["memoryManagement"].is_null());
    EXPECT_TRUE(f["catalogVersion"].is_null());

    std::string facts;
    setup_facts_json(r.facts, facts);
    // rfind with position 0 can match only at index 0, which makes this a "starts with" test. The
    // text begins with the quoted member name, not with a brace, so it can be placed as it is
    // inside a larger object.
    EXPECT_EQ(facts.rfind("\"facts\":{\"cpu\":", 0), 0u);
    const auto text = setup_report_json(r);
    EXPECT_NE(text.find("," + facts + "}"), std::string::npos);  // the last member, same text
}

TEST(ReportJson, FactsValuesKeepTheirKindsAndAbsentsAreNull) {
    SetupFacts f;
    // The initialiser is positional, in the order of the dumped text below: one package, 8 cores,
    // 16 threads, 16777216 bytes (16 MiB) of L3 in one instance, not hybrid, 8 performance cores.
    // Reordering the struct's fields would shift these values without a compile error where the
    // types still fit.
    f.cpu = {"AMD Ryzen 7 8700F 8-Core Processor", "AuthenticAMD", 1, 8, 16, 16777216, 1, false, 8};
    MemoryModule m;
    m.device_locator = "DIMM_A2";
    m.size_mb = 16384;
    m.memory_type = "DDR5";
    m.memory_type_code = 34;
    // push_back copies m, so this first module keeps its channel absent when the next lines set
    // 'B' for the second one.
    f.firmware.memory.modules.push_back(m);
    m.channel = 'B';
    f.firmware.memory.modules.push_back(m);
    // A negative age must pass through with its sign, neither clamped to 0 nor wrapped as an
    // unsigned number.
    f.firmware.board.bios_age_days = -3;
    DisplayFacts d;
    d.name = "Monitor \"1\"\n";
    // JSON has no way to write NaN, so this rate has to come out as null. The second display
    // reuses the same struct with an ordinary rate for contrast.
    d.refresh_hz = std::numeric_limits<double>::quiet_NaN();
    f.displays.push_back(d);
    d.refresh_hz = 59.94;
    f.displays.push_back(d);
    DiskFacts admin;
    // The kind decides which members the smart object has: RequiresAdmin writes the kind alone,
    // Unavailable adds the reason, and Nvme adds the ten readings, including those left at their
    // defaults.
    admin.smart.kind = DiskHealth::Kind::RequiresAdmin;
    DiskFacts broken;
    broken.smart.kind = DiskHealth::Kind::Unavailable;
    broken.smart.reason = "resposta NVMe truncada";
    DiskFacts nvme;
    nvme.smart.kind = DiskHealth::Kind::Nvme;
    nvme.smart.nvme.temperature_c = -5;
    nvme.smart.nvme.data_written_tb = 12.5;
    f.disks = {admin, broken, nvme};
    f.windows.power_plan_kind = PowerPlanKind::HighPerformance;
    // This field already holds a Json value and is embedded as an object, not as a quoted string.
    f.windows.memory_management = Json::parse(R"({"ClearPageFileAtShutdown":{"ty":"absent"}})");

    const auto j = setup_facts_value(f);
    EXPECT_EQ(json::dump(j["cpu"]),
              R"({"brand":"AMD Ryzen 7 8700F 8-Core Processor","vendor":"AuthenticAMD","packages":1,"cores":8,)"
              R"("threads":16,"l3Bytes":16777216,"l3Instances":1,"hybrid":false,"performanceCores":8})");
    const auto& mods = j["firmware"]["memory"]["modules"];
    EXPECT_EQ(keys(mods[0]), (std::vector<std::string>{"deviceLocator", "bankLocator", "channel", "sizeMb", "memoryType",
                                                       "memoryTypeCode", "speedMts", "configuredMts", "manufacturer",
                                                       "partNumber", "rank"}));
    EXPECT_TRUE(mods[0]["channel"].is_null());
    // The channel is set from a character but must be written as the text "B", not as its
    // character code 66.
    EXPECT_EQ(mods[1]["channel"], "B");
    EXPECT_TRUE(mods[1]["memoryTypeCode"].is_number_unsigned());
    EXPECT_EQ(j["firmware"]["board"]["biosAgeDays"], -3);
    EXPECT_TRUE(j["displays"][0]["refreshHz"].is_null());
    EXPECT_EQ(json::dump(j["displays"][0]),
              R"({"name":"Monitor \"1\"\n","width":0,"height":0,"refreshHz":null,"hdrSupported":null,"hdrEnabled":null,"bitsPerChannel":null})");
    EXPECT_EQ(json::dump(j["displays"][1]["refreshHz"]), "59.94");
    EXPECT_EQ(json::dump(j["disks"][0]["smart"]), R"({"kind":"requiresAdmin"})");
    EXPECT_EQ(json::dump(j["disks"][1]["smart"]), R"({"kind":"unavailable","reason":"resposta NVMe truncada"})");
    EXPECT_EQ(keys(j["disks"][2]["smart"]),
              (std::vector<std::string>{"kind", "criticalWarning", "temperatureC", "availableSparePct",
                                        "availableSpareThresholdPct", "percentageUsed", "dataWrittenTb", "powerOnHours",
                                        "powerCycles", "unsafeShutdowns", "mediaErrors"}));
    EXPECT_EQ(j["disks"][2]["smart"]["temperatureC"], -5);
    EXPECT_EQ(j["windows"]["powerPlanKind"], "highPerformance");
    EXPECT_EQ(json::dump(j["windows"]["memoryManagement"]), R"({"ClearPageFileAtShutdown":{"ty":"absent"}})");
}

TEST(ReportJson, AccentsAreWrittenAsTheirBytesAndOnlyJsonsOwnCharactersEscaped) {
    SetupReport r;
    // A hex escape takes in every hex digit that follows it, so the space after \x01 is needed to
    // end it.
    r.notes = {"Memória \\ \"canal\" \t\x01 ✓"};
    const auto text = setup_report_json(r);
    EXPECT_NE(text.find(R"("notes":["Memória \\ \"canal\" \t\u0001 ✓"])"), std::string::npos) << text;
}

}  // namespace
}  // namespace zt::scan
