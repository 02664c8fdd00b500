// The scan of the fixture machines: graphics, storage and display sections, their findings and facts.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/scan/hw_test_util.h"
#include "agent/scan/report_json.h"
#include "agent/scan/scan.h"
#include "platform/clock.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::scan {
namespace {

using namespace std::chrono;
using testing::item;
using testing::section;

// 2026-12-01T12:00:00Z
const clk::SysTime kScanTime{seconds(1796126400)};

// Keeps the report's order and drops other rules' findings, so the tests can compare exact lists,
// order included, without depending on what the rest of the scan reports. A new graphics, storage
// or display rule has to be added here to be noticed.
std::vector<std::string> hardware_findings(const SetupReport& r) {
    static const std::vector<std::string> mine = {"R-DISPLAY-MIXED-HZ", "R-DISPLAY-BELOW-MAX", "R-GPU-DRIVER",
                                                  "R-DISK-GAME-HDD", "R-DISK-FULL"};
    std::vector<std::string> out;
    for (const auto& f : r.findings)
        if (std::find(mine.begin(), mine.end(), f.rule_id) != mine.end()) out.push_back(f.rule_id);
    return out;
}

// Throws when the rule is missing, so the test fails with a message instead of reading past the
// end. The result refers into the report, which must outlive it.
const Finding& finding(const SetupReport& r, std::string_view id) {
    auto it = std::find_if(r.findings.begin(), r.findings.end(), [&](const auto& f) { return f.rule_id == id; });
    if (it == r.findings.end()) throw std::runtime_error("no finding");
    return *it;
}

// The clock is fixed because the driver's age depends on it: from 2025-10-14 to 2026-12-01 is 413
// days, or 13 whole months of 30 days. The clock is declared before the scope that installs it, so
// it is destroyed after it, and both must stand before the scan.
TEST(HardwareScan, GamingPcShowsTheSlowMonitorTheGameOnAHardDiskAndTheOldDriver) {
    zt::testing::TempMachine m("gaming-pc");
    clk::FakeClock clock(kScanTime);
    clk::ScopedClock use(clock);
    const auto r = setup_scan();

    const auto& gpu = section(r, "gpu");
    EXPECT_EQ(item(gpu, "Modelo").value, "NVIDIA GeForce RTX 3070 (NVIDIA)");
    EXPECT_EQ(item(gpu, "Driver").value, "32.0.15.6094 · 2025-10-14");
    EXPECT_EQ(item(gpu, "Link PCIe").value, "Gen1 x8 (máx. Gen4 x16)");
    EXPECT_EQ(item(gpu, "HAGS").value, "ativo");
    EXPECT_EQ(item(gpu, "Topologia").status, Severity::Info);
    const auto& storage = section(r, "storage");
    EXPECT_EQ(item(storage, "Disco 1 · ST2000DM008-2FR102").value, "1863.0 GB · SATA · fw 0001");
    // Without administrator rights the NVMe disk's SMART data cannot be read, so the row gives the
    // reason and falls back on the CIM health. The facts below record the same state as
    // requiresAdmin, while the SATA disk has notNvme.
    EXPECT_EQ(item(storage, "Disco 0 · Samsung SSD 980 PRO 1TB · saúde").value,
              "SMART requer administrador · CIM: saudável");
    EXPECT_EQ(item(section(r, "displays"), "AOC 24G2W1G4").value, "1920×1080 @ 60.00 Hz");

    EXPECT_EQ(hardware_findings(r),
              (std::vector<std::string>{"R-DISPLAY-BELOW-MAX", "R-GPU-DRIVER", "R-DISK-GAME-HDD"}));
    EXPECT_EQ(finding(r, "R-DISPLAY-BELOW-MAX").detail.rfind("Monitor 1: 60 Hz, aceita 144 Hz. ", 0), 0u);
    EXPECT_EQ(finding(r, "R-GPU-DRIVER").title, "Driver de vídeo com 13 meses");
    EXPECT_EQ(finding(r, "R-DISK-GAME-HDD").detail.rfind("Steam em D:. ", 0), 0u);
    // The extra pass comes after every section's findings.
    EXPECT_EQ(r.findings.back().rule_id, "R-DISK-GAME-HDD");

    // Held by value: the report value is a temporary, and the references taken below point into
    // this copy.
    const auto facts = setup_report_value(r)["facts"];
    const auto& a = facts["gpu"]["adapters"][0];
    EXPECT_EQ(a["vendorId"], 0x10DE);
    EXPECT_EQ(a["luidLow"], 53667);
    EXPECT_EQ(a["pcie"]["currentWidth"], 8);
    EXPECT_EQ(a["pcie"]["behindBoardSwitch"], false);
    // The registry mode is recorded even though the HAGS row already had its answer, "ativo", from
    // the live flags.
    EXPECT_EQ(a["hags"]["registryMode"], 2);
    EXPECT_EQ(facts["gpu"]["singleAdapter"], true);
    EXPECT_TRUE(facts["gpu"]["error"].is_null());
    EXPECT_EQ(facts["disks"][0]["smart"], json::Json::parse(R"({"kind":"requiresAdmin"})"));
    EXPECT_EQ(facts["disks"][1]["smart"], json::Json::parse(R"({"kind":"notNvme"})"));
    EXPECT_EQ(facts["displays"][0]["refreshHz"], 60.0);
    EXPECT_EQ(facts["displays"][0]["hdrSupported"], false);
}

// The second machine covers what the first lacks: two adapters with prefixed labels, a card behind
// its own switch, and readable SMART data. The driver finding is absent from the expected list, so
// neither adapter's driver may count as old at the fixed time.
TEST(HardwareScan, HybridIntelShowsTwoAdaptersTheSwitchLinkMixedRatesAndAFullVolume) {
    zt::testing::TempMachine m("hybrid-intel");
    clk::FakeClock clock(kScanTime);
    clk::ScopedClock use(clock);
    // Administrator rights must be granted before the scan, which reads them while collecting the
    // disks. They are what turns the health row from a refusal into temperature, wear and hours.
    sim::with_state([](json::Json& s, bool& changed) {
        s["self"]["isAdmin"] = true;
        changed = true;
    });
    const auto r = setup_scan();

    const auto& gpu = section(r, "gpu");
    EXPECT_EQ(item(gpu, "GPU 1 · Modelo").value, "AMD Radeon RX 7800 XT (AMD)");
    const auto& link = item(gpu, "GPU 1 · Link PCIe");
    EXPECT_EQ(link.value, "Gen1 x8 (máx. Gen4 x16)");  // the slot, read on the card's upstream port
    // x8 out of a possible x16 is Info, not Ok: the reading is from the slot, but no processor
    // limit accounts for the missing lanes.
    EXPECT_EQ(link.status, Severity::Info);
    EXPECT_NE(link.note.value_or("").find("porta upstream"), std::string::npos);
    EXPECT_EQ(item(gpu, "GPU 2 · Link PCIe").value, "não exposto pelo driver");
    EXPECT_EQ(item(gpu, "GPU 2 · HAGS").value, "não suportado");
    const auto& storage = section(r, "storage");
    EXPECT_EQ(item(storage, "Disco 0 · WD_BLACK SN850X 2000GB · saúde").value,
              "43 °C · 1% usado · reserva 100% · 11.0 TB gravados · 2210 h ligado · 12 desligamentos inseguros");
    EXPECT_EQ(item(section(r, "displays"), "Refresh misto").value, "60.0 / 165.0 Hz");

    EXPECT_EQ(hardware_findings(r), (std::vector<std::string>{"R-DISPLAY-MIXED-HZ", "R-DISK-FULL"}));
    EXPECT_EQ(finding(r, "R-DISK-FULL").detail.rfind("E: com 69 GB livres (7%). ", 0), 0u);

    const auto facts = setup_report_value(r)["facts"];
    EXPECT_EQ(facts["gpu"]["adapters"][0]["pcie"]["viaBoardSwitch"], true);
    // The same reading is checked twice, as the text of the health row and as typed facts: 43 °C
    // there is the number 43 here.
    EXPECT_EQ(facts["disks"][0]["smart"]["kind"], "nvme");
    EXPECT_EQ(facts["disks"][0]["smart"]["temperatureC"], 43);
    EXPECT_EQ(facts["displays"][0]["bitsPerChannel"], 10);
}

}  // namespace
}  // namespace zt::scan
