/*
 * Tests both display routes against a simulated machine. set_machine supplies the monitors as JSON
 * and sim::inject_failure makes chosen platform calls fail, so the retry, fallback and skip paths
 * can be reached. The configuration tests carry the probe's records on into displays_section,
 * while the refresh-list tests read simulated modes and the below-maximum test uses hand-made
 * records. Expected texts are compared literally, so a change of wording or number format shows up
 * here.
 */
#include "agent/scan/displays.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "agent/scan/hw_test_util.h"
#include "agent/scan/scan_thread.h"
#include "tests/support/temp_machine.h"

namespace zt::scan {
namespace {

using testing::set_machine;

TEST(RefreshRates, RoundingToHundredthsAndTenths) {
    EXPECT_DOUBLE_EQ(round_refresh_hz(59.9401), 59.94);
    EXPECT_DOUBLE_EQ(round_refresh_hz(143.981), 143.98);
    EXPECT_DOUBLE_EQ(round_refresh_hz(59.999), 60.0);
    EXPECT_DOUBLE_EQ(round_refresh_hz(0.125), 0.13);  // halves away from zero
    // 59.94 is 599.4 tenths and goes down to 599, while 143.98 is 1439.8 and goes up to 1440:
    // tenths are rounded, not cut off.
    EXPECT_EQ(distinct_refresh_tenths({59.94, 143.98}), (std::vector<int64_t>{599, 1440}));
    EXPECT_EQ(distinct_refresh_tenths({60.0, 60.0, 59.999}), (std::vector<int64_t>{600}));
    // Extreme rates must still convert: NaN counts as 0 and merges with the real 0.0, and 1e300 is
    // held at the largest int64_t.
    EXPECT_EQ(distinct_refresh_tenths({std::nan(""), 1e300, 0.0}), (std::vector<int64_t>{0, INT64_MAX}));
}

// Two monitors on one adapter: a 144 Hz one running at 143.98 Hz and a 59.94 Hz one.
constexpr const char* kTwoMonitors = R"([
  {"deviceName": "\\\\.\\DISPLAY1", "friendlyName": "  AOC 24G2W1G4 ", "adapterLuid": [0, 300], "sourceId": 0,
   "targetId": 4352,
   "current": {"width": 1920, "height": 1080, "bitsPerPel": 32, "hz": 144, "vsync": [143981, 1000]},
   "advancedColor": {"supported": true, "enabled": true, "bitsPerChannel": 10}},
  {"deviceName": "\\\\.\\DISPLAY2", "adapterLuid": [0, 300], "sourceId": 1, "targetId": 4353,
   "current": {"width": 2560, "height": 1440, "bitsPerPel": 32, "hz": 59, "vsync": [60000, 1001]},
   "advancedColor": {"supported": true, "enabled": false, "bitsPerChannel": 8}}])";

TEST(DisplayConfig, ActivePathsWithNamesRatesAndColour) {
    zt::testing::TempMachine m;
    set_machine("displays", kTwoMonitors);
    std::vector<std::string> notes;
    const auto d = display_config_probe(notes);
    EXPECT_TRUE(notes.empty());
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].name, "AOC 24G2W1G4");
    EXPECT_EQ(d[0].width, 1920u);
    EXPECT_EQ(d[0].height, 1080u);
    EXPECT_DOUBLE_EQ(d[0].refresh_hz, 143.98);
    EXPECT_EQ(d[0].hdr_supported, true);
    EXPECT_EQ(d[0].hdr_enabled, true);
    EXPECT_EQ(d[0].bits_per_channel, 10u);
    EXPECT_EQ(d[1].name, "Monitor 2");  // no friendly name
    EXPECT_DOUBLE_EQ(d[1].refresh_hz, 59.94);

    std::vector<Finding> findings;
    const auto s = displays_section(d, findings);
    ASSERT_EQ(s.items.size(), 3u);
    EXPECT_EQ(s.items[0].label, "AOC 24G2W1G4");
    EXPECT_EQ(s.items[0].value, "1920×1080 @ 143.98 Hz · HDR ativo");
    EXPECT_EQ(s.items[0].source, "D-21");
    EXPECT_EQ(s.items[1].value, "2560×1440 @ 59.94 Hz · HDR disponível");
    EXPECT_EQ(s.items[2].label, "Refresh misto");
    // Ascending by rate, so the second monitor's value comes first.
    EXPECT_EQ(s.items[2].value, "59.9 / 144.0 Hz");
    EXPECT_EQ(s.items[2].status, Severity::Info);
    EXPECT_EQ(s.items[2].note, "No 24H2 a composição com refresh misto melhorou; mantido como info.");
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].rule_id, "R-DISPLAY-MIXED-HZ");
    EXPECT_EQ(findings[0].severity, Severity::Info);
    EXPECT_EQ(findings[0].title, "Monitores com taxas de atualização diferentes");
    EXPECT_EQ(findings[0].detail, "Taxas ativas: 59.9 / 144.0 Hz.");
}

TEST(DisplayConfig, FailedColourQueryMissingTargetModeAndEqualRates) {
    zt::testing::TempMachine m;
    set_machine("displays", R"([
      {"deviceName": "\\\\.\\DISPLAY1", "friendlyName": "LG ULTRAGEAR", "adapterLuid": [0, 1], "targetId": 1,
       "current": {"width": 2560, "height": 1440, "hz": 60, "vsync": [60000, 1000]},
       "advancedColor": {"supported": true, "enabled": true}},
      {"deviceName": "\\\\.\\DISPLAY2", "friendlyName": "DELL P2419H", "adapterLuid": [0, 1], "targetId": 2,
       "noTargetMode": true, "targetRefresh": [59999, 1000],
       "current": {"width": 1920, "height": 1080, "hz": 60}}])");
    // Makes the first display's colour query fail although its description says HDR is on; its
    // name, size and rate must still arrive.
    sim::inject_failure("display.device_info", 31, "9 1");
    std::vector<std::string> notes;
    const auto d = display_config_probe(notes);
    ASSERT_EQ(d.size(), 2u);
    // These ask whether the optionals hold a value at all; a stored false would make the check
    // fail, because an unknown state must not turn into "off".
    EXPECT_FALSE(d[0].hdr_supported);
    EXPECT_FALSE(d[0].hdr_enabled);
    EXPECT_FALSE(d[0].bits_per_channel);
    EXPECT_EQ(d[1].width, 0u);  // no target mode: no size, the path's own rate
    // 59999/1000 is 59.999 and rounds to 60.0, the same as the first display, so no mixed-rate
    // item follows.
    EXPECT_DOUBLE_EQ(d[1].refresh_hz, 60.0);
    std::vector<Finding> findings;
    const auto s = displays_section(d, findings);
    ASSERT_EQ(s.items.size(), 2u);  // no "Refresh misto"
    EXPECT_EQ(s.items[0].value, "2560×1440 @ 60.00 Hz");
    EXPECT_EQ(s.items[1].value, "0×0 @ 60.00 Hz");
    EXPECT_TRUE(findings.empty());
    EXPECT_EQ(s.status, Severity::Ok);

    // A mode index past the modes, and a path without any rate: 0 Hz.
    set_machine("displays", R"([{"deviceName": "\\\\.\\DISPLAY1", "adapterLuid": [0, 1], "targetId": 1,
       "targetModeIndex": 77, "targetRefresh": [0, 0], "current": {"width": 800, "height": 600, "hz": 0}}])");
    const auto odd = display_config_probe(notes);
    // The display is still listed, but the 800×600 of its current mode is not used, since the size
    // comes only from a target mode.
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].width, 0u);
    EXPECT_DOUBLE_EQ(odd[0].refresh_hz, 0.0);
}

TEST(DisplayConfig, ErrorsEndInOneNote) {
    zt::testing::TempMachine m;
    set_machine("displays", kTwoMonitors);
    std::vector<std::string> notes;
    sim::inject_failure("display.buffer_sizes", 87, {}, 1);
    EXPECT_TRUE(display_config_probe(notes).empty());
    // Error 31 is not a too-small buffer, so a single failure ends the probe without another
    // round.
    sim::inject_failure("display.query_config", 31, {}, 1);
    EXPECT_TRUE(display_config_probe(notes).empty());
    // notes is not cleared between the two probes, so it holds one entry from each.
    EXPECT_EQ(notes, (std::vector<std::string>{"D-21: GetDisplayConfigBufferSizes: 87", "D-21: QueryDisplayConfig: 31"}));

    // The configuration changed between the two calls three times: the fourth attempt reads it.
    notes.clear();
    sim::inject_failure("display.query_config", 122, {}, 3);
    EXPECT_EQ(display_config_probe(notes).size(), 2u);
    EXPECT_TRUE(notes.empty());
    // A fourth failure uses up the attempts, and the error that was silently retried before now
    // ends in a note.
    sim::inject_failure("display.query_config", 122, {}, 4);
    EXPECT_TRUE(display_config_probe(notes).empty());
    EXPECT_EQ(notes, (std::vector<std::string>{"D-21: QueryDisplayConfig: 122"}));

    std::vector<Finding> findings;
    const auto s = displays_section({}, findings);
    ASSERT_EQ(s.items.size(), 1u);
    EXPECT_EQ(s.items[0].label, "Monitores");
    EXPECT_EQ(s.items[0].value, "nenhum caminho ativo");
    EXPECT_EQ(s.items[0].status, Severity::Unknown);
    EXPECT_TRUE(findings.empty());
}

// Builds the JSON of one simulated device. Doubled braces print as single ones, modes is
// ready-made JSON without its brackets, and n also serves as the target id, which keeps the
// devices distinct.
std::string monitor(int n, int width, int hz, const std::string& modes, bool attached = true) {
    return fmt::format(R"({{"deviceName": "\\\\.\\DISPLAY{}", "attached": {}, "adapterLuid": [0, 1], "targetId": {},
        "current": {{"width": {}, "height": 1080, "bitsPerPel": 32, "hz": {}}}, "modes": [{}]}})",
                       n, attached, n, width, hz, modes);
}

// Builds one entry for the modes argument of monitor. The height is the same 1080 as there, so
// only width, depth, interlacing or rate can rule a mode out.
std::string mode(int width, int hz, bool interlaced = false, int bpp = 32) {
    return fmt::format(R"({{"width": {}, "height": 1080, "bitsPerPel": {}, "hz": {}, "interlaced": {}}})", width, bpp,
                       hz, interlaced);
}

// Each device brings its own reason to pass over something faster: size on the first, interlacing
// and depth on the second, being detached on the third, a 1000 Hz rate on the fourth.
TEST(DisplayRefreshList, BestProgressiveRateBelow1000AtTheCurrentModeSize) {
    zt::testing::TempMachine m;
    set_machine("displays",
                "[" + monitor(1, 1920, 60, mode(1920, 60) + "," + mode(1920, 144) + "," + mode(1280, 240)) + "," +
                    monitor(2, 1920, 60, mode(1920, 120, true) + "," + mode(1920, 100) + "," + mode(1920, 165, false, 16)) +
                    "," + monitor(3, 1920, 60, mode(1920, 1000) + "," + mode(1920, 1200), false) + "," +
                    monitor(4, 1920, 60, mode(1920, 1000) + "," + mode(1920, 75)) + "]");
    const auto list = display_refresh_list();
    ASSERT_EQ(list.size(), 3u);  // DISPLAY3 is not attached to the desktop
    EXPECT_EQ(list[0].device_name, "\\\\.\\DISPLAY1");
    EXPECT_EQ(list[0].index, 1u);
    EXPECT_EQ(list[0].current_hz, 60u);
    EXPECT_EQ(list[0].max_hz, 144u);  // 240 Hz only at another size
    EXPECT_EQ(list[1].max_hz, 100u);  // interlaced 120 Hz and 16-bit 165 Hz ignored
    EXPECT_EQ(list[2].device_name, "\\\\.\\DISPLAY4");
    EXPECT_EQ(list[2].index, 3u);
    EXPECT_EQ(list[2].max_hz, 75u);  // a 1000 Hz mode is not a real rate

    // An unreadable current mode leaves the device out; a failing mode ends the mode list.
    sim::inject_failure("display.enum_settings", 31, "DISPLAY1 current", 1);
    // Mode 0 of this device is interlaced and mode 1 cannot be read, which ends the list before
    // the 16-bit mode; the best rate therefore stays at the current 60 Hz.
    sim::inject_failure("display.enum_settings", 31, "DISPLAY2 1", 1);
    const auto fewer = display_refresh_list();
    ASSERT_EQ(fewer.size(), 2u);
    EXPECT_EQ(fewer[0].device_name, "\\\\.\\DISPLAY2");
    EXPECT_EQ(fewer[0].index, 1u);
    EXPECT_EQ(fewer[0].max_hz, 60u);
    // A failing device number ends the list.
    sim::inject_failure("display.enum_devices", 31, "1", 1);
    // Device 0 was read before the failure and is kept; the devices after number 1 are not
    // reached.
    EXPECT_EQ(display_refresh_list().size(), 1u);
}

TEST(DisplayBelowMax, FifteenPercentBelowWhatTheMonitorAccepts) {
    auto d = [](size_t index, uint32_t cur, uint32_t max) {
        DisplayRefresh r;
        r.index = index;
        r.current_hz = cur;
        r.max_hz = max;
        return r;
    };
    auto f = display_below_max_finding({d(1, 60, 144)});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->rule_id, "R-DISPLAY-BELOW-MAX");
    EXPECT_EQ(f->severity, Severity::Warning);
    EXPECT_EQ(f->title, "Monitor rodando abaixo do que aceita");
    EXPECT_EQ(f->detail,
              "Monitor 1: 60 Hz, aceita 144 Hz. Você está vendo menos quadros do que o PC gera. Dá para corrigir com "
              "um clique.");
    // None qualifies: 66 × 1.15 is 75.9 and exceeds 75, 144 is already the maximum, and 1 and 0
    // fall below the lowest rate that counts.
    EXPECT_FALSE(display_below_max_finding({d(1, 66, 75), d(2, 144, 144), d(3, 1, 60), d(4, 0, 60)}));
    // 60 to 69 is exactly the limit and counts. The second display is left out, and the third
    // keeps its number 3 in the text.
    f = display_below_max_finding({d(1, 60, 69), d(2, 165, 165), d(3, 120, 240)});
    ASSERT_TRUE(f);
    // Cuts the detail at the first full stop followed by a space, which leaves just the joined
    // monitor lines.
    EXPECT_EQ(f->detail.substr(0, f->detail.find(". ")),
              "Monitor 1: 60 Hz, aceita 69 Hz; Monitor 3: 120 Hz, aceita 240 Hz");
    EXPECT_EQ(displays_below_max({d(1, 60, 69), d(2, 165, 165)}).size(), 1u);
}

}  // namespace
}  // namespace zt::scan
