// The game in play over virtual time: declared beats watch-only, which beats the dominating 3D.
#include "agent/live/game_choice.h"

#include <gtest/gtest.h>

#include "agent/live/judge_test_rig.h"

namespace zt::live {
namespace {

using testing::JudgeRig;

// Each step starts a stronger source while the weaker ones keep running, so a change of game shows
// precedence and not the end of a process.
TEST(LiveGame, DeclaredBeatsWatchOnlyWhichBeatsTheDominating3D) {
    JudgeRig r;
    r.p.add_gpu_counters();
    r.p.add_process(7000, "unknown3d.exe", 1);
    r.p.gpu(7000, 30);
    MonitorInputs in;
    in.luid = Luid{0, 0xD1A4};
    r.start(in);
    r.go(40);
    EXPECT_FALSE(r.judge->rules().game_present) << "30 % for 40 s is not yet inferred";
    // The window is now full and its mean of 30 is above the 25 needed.
    r.go(60);
    EXPECT_EQ(r.judge->rules().game_source, 3);
    EXPECT_EQ(r.judge->rules().game_label, "processo 3D dominante (inferido)");
    monitor_set_watch_only(r.shared, {"watch*.exe"});
    r.run->at(61, [&] { r.p.add_process(7100, "watched.exe"); });
    r.go(64);
    EXPECT_EQ(r.judge->rules().game_source, 2);
    EXPECT_EQ(r.judge->rules().game_pid, 7100u);
    monitor_names_set(r.shared, {"FiveM.exe"});
    r.run->at(65, [&] { r.p.add_process(7200, "FiveM.exe"); });
    r.go(68);
    EXPECT_EQ(r.judge->rules().game_pid, 7200u);
    EXPECT_EQ(r.judge->rules().game_label, "jogo declarado (só observar)") << "a protected launcher";
    // watched.exe is now declared and still matches "watch*.exe"; the declaration wins, so the
    // same process goes from source 2 to source 1.
    monitor_names_set(r.shared, {"watched.exe"});
    r.go(72);
    EXPECT_EQ(r.judge->rules().game_source, 1);
    EXPECT_EQ(*r.judge->rules().game_name, "watched.exe");
}

}  // namespace
}  // namespace zt::live
