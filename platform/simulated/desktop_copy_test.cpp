// Another process looks at the running copy of the program through its session: whether it runs
// or ends, which process shows it, and asks it to end as the end of a Windows session does, one copy by its process id.
#include "platform/desktop.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/processes.h"
#include "platform/simulated/desktop_sim.h"
#include "tests/support/temp_machine.h"

namespace zt::desktop {
namespace {

using namespace std::chrono_literals;

TEST(SimCopySession, TheCopyIsSeenByItsProcessIdAndAskedToEnd) {
    zt::testing::TempMachine m;
    const uint32_t self = proc::current_pid();
    EXPECT_EQ(*copy_session(self), CopySession::None);  // nobody holds the session yet
    EXPECT_TRUE(session_copies()->empty());
    EXPECT_EQ(end_copy_session(self, 2s).error().code, win_error::not_found);

    std::atomic<int> ends{0};
    SessionHandlers h;
    h.end_session = [&] { ++ends; };
    h.end_reason = "Desfazendo os ajustes do Turbo";
    auto s = open_session("com.tessmark.zantor", std::move(h));
    ASSERT_TRUE(s) << s.error().text();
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
    s->reset();
    EXPECT_EQ(*copy_session(self), CopySession::None);
    EXPECT_TRUE(session_copies()->empty());
}

}  // namespace
}  // namespace zt::desktop
