/*
 * Tests how a report is reduced to the sampler's start values, and what one run of the scan
 * thread's body leaves behind. The first tests call the value functions on hand-built reports. The
 * others run setup_scan_thread directly on the test's own thread, with callbacks that record
 * events and sampler starts, so the vectors can be read without locking once the call returns.
 */
#include "agent/scan/scan_thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zt::scan {
namespace {

DisplayFacts display(double hz, std::optional<bool> hdr = std::nullopt) {
    DisplayFacts d;
    d.name = "Monitor";
    d.refresh_hz = hz;
    d.hdr_enabled = hdr;
    return d;
}

// Rates are compared as whole tenths, not as doubles: 59.94 gives 599 against 600 and counts as
// mixed, while 143.999 and 144 both give 1440. Not a number gives 0, so it matches a real 0.0.
TEST(SamplerStartValues, RefreshRatesInTenthsDecideMixedRefresh) {
    struct Case {
        const char* name;
        std::vector<double> rates;
        bool mixed;
    } cases[] = {
        {"59.94 and 60", {59.94, 60}, true},
        {"143.999 and 144", {143.999, 144}, false},
        {"no display", {}, false},
        {"one display", {165}, false},
        {"three at two rates", {60, 144, 60}, true},
        {"not a number beside 0", {std::nan(""), 0.0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetupReport r;
        for (double hz : c.rates) r.facts.displays.push_back(display(hz));
        EXPECT_EQ(sampler_start_values(r).mixed_refresh, c.mixed);
    }
}

TEST(SamplerStartValues, RefreshTenthsRoundsHalvesAwayAndSaturates) {
    EXPECT_EQ(refresh_tenths(59.94), 599);
    EXPECT_EQ(refresh_tenths(143.999), 1440);
    EXPECT_EQ(refresh_tenths(0.05), 1);
    // -0.05 * 10 is -0.5, which goes away from zero to -1; rounding halves upwards would give 0.
    EXPECT_EQ(refresh_tenths(-0.05), -1);
    EXPECT_EQ(refresh_tenths(std::nan("")), 0);
    EXPECT_EQ(refresh_tenths(std::numeric_limits<double>::infinity()), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(refresh_tenths(-1e300), std::numeric_limits<int64_t>::min());
}

TEST(SamplerStartValues, FirstAdapterAndHdr) {
    SetupReport r;
    auto none = sampler_start_values(r);
    EXPECT_EQ(none.dedicated_vram_bytes, 0u);
    EXPECT_FALSE(none.luid);
    EXPECT_FALSE(none.any_hdr);
    EXPECT_EQ(none.fixed, 10u);

    GpuAdapter a;
    a.dedicated_vram_bytes = 8ull << 30;
    a.luid_high = 0;
    a.luid_low = 0x1234;
    GpuAdapter b;
    // A second adapter with a different size shows that the values come from the first one, not
    // from the last or from a sum.
    b.dedicated_vram_bytes = 1;
    r.facts.gpu.adapters = {a, b};
    // HDR off, unknown and on: a single display with it on is enough for any_hdr.
    r.facts.displays = {display(60, false), display(60), display(144, true)};
    auto v = sampler_start_values(r);
    EXPECT_EQ(v.dedicated_vram_bytes, 8ull << 30);
    ASSERT_TRUE(v.luid);
    EXPECT_EQ(v.luid->second, 0x1234u);
    EXPECT_TRUE(v.any_hdr);
}

// The callbacks capture this, so a Host must stay in place and outlive the ScanThreadHost it hands
// out.
struct Host {
    ReportSlot slot;
    SamplerGate gate;
    std::vector<std::pair<std::string, json::Json>> events;
    std::vector<SamplerStart> starts;
    Result<void, OsError> start_result;
    int scans = 0;

    ScanThreadHost host() {
        ScanThreadHost h;
        h.slot = &slot;
        h.gate = &gate;
        h.emit = [this](std::string_view e, const json::Json& p) { events.emplace_back(std::string(e), p); };
        h.start_sampler = [this](const SamplerStart& s) {
            starts.push_back(s);
            return start_result;
        };
        h.scan = [this] {
            SetupReport r;
            // The running count serves as the time stamp, so a test can tell which scan a stored
            // report came from.
            r.collected_at = std::to_string(++scans);
            r.facts.displays = {display(59.94), display(60)};
            return r;
        };
        return h;
    }
};

TEST(SetupScanThread, StoresTheReportTellsThePageAndStartsTheSamplerOnce) {
    Host h;
    EXPECT_FALSE(h.slot.get());
    setup_scan_thread(h.host());
    auto first = h.slot.get();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->collected_at, "1");
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0].first, "setup:ready");
    EXPECT_TRUE(h.events[0].second.is_null());
    ASSERT_EQ(h.starts.size(), 1u);
    EXPECT_TRUE(h.starts[0].mixed_refresh);
    EXPECT_TRUE(h.gate.started);

    // A second run replaces the report but never starts a second sampler.
    setup_scan_thread(h.host());
    EXPECT_EQ(h.slot.get()->collected_at, "2");
    // The slot swaps its pointer and leaves the old report alone, which the shared_ptr in first
    // keeps alive.
    EXPECT_EQ(first->collected_at, "1");  // a reader's copy stays alive and unchanged
    EXPECT_EQ(h.starts.size(), 1u);
}

TEST(SetupScanThread, ASamplerThatCannotStartIsReportedAndLeavesTheFlagUnset) {
    Host h;
    h.start_result = err(OsError{8, "Memória insuficiente para processar este comando."});
    setup_scan_thread(h.host());
    ASSERT_EQ(h.events.size(), 2u);
    EXPECT_EQ(h.events[0].first, "setup:ready");
    EXPECT_EQ(h.events[1].first, "agent:error");
    EXPECT_EQ(h.events[1].second, "thread do amostrador: Memória insuficiente para processar este comando.");
    // The flag stands for a sampler that did start, not for an attempt.
    EXPECT_FALSE(h.gate.started);
    EXPECT_TRUE(h.slot.get());  // the report stays stored
}

}  // namespace
}  // namespace zt::scan
