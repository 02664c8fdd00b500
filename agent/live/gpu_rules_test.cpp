// The GPU rules over virtual time: the saturation's hold and its levels beside OBS's render losses.
#include "agent/live/gpu_rules.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "agent/live/judge_test_rig.h"

namespace zt::live {
namespace {

using testing::JudgeRig;

TEST(LiveRules, GpuSaturationHoldsThirtySecondsThenInfoAndCriticalWithOBSRenderLoss) {
    JudgeRig r;
    r.p.add_gpu_counters();
    r.p.add_process(7000, "game.exe", 1);
    r.p.gpu(7000, 96);
    MonitorInputs in;
    in.luid = Luid{0, 0xD1A4};
    r.start(in);
    // The mean is valid once the ring covers 54 s; 30 s of hold after that.
    r.go(80);
    EXPECT_FALSE(r.has("R-GPU-3D-SAT"));
    r.go(90);
    ASSERT_TRUE(r.has("R-GPU-3D-SAT"));
    EXPECT_EQ(r.alert("R-GPU-3D-SAT")->severity, 2);
    EXPECT_EQ(r.alert("R-GPU-3D-SAT")->ctx, 0x01u) << "OBS not available";
    // OBS renders with 0.2 % of its frames skipped.
    uint64_t frames = 0;
    for (int s = 91; s < 200; s += 2)
        r.run->at(s, [&] {
            frames += 120;
            ObsReading o;
            o.render_total = frames;
            o.render_skipped = frames / 500;
            r.obs = o;
        });
    r.go(200);
    ASSERT_TRUE(r.has("R-GPU-3D-SAT"));
    EXPECT_EQ(r.alert("R-GPU-3D-SAT")->severity, 4);
    EXPECT_EQ(r.alert("R-GPU-3D-SAT")->ctx, 0x10u);
    EXPECT_TRUE(r.has("R-OBS-RENDER-LAG"));
    EXPECT_EQ(r.alert("R-OBS-RENDER-LAG")->severity, 3) << "0.2 % is above 0.1 %";
}

}  // namespace
}  // namespace zt::live
