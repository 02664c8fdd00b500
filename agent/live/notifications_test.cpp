// The notifications and the tray: once an episode, spaced, held and at most four a pass; the texts
// and the badge.
#include "agent/live/notifications.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/live/judge_test_rig.h"

namespace zt::live {
namespace {

using testing::JudgeRig;

// Each notify call is one pass over the list that alerts_collect last built from the states, so a
// changed commit_state counts only after a new collect.
TEST(LiveNotify, OncePerEpisodeSpacedHeldAndAtMostFourAPass) {
    JudgeRig r;
    r.start();
    LiveJudge& j = *r.judge;
    MonitorState& st = *r.st;
    // Alerts set by hand: commit critical.
    st.commit_state = 4;
    j.alerts_collect(st);
    j.notify(st);
    ASSERT_EQ(r.shown.size(), 1u);
    EXPECT_EQ(r.shown[0].first, "Memória comprometida no limite");
    EXPECT_EQ(r.tray.back().first, "Zantor: alerta crítico — abra o Ao Vivo");
    j.notify(st);
    EXPECT_EQ(r.shown.size(), 1u) << "once per episode";
    // The episode ends and comes back within 1800 s: spaced out.
    st.commit_state = 0;
    j.alerts_collect(st);
    // This pass without the alert is what closes the episode; without it the return below would be
    // a mere continuation.
    j.notify(st);
    EXPECT_EQ(r.tray.back().first, "Zantor");
    // 600 s is less than the 1800 s spacing, so the new episode is marked done without a
    // notification.
    r.clock.advance(std::chrono::seconds(600));
    st.commit_state = 4;
    j.alerts_collect(st);
    j.notify(st);
    EXPECT_EQ(r.shown.size(), 1u);
    // Warning only: amber tray, no notification.
    st.commit_state = 3;
    j.alerts_collect(st);
    j.notify(st);
    EXPECT_EQ(r.shown.size(), 1u);
    EXPECT_EQ(r.tray.back().first, "Zantor: aviso ativo — abra o Ao Vivo");
}

TEST(LiveNotify, HeldWhileTheGameIsInFrontThenShownOrDroppedAfter1800s) {
    // The two waits lie on either side of the 1800 s limit, each with a fresh rig so that no slot
    // state carries over.
    for (double wait : {600.0, 1900.0}) {
        JudgeRig r;
        r.p.add_process(7000, "game.exe");
        // The foreground process is matched by image name through the scanner, so the process and
        // its declared name are set up before the run.
        monitor_names_set(r.shared, {"game.exe"});
        r.start();
        r.go(2);
        r.foreground = 7000;
        r.st->commit_state = 4;
        r.judge->alerts_collect(*r.st);
        // This call starts the hold; the wait below is measured from it.
        r.judge->notify(*r.st);
        EXPECT_TRUE(r.shown.empty());
        r.clock.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(wait)));
        // With another process in front the hold is lifted, and the age of the wait alone decides:
        // 600 s is shown, 1900 s is dropped.
        r.foreground = 100;
        r.judge->notify(*r.st);
        EXPECT_EQ(r.shown.size(), wait < 1800 ? 1u : 0u) << wait;
    }
    // Windows not accepting notifications holds them too.
    JudgeRig r;
    r.start();
    // A known state other than the accepting one is enough, as this rig adds no game.
    r.notif_state = 3;
    r.st->commit_state = 4;
    r.judge->alerts_collect(*r.st);
    r.judge->notify(*r.st);
    EXPECT_TRUE(r.shown.empty());
}

TEST(LiveNotify, NotificationTextsAndTheBadge) {
    LiveAlert a;
    a.rule_id = "R-VRAM-SAT-GAME";
    a.value = 0.934;
    a.name = std::make_shared<const std::string>("game.exe");
    const auto t = notification_text(a);
    EXPECT_EQ(t.title, "VRAM do jogo transbordando para a RAM");
    EXPECT_EQ(t.body, "VRAM em 93% e memória compartilhada subindo (game.exe). Reduza texturas ou resolução no jogo, "
                      "ou feche apps que usam a GPU.");
    // The name is still set from above, but the OBS texts leave it out, while the general text for
    // R-X appends it.
    a.rule_id = "R-OBS-NET-DROP";
    a.value = 0.01234;
    EXPECT_EQ(notification_text(a).body, "1.23% em 60 s.");
    a.rule_id = "R-X";
    EXPECT_EQ(notification_text(a).body, "R-X (game.exe)");

    // 32 x 32: radius 7.68 centred at (23.32, 23.32), white ring out to 9.3696.
    RgbaImage i{32, 32, std::vector<uint8_t>(32 * 32 * 4, 10)};
    tray_badge(i, 3);
    auto px = [&](int x, int y) { return &i.pixels[static_cast<size_t>(y * 32 + x) * 4]; };
    EXPECT_EQ(px(23, 23)[0], 239);
    EXPECT_EQ(px(23, 23)[1], 68);
    EXPECT_EQ(px(23, 23)[3], 255);
    // (15, 23): centre distance 23.32 - 15.5 = 7.82: the white ring.
    EXPECT_EQ(px(15, 23)[0], 255);
    EXPECT_EQ(px(15, 23)[1], 255);
    // (13, 23): 9.82, beyond the ring: unchanged.
    EXPECT_EQ(px(13, 23)[0], 10);
    EXPECT_EQ(px(0, 0)[0], 10);
    RgbaImage amber{32, 32, std::vector<uint8_t>(32 * 32 * 4, 0)};
    tray_badge(amber, 2);
    // Byte 1 is green, which is 158 in amber and 68 in red, so it tells the two badges apart.
    EXPECT_EQ(amber.pixels[(23 * 32 + 23) * 4 + 1], 158);
    // 100 bytes make 25 pixels, less than one row of 32, so nothing may be drawn.
    RgbaImage short_buffer{32, 32, std::vector<uint8_t>(100, 0)};
    tray_badge(short_buffer, 3);
    EXPECT_EQ(short_buffer.pixels[0], 0);
}

TEST(LiveNotify, FiveCriticalAlertsGiveFourNowAndTheFifthNext) {
    JudgeRig r;
    r.p.add_gpu_counters();
    r.start();
    r.go(2);
    LiveJudge& j = *r.judge;
    // Five critical growth reports through the alert list.
    std::vector<LiveAlert>& list = const_cast<std::vector<LiveAlert>&>(j.alerts());
    // The list is replaced in place and not collected again, so both passes see exactly these five
    // alerts.
    list.clear();
    // rule_id is a view that the slots keep between passes, so the ids need storage that outlasts
    // the loop.
    static const std::string_view ids[] = {"R-A", "R-B", "R-C", "R-D", "R-E"};
    for (auto id : ids) {
        LiveAlert a;
        a.rule_id = id;
        a.severity = 4;
        list.push_back(a);
    }
    j.notify(*r.st);
    EXPECT_EQ(r.shown.size(), 4u);
    // The first four are done by now, and R-E, last in the list, was left open by the cap. It has
    // no name, so its body is the bare id.
    j.notify(*r.st);
    ASSERT_EQ(r.shown.size(), 5u);
    EXPECT_EQ(r.shown[4].second, "R-E");
}

}  // namespace
}  // namespace zt::live
