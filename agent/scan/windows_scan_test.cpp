// The Windows section and the CIM step in whole scans of the fixture machines.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/scan/hw_test_util.h"
#include "agent/scan/report_json.h"
#include "agent/scan/scan.h"
#include "agent/scan/silence.h"
#include "platform/clock.h"
#include "platform/simulated/cim_sim.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::scan {
namespace {

using testing::item;
using testing::section;
using testing::set_admin;

// Each test scans a simulated machine under a fixed wall clock, so the end of a silence can be
// checked to the second.
class WindowsScan : public ::testing::Test {
protected:
    // COM security is set once per process and the tests share one process, so each test starts
    // from the unset state.
    void SetUp() override { sim::reset_com_security(); }
    clk::FakeClock clock_{clk::SysTime(std::chrono::seconds(1796126400))};
    // Declared after clock_ because it refers to it: members are destroyed in reverse order, so
    // the override ends before its clock does.
    clk::ScopedClock use_{clock_};
};

TEST_F(WindowsScan, TheHybridPcRunsMemoryIntegrityAndItsNvmeDisksTakeTheStorageStacksHealth) {
    zt::testing::TempMachine m("hybrid-intel");
    const auto r = setup_scan();
    const auto& w = section(r, "windows");
    EXPECT_EQ(item(w, "Versão").value, "Windows 11 23H2 · build 22631.4169");
    EXPECT_EQ(item(w, "Integridade de Memória (HVCI)").value, "ativa");
    EXPECT_EQ(item(w, "VBS").value, "em execução");
    EXPECT_EQ(r.facts.windows.vbs_services_running, (std::vector<uint32_t>{2}));

    // A standard user cannot read the NVMe logs: both disks take the CIM rows of their numbers.
    ASSERT_EQ(r.facts.disks.size(), 2u);
    // Comparing the optional with a number also proves that it is present; an absent value would
    // not equal 0.
    EXPECT_EQ(r.facts.disks[0].cim_health, 0u);
    EXPECT_EQ(r.facts.disks[1].cim_health, 1u);
    EXPECT_EQ(r.facts.disks[1].cim_media_type, 4u);
    // Two disks took CIM rows, but the scan records one fallback for the step.
    ASSERT_EQ(r.fallbacks.size(), 1u);
    EXPECT_EQ(r.fallbacks[0].detection_id, "D-11");
    EXPECT_TRUE(r.notes.empty()) << r.notes.front();
}

TEST_F(WindowsScan, DisksReadNativelyAreNeverAskedOfTheStorageStack) {
    zt::testing::TempMachine m("hybrid-intel");
    set_admin(true);
    // Either failure would leave a note if the scan asked for storage rows, so the empty notes
    // below prove that it did not.
    sim::inject_failure("cim.connect", 0x80041003, "Storage");
    sim::inject_failure("cim.query", 0x80041003, "MSFT_PhysicalDisk");
    const auto r = setup_scan();
    for (const auto& d : r.facts.disks) {
        EXPECT_EQ(d.smart.kind, DiskHealth::Kind::Nvme);
        EXPECT_FALSE(d.cim_health);
    }
    EXPECT_TRUE(r.fallbacks.empty());
    EXPECT_TRUE(r.notes.empty()) << r.notes.front();
    // The injected failures name the storage namespace and class, so the VBS query still answers.
    EXPECT_EQ(r.facts.windows.vbs_status, 2u);
}

TEST_F(WindowsScan, AFailingCimStepLeavesVbsUnknownAndTheScanComplete) {
    zt::testing::TempMachine m("gaming-pc");
    sim::inject_failure("cim.com_init", 0x80010106);
    const auto r = setup_scan();
    EXPECT_EQ(item(section(r, "windows"), "VBS").value, "desconhecida");
    EXPECT_TRUE(r.fallbacks.empty());
    EXPECT_FALSE(r.facts.disks.at(1).cim_health);
    ASSERT_EQ(r.notes.size(), 1u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(r.notes[0].rfind("COM: ", 0), 0u) << r.notes[0];
    EXPECT_EQ(r.sections.size(), 7u);
}

TEST_F(WindowsScan, TheHybridPcsTweakPackIsCriticalUntilTheUserSilencesIt) {
    zt::testing::TempMachine m("hybrid-intel");
    auto r = setup_scan();
    // Returns a copy, so the result outlives a report passed as a temporary, as the last line of
    // this test does.
    auto tweak = [](const SetupReport& rep) {
        auto it = std::find_if(rep.findings.begin(), rep.findings.end(),
                               [](const Finding& f) { return f.rule_id == "R-SEC-TWEAKPACK"; });
        if (it == rep.findings.end()) throw std::runtime_error("no finding");
        return *it;
    };
    EXPECT_EQ(tweak(r).severity, Severity::Critical);
    EXPECT_EQ(tweak(r).recommended, std::vector<std::string>{"A-SEC-TWEAKPACK-REVERT"});
    EXPECT_EQ(item(section(r, "windows"), "Pacote de tweaks (Memory Management)").value, "2 valor(es) fora do padrão");
    EXPECT_EQ(r.overall, Severity::Critical);
    const auto facts = setup_report_value(r)["facts"]["windows"]["memoryManagement"];
    // The same number appears twice: bytes 03 00 00 00, lowest first, are 3.
    EXPECT_EQ(facts["FeatureSettingsOverride"], json::Json::parse(R"({"hex":"03000000","num":3,"ty":4})"));
    EXPECT_EQ(facts["ClearPageFileAtShutdown"], json::Json::parse(R"({"ty":"absent"})"));

    ASSERT_TRUE(silence_set("R-SEC-TWEAKPACK", 7));
    r = setup_scan();
    // A silence leaves the finding's severity alone and lowers only the row's status.
    EXPECT_EQ(tweak(r).severity, Severity::Critical);
    // Seven days are 604800 seconds, so the silence ends at 1796731200.
    EXPECT_EQ(tweak(r).silenced_until_unix, 1796126400u + 7 * 86400);
    EXPECT_EQ(item(section(r, "windows"), "Pacote de tweaks (Memory Management)").status, Severity::Info);
    const auto doc = setup_report_value(r);  // the loop walks a member of it
    for (const auto& f : doc["findings"])
        if (f["ruleId"] == "R-SEC-TWEAKPACK") {
            EXPECT_EQ(f["silencedUntilUnix"], 1796126400 + 7 * 86400);
        }

    // The silence ends at its "until" second; the next scan raises the row again.
    clock_.advance(std::chrono::seconds(7 * 86400));
    // Exactly at the end second the silence no longer counts; a comparison that included that
    // second would fail here.
    EXPECT_FALSE(tweak(setup_scan()).silenced_until_unix);
}

TEST_F(WindowsScan, TheLaptopRuns24H2WithVbsConfiguredButNotRunning) {
    zt::testing::TempMachine m("laptop");
    const auto r = setup_scan();
    const auto& w = section(r, "windows");
    EXPECT_EQ(item(w, "Versão").value, "Windows 11 24H2 · build 26100.2605");
    EXPECT_EQ(item(w, "Versão").note, "Regras 24H2");
    EXPECT_EQ(item(w, "VBS").value, "configurada, não em execução");
    // Memory integrity comes from the code integrity options and VBS from CIM, so the two rows are
    // decided separately.
    EXPECT_EQ(item(w, "Integridade de Memória (HVCI)").value, "desligada");
    const auto facts = setup_report_value(r)["facts"];
    EXPECT_EQ(facts["os"]["edition"], "Core");
    EXPECT_EQ(facts["os"]["rulesProfile"], "24H2");
    EXPECT_EQ(facts["windows"]["vbsStatus"], 1);
    EXPECT_EQ(facts["windows"]["vbsServicesRunning"], json::Json::parse("[0]"));
}

}  // namespace
}  // namespace zt::scan
