// The judgement over virtual time on an in-memory machine, for the tests of its parts: an hour
// awake with System, the shell and the program running, and a desk that records the tray, the
// notifications and the documents.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/live/judge.h"
#include "agent/live/live_test_util.h"
#include "agent/live/sampler.h"
#include "agent/live/virtual_run.h"
#include "platform/clock.h"

namespace zt::live::testing {

inline constexpr double kJudgeMiB = 1048576.0;

// Member order matters. The fake clock is installed before the members below it are built and
// outlives them, and run and m are destroyed before the state and judge they refer to. The desk's
// callbacks hold this, so the rig must stay where it was built.
struct JudgeRig {
    clk::FakeClock clock;
    clk::ScopedClock use{clock};
    FakePlatform p;
    MonitorShared shared;
    // The callbacks read these four values when called, so a test can change them in the middle of
    // a run.
    std::optional<ObsReading> obs;
    std::optional<uint32_t> foreground;
    std::optional<uint32_t> notif_state = kNotificationsAccepted;
    std::optional<uint32_t> drivers = 180;
    std::vector<std::pair<std::string, std::string>> shown;
    std::vector<std::pair<std::string, bool>> tray;  // tooltip, icon given
    std::vector<std::string> docs;
    std::unique_ptr<LiveJudge> judge;
    std::unique_ptr<MonitorState> st;
    std::unique_ptr<Monitor> m;
    std::unique_ptr<VirtualRun> run;

    JudgeRig() {
        p.add_memory_counters();
        p.add_process(4, "System");
        p.add_process(100, "explorer.exe");
        // The snapshot test counts on these three processes and on this one leading the memory
        // list.
        p.add_process(p.pid, "Zantor.exe", 0.02, 80ull << 20);
        // Awake time well past the first ten minutes.
        clock.advance(std::chrono::hours(1));
    }
    LiveDesk desk() {
        LiveDesk d;
        d.obs = [this] {
            // Copied before the flag is cleared, so a scene change reaches the rules in one
            // reading only.
            auto r = obs;
            if (obs) obs->scene_changed = false;
            return r;
        };
        d.foreground_pid = [this] { return foreground; };
        d.notification_state = [this] { return notif_state; };
        d.driver_count = [this] { return drivers; };
        d.default_icon = [] {
            RgbaImage i{32, 32, std::vector<uint8_t>(32 * 32 * 4, 10)};
            return std::optional<RgbaImage>(i);
        };
        d.set_tray = [this](std::string_view t, const RgbaImage* icon) {
            tray.emplace_back(std::string(t), icon != nullptr);
            return true;
        };
        d.notify = [this](std::string_view t, std::string_view b) { shown.emplace_back(std::string(t), std::string(b)); };
        d.emit = [this](std::string_view, std::string payload) { docs.push_back(std::move(payload)); };
        return d;
    }
    void start(MonitorInputs in = {}) {
        judge = std::make_unique<LiveJudge>(shared, desk());
        auto s = monitor_start(p, in);
        // ASSERT macros return from the enclosing function, which is why start and go must return
        // void.
        ASSERT_TRUE(s) << s.error();
        st = std::move(*s);
        // Documents are sent only while the view is visible; a test sets this to false to stop
        // them.
        shared.visible = true;
        m = std::make_unique<Monitor>(shared, *st, *judge, [] { return ObsFlags{}; });
        run = std::make_unique<VirtualRun>(*m, shared, clock);
    }
    void go(double seconds, const std::function<void(const PassReport&)>& f = {}) {
        // seconds is a moment counted from the start, not a duration: go(10) followed by go(20)
        // runs ten seconds more.
        run->run(seconds, f);
        ASSERT_FALSE(run->busy_loop());
    }
    bool has(std::string_view id) const {
        for (const auto& a : judge->alerts())
            if (a.rule_id == id) return true;
        return false;
    }
    const LiveAlert* alert(std::string_view id) const {
        // Points into the judge's own list, so it is good only until the next pass rebuilds the
        // alerts.
        for (const auto& a : judge->alerts())
            if (a.rule_id == id) return &a;
        return nullptr;
    }
    void commit(double ratio) {
        // Counted in pages of 4096 bytes: 40 GiB is 10,485,760 pages, so a ratio of 0.5 commits
        // 5,242,880.
        p.perf.commit_limit = (40ull << 30) / 4096;
        p.perf.commit_total = static_cast<uint64_t>(ratio * static_cast<double>(p.perf.commit_limit));
    }
};

}  // namespace zt::live::testing
