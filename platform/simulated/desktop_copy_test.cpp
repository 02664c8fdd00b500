// Another process looks at the running copy of the program through its session: whether it runs
// or ends, which process shows it, and asks it to end as the end of a Windows session does, one copy by its process id.
#include "platform/desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "common/json.h"
#include "platform/processes.h"
#include "platform/simulated/desktop_sim.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::desktop {
namespace {

using namespace std::chrono_literals;

// The session's loop on a thread of its own, as the program's main thread runs it.
class Loop {
public:
    explicit Loop(Session& s) : s_(s), thread_([this] { s_.run([this] { return !stop_.load(); }); }) {}
    ~Loop() { stop(); }
    void stop() {
        if (!thread_.joinable()) return;
        stop_ = true;
        s_.wake();
        thread_.join();
    }

private:
    Session& s_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(SimCopySession, TheCopyIsSeenByItsProcessIdAndAskedToEnd) {
    zt::testing::TempMachine m;
    const uint32_t self = proc::current_pid();
    EXPECT_EQ(*copy_session(self), CopySession::None);  // nobody holds the session yet
    EXPECT_TRUE(session_copies()->empty());
    EXPECT_EQ(end_copy_session(self, 2s).error().code, win_error::not_found);

    std::atomic<int> ends{0};
    SessionHandlers h;
    h.end_session = [&](auto) { ++ends; };
    h.end_reason = "Desfazendo os ajustes do Turbo";
    auto s = open_session("com.tessmark.zantor", std::move(h));
    ASSERT_TRUE(s) << s.error().text();
    // The session's window answers on the thread that runs its loop.
    Loop loop(**s);
    EXPECT_EQ(*copy_session(self), CopySession::Running);
    EXPECT_EQ(*session_copies(), std::vector<uint32_t>{self});
    EXPECT_EQ(*copy_session(self + 4), CopySession::None);
    // Another copy's request is not this one's.
    EXPECT_EQ(end_copy_session(self + 4, 2s).error().code, win_error::not_found);
    EXPECT_EQ(ends.load(), 0);
    ASSERT_TRUE(end_copy_session(self, 5s));
    EXPECT_EQ(ends.load(), 1);
    EXPECT_EQ(sim::desktop_record().value("sessionEnds", 0), 1);
    // The tool's request, without a process id, still reaches it.
    auto said = sim::desktop_request("sessao fim");
    ASSERT_TRUE(said);
    EXPECT_EQ(*said, "ok");
    EXPECT_EQ(ends.load(), 2);

    (*s)->withdraw();
    EXPECT_EQ(*copy_session(self), CopySession::Ending);
    EXPECT_EQ(*session_copies(), std::vector<uint32_t>{self});  // ending, and still there
    loop.stop();
    s->reset();
    EXPECT_EQ(*copy_session(self), CopySession::None);
    EXPECT_TRUE(session_copies()->empty());
}

// A copy running elevated: the session's end from a process that is not (the request marked
// "medio") is refused as Windows' message filter refuses it; its end request reaches it, answered
// at once and handled on the window's thread.
TEST(SimCopySession, AnElevatedCopyRefusesTheSessionsEndAndTakesItsEndRequest) {
    zt::testing::TempMachine m;
    const uint32_t self = proc::current_pid();
    EXPECT_EQ(request_copy_end(self).error().code, win_error::file_not_found);  // nobody listens
    ::setenv(sim::kAdminEnv, "1", 1);
    std::atomic<int> ends{0};
    SessionHandlers h;
    h.end_session = [&](auto) { ++ends; };
    auto s = open_session("com.tessmark.zantor", std::move(h));
    ASSERT_TRUE(s) << s.error().text();
    Loop loop(**s);
    auto negado = sim::desktop_request("sessao fim " + std::to_string(self) + " medio");
    ASSERT_TRUE(negado);
    EXPECT_EQ(*negado, "negado");
    EXPECT_EQ(ends.load(), 0);
    EXPECT_EQ(request_copy_end(self + 4).error().code, win_error::file_not_found);  // another copy's
    ASSERT_TRUE(request_copy_end(self));
    for (int i = 0; i < 500 && ends.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ends.load(), 1);
    // The session's end from an administrator's process is not filtered.
    ASSERT_TRUE(end_copy_session(self, 5s));
    EXPECT_EQ(ends.load(), 2);
    ::unsetenv(sim::kAdminEnv);
    loop.stop();
}

// The end of the session is sent to the session's window: its handler runs while the window's
// thread goes on answering what other threads send it (a setting's broadcast), so a handler that
// waits on such a thread is never held by its own window; a window whose thread does not answer is
// not answered for.
TEST(SimCopySession, TheWindowAnswersSentMessagesWhileTheEndOfTheSessionRuns) {
    zt::testing::TempMachine m;
    std::atomic<int> ends{0};
    SessionHandlers h;
    h.end_reason = "Desfazendo os ajustes do Turbo";
    h.end_session = [&](auto) {
        // Another thread broadcasts a setting, and this handler waits until the window heard it.
        std::thread([] { sim::broadcast_setting_change(sim::kSpiSetMouse); }).join();
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (sim::desktop_record().value("settingChanges", json::Json::array()).empty() &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(5ms);
        ++ends;
    };
    auto s = open_session("com.tessmark.zantor", std::move(h));
    ASSERT_TRUE(s) << s.error().text();
    // No thread runs the window's loop yet: nobody answers for it.
    EXPECT_EQ(end_copy_session(proc::current_pid(), 1s).error().code, win_error::timeout);

    Loop loop(**s);
    const auto asked = std::chrono::steady_clock::now();
    auto said = sim::desktop_request("sessao fim", 30s);
    ASSERT_TRUE(said) << said.error();
    EXPECT_EQ(*said, "ok");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 15s);
    // The request left waiting before the loop ran was answered first, then this one.
    EXPECT_EQ(ends.load(), 2);
    const json::Json heard = sim::desktop_record().value("settingChanges", json::Json::array());
    ASSERT_FALSE(heard.empty());
    EXPECT_TRUE(heard[0].value("sessionHeld", false)) << heard.dump();
    EXPECT_EQ(heard[0].value("setting", 0u), sim::kSpiSetMouse) << heard.dump();
}

}  // namespace
}  // namespace zt::desktop
