/*
 * Runs the extra findings pass on simulated machines and checks which rules fire and in what
 * order. set_machine replaces one topic at a time, so the second half of the order test still
 * works with the volumes set in the first.
 */
#include "agent/scan/findings_extra.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/scan/hw_test_util.h"
#include "common/calendar.h"
#include "tests/support/temp_machine.h"

namespace zt::scan {
namespace {

using testing::set_machine;

// Counting back in days makes the driver exactly age days old without working out a calendar date
// by hand.
GpuAdapter old_driver(std::string description, int64_t today, int64_t age) {
    GpuAdapter a;
    a.description = std::move(description);
    a.vendor_id = 0x10DE;
    const auto d = cal::civil_from_days(today - age);
    a.driver_date = fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
    return a;
}

TEST(FindingsExtra, RulesInTheirFixedOrder) {
    zt::testing::TempMachine m;
    const int64_t today = *cal::days_from_civil(2026, 3, 5);
    set_machine("displays", R"([{"deviceName": "\\\\.\\DISPLAY1", "adapterLuid": [0, 1], "targetId": 1,
        "current": {"width": 2560, "height": 1440, "bitsPerPel": 32, "hz": 60},
        "modes": [{"width": 2560, "height": 1440, "bitsPerPel": 32, "hz": 60},
                  {"width": 2560, "height": 1440, "bitsPerPel": 32, "hz": 144}]}])");
    set_machine("disks", R"([{"number": 0, "productId": "SSD", "busType": 17}])");
    // 12,000,000,000 bytes are about 11.2 GiB, under the 20 GiB limit, and 2.4% of the volume, so
    // both conditions for a full disk hold.
    set_machine("volumes", R"([{"letter": "C", "disk": 0, "totalBytes": 500000000000, "freeBytes": 12000000000}])");
    const auto f = setup_findings_extra({old_driver("NVIDIA GeForce RTX 3070", today, 400)}, today);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].rule_id, "R-DISPLAY-BELOW-MAX");
    EXPECT_EQ(f[1].rule_id, "R-GPU-DRIVER");
    // The driver is 400 days old, which the title gives in whole months.
    EXPECT_EQ(f[1].title, "Driver de vídeo com 13 meses");
    EXPECT_EQ(f[2].rule_id, "R-DISK-FULL");
    for (const auto& x : f) {
        EXPECT_TRUE(x.recommended.empty());
        EXPECT_FALSE(x.silenced_until_unix);
    }

    // Two old drivers: one finding each, in adapter order; a game on a hard disk comes before the full disk.
    set_machine("displays", "[]");
    set_machine("disks", R"([{"number": 0, "productId": "HD", "busType": 11, "seekPenalty": true}])");
    // The folder must exist on the simulated drive C, because candidates that are not directories
    // are dropped before the drive is asked for its seek penalty.
    std::filesystem::create_directories(m.root() + "/c/Riot Games");
    const auto g = setup_findings_extra(
        {old_driver("Primeira", today, 200), old_driver("Segunda", today, 500)}, today);
    ASSERT_EQ(g.size(), 4u);
    // rfind limited to position 0 tests for a prefix.
    EXPECT_EQ(g[0].detail.rfind("Primeira", 0), 0u);
    EXPECT_EQ(g[1].detail.rfind("Segunda", 0), 0u);
    EXPECT_EQ(g[2].rule_id, "R-DISK-GAME-HDD");
    EXPECT_NE(g[2].detail.find("Riot Games em C:. "), std::string::npos) << g[2].detail;
    EXPECT_EQ(g[3].rule_id, "R-DISK-FULL");
}

TEST(FindingsExtra, HealthyMachineGivesNone) {
    zt::testing::TempMachine m;
    set_machine("displays", "[]");
    // About 279 GiB and 60% are free, so neither disk condition holds. Drive C is examined here
    // even though no game folder was created.
    set_machine("volumes", R"([{"letter": "C", "totalBytes": 500000000000, "freeBytes": 300000000000}])");
    EXPECT_TRUE(setup_findings_extra({}, 20000).empty());
}

}  // namespace
}  // namespace zt::scan
