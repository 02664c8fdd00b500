// The OBS rules over virtual time: the reconnecting stream, the quiet spells and the link going away.
#include "agent/live/obs_rules.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "agent/live/judge_test_rig.h"

namespace zt::live {
namespace {

using testing::JudgeRig;

// The feeder below gives a reading every 2 s with 120 more frames and no skipped count set, so the
// network alert can come only from the reconnecting flag.
TEST(LiveRules, ObsReconnectingWhileStreamingIsCriticalAndASceneChangeQuietsTheRender) {
    JudgeRig r;
    r.start();
    uint64_t frames = 0;
    bool reconnecting = false, scene = false, gone = false;
    for (int s = 0; s < 200; s += 2)
        r.run->at(s, [&] {
            if (gone) return;
            frames += 120;
            ObsReading o;
            o.streaming = true;
            o.reconnecting = reconnecting;
            o.render_total = o.encode_total = o.net_total = frames;
            o.scene_changed = scene;
            // The flag is used up by one reading, so the quiet spell is not extended by the next.
            scene = false;
            r.obs = o;
        });
    r.run->at(20, [&] { reconnecting = true; });
    r.go(23);
    ASSERT_TRUE(r.has("R-OBS-NET-DROP"));
    EXPECT_EQ(r.alert("R-OBS-NET-DROP")->severity, 4);
    EXPECT_EQ(r.alert("R-OBS-NET-DROP")->ctx, 0x40u);
    EXPECT_EQ(r.judge->rules().obs_encode_rate, -1.0f) << "no encode ratio before 54 s";
    r.run->at(22, [&] { reconnecting = false; });
    // By now the rings reach back over a full window, so the render rate is a real 0 and not -1.
    r.go(100);
    EXPECT_FALSE(r.has("R-OBS-NET-DROP"));
    EXPECT_EQ(r.judge->rules().obs_render_rate, 0.0f);
    r.run->at(101, [&] { scene = true; });
    // The reading at 102 carries the scene change and quiets the render until at least 112, so 105
    // falls inside.
    r.go(105);
    EXPECT_EQ(r.judge->rules().obs_render_rate, -1.0f) << "render quiet after a scene change";
    EXPECT_EQ(r.judge->rule("R-OBS-RENDER-LAG").ctx, 0x20u);
    // The link goes away: the OBS rules fall silent.
    r.run->at(110, [&] {
        // Without this the feeder would put a reading back at its next turn.
        gone = true;
        r.obs.reset();
    });
    r.go(120);
    EXPECT_FALSE(r.judge->rules().obs_connected);
    EXPECT_EQ(r.judge->rules().obs_net_rate, -1.0f);
}

}  // namespace
}  // namespace zt::live
