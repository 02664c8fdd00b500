// The set-up scan on the real system calls: under Wine it must complete, with whatever Wine
// cannot answer shown as notes and unknown rows rather than a failure.
#include <gtest/gtest.h>

#include "agent/scan/report_json.h"
#include "agent/scan/scan.h"
#include "common/json.h"

namespace zt::scan {
namespace {

TEST(WinScan, CompletesWithSevenSectionsAndTheProcessorAndFirmwareRead) {
    const auto report = setup_scan();
    ASSERT_EQ(report.sections.size(), 7u);
    EXPECT_EQ(report.sections[0].id, "cpu");
    EXPECT_EQ(report.sections[6].id, "displays");
    EXPECT_EQ(report.facts.catalog_version, "2026.11.06-pil");

    const auto& cpu = report.facts.cpu;
    EXPECT_FALSE(cpu.brand.empty());
    EXPECT_GE(cpu.threads, 1u);
    EXPECT_FALSE(report.sections[0].items.empty());

    // The firmware table is either read or its absence is told in the memory row's note. (Wine
    // answers with a table of empty structures: no modules, no board texts, "unknown" rows.)
    const auto& fw = report.facts.firmware;
    const auto& memory = report.sections[2];
    ASSERT_FALSE(memory.items.empty());
    if (fw.error) {
        EXPECT_EQ(memory.items[0].label, "Módulos");
        EXPECT_EQ(memory.items[0].note, fw.error);
    } else {
        EXPECT_TRUE(fw.smbios_version);
    }
    const auto text = setup_report_json(report);
    auto parsed = json::parse_strict(text);
    ASSERT_TRUE(parsed) << parsed.error();
}

}  // namespace
}  // namespace zt::scan
