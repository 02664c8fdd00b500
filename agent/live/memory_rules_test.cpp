// The memory rules over virtual time: the paging kinds and their bits, and the holds of the paging
// a game or a stream waits on.
#include "agent/live/memory_rules.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "agent/live/judge_test_rig.h"

namespace zt::live {
namespace {

using testing::JudgeRig;

// Drives the memory rules through the whole monitor: counters are scripted on the fake machine,
// virtual time runs on, and the figures and alerts are read back. The first test covers how reads,
// writes and paging file use are classified, the second who must be present and for how long
// before an alert.
TEST(LiveRules, PagingKindsAndBits) {
    // Traced by row: a rise of 3 points makes heavy paging without many writes; 120 writes do so
    // without a rise; 150 reads stay below the 200 needed despite 500 writes; 250 reads alone are
    // kind 1.
    struct Case {
        double reads, writes, pf_rise;
        uint8_t kind;
        uint32_t bits;
    } cases[] = {
        {250, 50, 3, 2, 0x8000},
        {250, 120, 0, 2, 0x4000},
        {150, 500, 3, 0, 0},
        {250, 50, 0, 1, 0},
    };
    for (const Case& c : cases) {
        // A new rig for each case, so that no history or baseline carries over.
        JudgeRig r;
        r.p.counter("\\Memory\\Pages Input/sec").per_second = c.reads;
        r.p.counter("\\Memory\\Pages Output/sec").per_second = c.writes;
        r.start();
        // The usage stays at 12 for 400 s to form the baseline, then moves, so the last 20 s show
        // the rise.
        r.run->at(400, [&] { r.p.counter("\\Paging File(_Total)\\% Usage").value = 12 + c.pf_rise; });
        r.go(420);
        EXPECT_EQ(r.st->figures.paging_kind, c.kind) << c.reads << " " << c.writes;
        // The mask keeps the two paging bits and drops the others the same word can carry.
        EXPECT_EQ(r.st->figures.mem_pressure_ctx & 0xC000, c.bits) << c.reads << " " << c.writes;
    }
}

TEST(LiveRules, PagingNeedsAGameOrAStreamAndSixtySeconds) {
    JudgeRig r;
    r.p.counter("\\Memory\\Pages Input/sec").per_second = 300;
    r.p.counter("\\Memory\\Pages Output/sec").per_second = 150;
    r.start();
    // 300 reads and 150 writes are heavy paging all along, so only the missing game keeps the rule
    // down.
    r.go(600);
    EXPECT_FALSE(r.has("R-MEM-PAGING")) << "neither a game nor a stream";
    monitor_names_set(r.shared, {"game.exe"});
    r.run->at(601, [&] { r.p.add_process(7000, "game.exe", 1, 4ull << 30); });
    // The game starts at 601, so the hold is at most 49 s here; by 720 it is well past 60.
    r.go(650);
    EXPECT_FALSE(r.has("R-MEM-PAGING")) << "held less than 60 s";
    r.go(720);
    ASSERT_TRUE(r.has("R-MEM-PAGING"));
    EXPECT_EQ(r.alert("R-MEM-PAGING")->severity, 3);
    // The alert's value is the mean number of pages read per second over the last minute.
    EXPECT_NEAR(r.alert("R-MEM-PAGING")->value, 300, 1);
}

}  // namespace
}  // namespace zt::live
