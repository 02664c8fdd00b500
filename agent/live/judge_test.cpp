// The judgement over virtual time on an in-memory machine: the alert list and its order, a sleep
// emptying every rule's histories, the top lists and the snapshot sent while the view is visible.
#include "agent/live/judge.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "agent/live/judge_test_rig.h"
#include "common/json.h"

namespace zt::live {
namespace {

using testing::JudgeRig;
using testing::kJudgeMiB;

// --- Rules --------------------------------------------------------------------------------------

TEST(LiveRules, CommitHoldsThreeHundredSecondsAndOneLowTickClearsIt) {
    JudgeRig r;
    r.commit(0.5);
    r.start();
    r.run->at(700, [&] { r.commit(0.97); });
    double first = -1;
    r.go(2500, [&](const PassReport& pr) {
        if (pr.full_tick && first < 0 && r.has("R-MEM-COMMIT")) first = r.run->elapsed();
    });
    // The 600-s mean crosses 0.85 about 450 s after 0.5 became 0.97; then 300 s of hold.
    ASSERT_GT(first, 0);
    const double crossed = 700 + 600 * (0.85 - 0.5) / (0.97 - 0.5);
    EXPECT_NEAR(first, crossed + 300, 12);
    EXPECT_EQ(r.alert("R-MEM-COMMIT")->severity, 4) << "0.97 is over 0.95";
    // Once the mean falls under 0.85 the alert goes at once.
    r.run->at(2501, [&] { r.commit(0.2); });
    double gone = -1;
    r.go(2800, [&](const PassReport& pr) {
        if (pr.full_tick && gone < 0 && !r.has("R-MEM-COMMIT")) gone = r.run->elapsed();
    });
    const double below = 2501 + 600 * (0.97 - 0.85) / (0.97 - 0.2);
    EXPECT_NEAR(gone, below, 12);
}

TEST(LiveRules, AlertListOrder) {
    JudgeRig r;
    r.p.add_gpu_counters();
    r.p.add_process(7000, "game.exe", 1);
    r.p.add_process(8, "dwm.exe", 0.1);
    r.p.gpu(7000, 99);
    r.p.gpu(8, 30, "High Priority 3D", 1);
    r.commit(0.99);
    MonitorInputs in;
    in.luid = Luid{0, 0xD1A4};
    in.any_hdr = true;
    r.start(in);
    r.go(700);
    std::vector<std::string_view> ids;
    for (const auto& a : r.judge->alerts()) ids.push_back(a.rule_id);
    ASSERT_EQ(ids, (std::vector<std::string_view>{"R-MEM-COMMIT", "R-GPU-3D-SAT", "R-DWM-HP3D"}));
    const LiveAlert* d = r.alert("R-DWM-HP3D");
    EXPECT_EQ(d->pid, 8u);
    EXPECT_EQ(d->ctx, 0x400u);
    EXPECT_EQ(*d->name, "dwm.exe");
}

// A sleep of 600 s in the middle of a saturated game with OBS losing frames, the window manager
// busy and real memory pressure: after the wake nothing of before counts. 20 s later no window
// has a valid mean, no hold runs, no alert is up and the game is no longer inferred; once the
// windows have filled again the alerts come back.
TEST(LiveRules, ASleepEmptiesEveryWindowHoldRingBaselineAndCandidate) {
    JudgeRig r;
    r.p.add_gpu_counters();
    r.p.add_process(7000, "VALORANT-Win64-Shipping.exe", 1);
    r.p.add_process(8, "dwm.exe", 0.1);
    r.p.gpu(7000, 96);
    r.p.gpu(8, 30, "High Priority 3D", 1);
    r.p.counter("\\Memory\\Pages Input/sec").per_second = 300;
    r.p.counter("\\Memory\\Pages Output/sec").per_second = 150;
    r.p.counter("\\Memory\\Free & Zero Page List Bytes").value = 100.0 * kJudgeMiB;
    r.p.counter("\\Memory\\Standby Cache Normal Priority Bytes").value = 200.0 * kJudgeMiB;
    MonitorInputs in;
    in.luid = Luid{0, 0xD1A4};
    r.start(in);
    uint64_t frames = 0;
    for (int s = 0; s < 2000; s += 2)
        r.run->at(s, [&] {
            frames += 120;
            ObsReading o;
            o.render_total = frames;
            o.render_skipped = frames / 100;
            r.obs = o;
        });
    r.go(400);
    const char* before[] = {"R-GPU-3D-SAT", "R-DWM-HP3D", "R-MEM-REAL-PRESSURE", "R-OBS-RENDER-LAG"};
    for (const char* id : before) ASSERT_TRUE(r.has(id)) << id;
    ASSERT_EQ(r.judge->rules().game_source, 3);

    r.run->sleep_at(401, 600);
    r.go(401 + 600 + 20);
    for (const char* id : before) EXPECT_FALSE(r.has(id)) << id;
    const RulesStatus& rs = r.judge->rules();
    EXPECT_EQ(rs.gpu3d_avg, -1.0f);
    EXPECT_EQ(rs.gpu3d_held_s, 0.0f);
    EXPECT_EQ(rs.dwm_hp3d_avg, -1.0f);
    EXPECT_EQ(rs.obs_render_rate, -1.0f);
    EXPECT_FALSE(rs.game_present) << "the 3D leader needs 54 s of samples again";
    EXPECT_EQ(r.st->figures.mem_pressure_held_s, 0.0f);
    EXPECT_EQ(r.judge->rule("R-GPU-3D-SAT").held, 0);
    EXPECT_EQ(r.st->figures.pages_output_avg, -1.0f) << "the 60-s page-write window is empty";

    r.go(401 + 600 + 100);
    EXPECT_TRUE(r.has("R-GPU-3D-SAT"));
    EXPECT_TRUE(r.has("R-OBS-RENDER-LAG"));
    EXPECT_EQ(r.judge->rules().game_source, 3);
    r.go(401 + 600 + 300);
    EXPECT_TRUE(r.has("R-DWM-HP3D"));
    EXPECT_TRUE(r.has("R-MEM-REAL-PRESSURE"));
}

// --- Process rows -------------------------------------------------------------------------------

TEST(LiveGame, TopGpuLeavesIdleProcessesOutAndTheTopListsAreOrdered) {
    JudgeRig r;
    r.p.add_gpu_counters();
    r.p.add_process(7000, "a.exe", 0.5, 900ull << 20);
    r.p.add_process(7004, "b.exe", 0.1, 2000ull << 20);
    r.p.gpu(7000, 40);
    MonitorInputs in;
    in.luid = Luid{0, 0xD1A4};
    r.start(in);
    r.go(10);
    ASSERT_EQ(r.judge->top(2).size(), 1u);
    EXPECT_EQ(r.judge->top(2)[0].pid, 7000u);
    EXPECT_EQ(r.judge->top(1)[0].pid, 7004u);
    EXPECT_EQ(r.judge->top(0)[0].pid, 7000u);
    EXPECT_FLOAT_EQ(r.judge->top(1)[0].private_mb, 2000);
}

// --- The document --------------------------------------------------------------------------------

TEST(LiveSnapshot, SentOnlyWhileVisibleWithTheLiveFigures) {
    JudgeRig r;
    r.start();
    r.go(10);
    const size_t shown = r.docs.size();
    EXPECT_GE(shown, 5u);
    r.shared.visible = false;
    r.go(20);
    EXPECT_EQ(r.docs.size(), shown);
    auto j = json::parse_strict(r.docs.back());
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["system"]["processCount"], 3);
    EXPECT_EQ((*j)["topRam"][0]["name"], "Zantor.exe");
}

}  // namespace
}  // namespace zt::live
