// The "live:snapshot" document as written: the floats, the key order, the omitted keys and null.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "agent/live/live_sample.h"
#include "common/json.h"

namespace zt::live {
namespace {

// Floats in their shortest form that reads back the same; a whole number keeps ".0" and is
// written in plain digits (27 h awake is 100000.0, not 1e+05).
TEST(LiveSnapshot, WholeFloatsKeepTheirPointAndNeverAnExponentWithoutIt) {
    // Each row pairs a value with its exact text, on both sides of the change to exponents: 1e15
    // still gets its sixteen digits, while 1e16f becomes 1.0e+16. A one-digit mantissa gains .0
    // there, but 1e-07 and 3e-05 stay without a point because they are not whole numbers.
    struct Case {
        double awake;
        float cpu;
        std::string_view awake_text, cpu_text;
    } cases[] = {
        {100000, 100, "100000.0", "100.0"},
        {1e15, 1e7f, "1000000000000000.0", "10000000.0"},
        {0, -1, "0.0", "-1.0"},
        {0.1, 0.1f, "0.1", "0.1"},
        {97200.25, 12.5f, "97200.25", "12.5"},
        {1e-7, 3e-5f, "1e-07", "3e-05"},
        {1e20, 3.4e38f, "1.0e+20", "3.4e+38"},
        {-2.5e22, 1e16f, "-2.5e+22", "1.0e+16"},
    };
    for (const Case& c : cases) {
        SystemFigures f;
        f.awake_s = c.awake;
        f.cpu_util_pct = c.cpu;
        SnapshotView v;
        v.system = &f;
        std::string out;
        write_snapshot(out, v);
        // The comma after the value ends the match, so 100.0 cannot pass on the strength of a
        // longer number such as 100.05.
        EXPECT_NE(out.find(fmt::format("\"awakeS\":{},", c.awake_text)), std::string::npos) << c.awake << " " << out;
        EXPECT_NE(out.find(fmt::format("\"cpuUtilPct\":{},", c.cpu_text)), std::string::npos) << c.cpu << " " << out;
        auto j = json::parse_strict(out);
        ASSERT_TRUE(j) << out;
        // Exact comparison, not a tolerance: the shortest text must read back to the same value.
        // The CPU figure is read as a float, since 0.1 read as a double differs from 0.1f.
        EXPECT_EQ((*j)["system"]["awakeS"].get<double>(), c.awake);
        EXPECT_EQ((*j)["system"]["cpuUtilPct"].get<float>(), c.cpu);
    }
}

TEST(LiveSnapshot, KeyOrderOmittedKeysNullAndShortestFloats) {
    SystemFigures f;
    f.cpu_util_pct = 12.5f;
    f.commit_pct = 0.1f;
    f.phys_total_mb = 2048;
    // JSON has no NaN, so this field must come out as null and the document must still parse.
    f.awake_s = std::nan("");
    // The same single row serves both lists below. The GPU list must still come out empty, because
    // the view reports no GPU counters.
    std::vector<ProcessRow> rows(1);
    rows[0].name = std::make_shared<const std::string>("a\"b.exe");
    rows[0].pid = 9;
    std::vector<LiveAlert> alerts(2);
    alerts[0].rule_id = "R-MEM-COMMIT";
    alerts[0].value = 0.9;
    alerts[0].severity = 4;
    alerts[1].rule_id = "R-DWM-HP3D";
    alerts[1].pid = 8;
    alerts[1].name = std::make_shared<const std::string>("dwm.exe");
    // Written in decimal: 0x400 is expected as 1024.
    alerts[1].ctx = 0x400;
    alerts[1].severity = 3;
    RulesStatus rules;
    SnapshotView v;
    v.seq = 7;
    v.interval_ms = 2000;
    v.system = &f;
    v.top_cpu = &rows;
    v.top_gpu = &rows;
    v.alerts = &alerts;
    v.rules = &rules;
    std::string out;
    write_snapshot(out, v);
    // rfind limited to position 0 returns 0 only when the document starts with this text, so the
    // leading keys are pinned byte for byte.
    EXPECT_EQ(out.rfind("{\"seq\":7,\"intervalMs\":2000,\"gpuCounters\":false,\"leakSuppressed\":false,\"system\":{"
                        "\"cpuUtilPct\":12.5,\"commitTotalMb\":0.0,\"commitLimitMb\":0.0,\"commitPct\":0.1,",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("\"physTotalMb\":2048.0,"), std::string::npos);
    EXPECT_NE(out.find("\"awakeS\":null,"), std::string::npos);
    EXPECT_NE(out.find("\"collectorAllocsPerTick\":-1.0,\"collectorAllocsMax\":0,"), std::string::npos);
    EXPECT_NE(out.find("\"topGpu\":[],"), std::string::npos) << "no GPU counters";
    EXPECT_NE(out.find("\"name\":\"a\\\"b.exe\""), std::string::npos);
    EXPECT_EQ(out.find("\"leak\":"), std::string::npos) << "no mark, no key";
    EXPECT_NE(out.find("{\"ruleId\":\"R-MEM-COMMIT\",\"severity\":\"critical\",\"value\":0.9}"), std::string::npos);
    EXPECT_NE(out.find("{\"ruleId\":\"R-DWM-HP3D\",\"severity\":\"warning\",\"value\":0.0,\"pid\":8,\"name\":\"dwm.exe\","
                       "\"ctx\":1024}"),
              std::string::npos);
    EXPECT_NE(out.find("\"gamePid\":0,\"obsConnected\""), std::string::npos) << "no gameName without a game";
    // The last 11 characters are the key, its empty array and the closing brace, so nothing may
    // follow cores.
    EXPECT_EQ(out.substr(out.size() - 11), "\"cores\":[]}");
    // Every document parses, keys in the order written.
    auto j = json::parse_strict(out);
    ASSERT_TRUE(j);
    std::vector<std::string> keys;
    for (auto it = j->begin(); it != j->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"seq", "intervalMs", "gpuCounters", "leakSuppressed", "system", "topCpu",
                                              "topRam", "topGpu", "leaks", "alerts", "rules", "cores"}));
    // The key counts catch a field added to or dropped from the writer. The row's 11 exclude leak,
    // which an unmarked row omits.
    EXPECT_EQ((*j)["system"].size(), 44u);
    EXPECT_EQ((*j)["rules"].size(), 18u);
    EXPECT_EQ((*j)["topCpu"][0].size(), 11u);
}

}  // namespace
}  // namespace zt::live
