// The report document of a whole scan of a fixture machine, against its golden copy.
// ZT_WRITE_GOLDEN=1 writes the golden copy anew (after a deliberate change of the report).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "agent/scan/report_json.h"
#include "agent/scan/scan.h"
#include "common/json.h"
#include "platform/clock.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"
#include "tests/support/jq.h"

namespace zt::scan {
namespace {

std::string read_golden(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(ScanGolden, GamingPcReport) {
    zt::testing::TempMachine machine("gaming-pc");
    clk::FakeClock clock(clk::SysTime(std::chrono::seconds(1772694489)));  // 2026-03-05T07:08:09Z
    clk::ScopedClock use(clock);
    const auto report = setup_scan();
    const auto value = setup_report_value(report);
    const auto pretty = json::dump_pretty(value) + "\n";
    const auto path = sim::fixtures_dir() + "/reports/gaming-pc.json";
    if (std::getenv("ZT_WRITE_GOLDEN")) std::ofstream(path, std::ios::binary) << pretty;
    EXPECT_EQ(pretty, read_golden(path));
    // The compact document the page receives is the same value.
    const auto compact = setup_report_json(report);
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    EXPECT_EQ(json::Json::parse(compact), value);
}

// The export's pretty twin read by an independent reader (jq): the same value, with the same keys
// in the same order, as the compact document the page reads.
TEST(ScanGolden, PrettyTwinReadsAsTheCompactDocument) {
    for (const char* fixture : {"gaming-pc", "hybrid-intel", "laptop"}) {
        SCOPED_TRACE(fixture);
        zt::testing::TempMachine machine(fixture);
        clk::FakeClock clock(clk::SysTime(std::chrono::seconds(1772694489)));
        clk::ScopedClock use(clock);
        const auto report = setup_scan();
        std::string pretty = "{\n  ";
        setup_report_json_pretty(&report, pretty, 1);
        pretty += "\n}";
        const auto compact = setup_report_json(report);
        const zt::testing::JqFiles files({compact, pretty});
        EXPECT_TRUE(files.query("$f0 == $f1.setup")) << pretty;
        // Paths in document order: keys, their order and array lengths alike.
        EXPECT_TRUE(files.query("[$f0 | paths] == [$f1.setup | paths]"));
        EXPECT_TRUE(files.query("($f1 | keys) == [\"setup\"]"));
    }
}

}  // namespace
}  // namespace zt::scan
