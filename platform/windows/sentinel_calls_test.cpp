// The calls the memory tools, the sentinel and the phone panel make, against the real system.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/text.h"
#include "platform/known_folders.h"
#include "platform/memory_status.h"
#include "platform/process_end.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "platform/top_windows.h"
#include "tests/support/child_mode.h"

namespace zt {
namespace {

using namespace std::chrono_literals;

ZT_CHILD_MODE("espera", [](const std::vector<std::string>&) {
    std::this_thread::sleep_for(60s);
    return 0;
});

bool absolute_windows_path(const std::string& p) { return p.size() >= 3 && p[1] == ':' && p[2] == '\\'; }

TEST(WinSentinel, KnownFoldersComeFromTheSystem) {
    auto w = folders::windows();
    ASSERT_TRUE(w) << w.error().text();
    EXPECT_TRUE(absolute_windows_path(*w)) << *w;
    EXPECT_TRUE(text::iequals_ascii(w->substr(w->size() - 8), "\\windows")) << *w;
    auto pf = folders::program_files();
    ASSERT_TRUE(pf) << pf.error().text();
    EXPECT_TRUE(absolute_windows_path(*pf)) << *pf;
}

TEST(WinSentinel, AProcessEndsThroughTheHandleItWasCheckedOn) {
    auto c = shell::spawn(proc::current_exe_path(), {"--zt-child", "espera"}, shell::SpawnOptions{});
    ASSERT_TRUE(c) << c.error().text();
    auto h = proc::open(c->pid(), proc::access::terminate | proc::access::query_limited);
    ASSERT_TRUE(h) << h.error().text();
    auto path = proc::image_path(*h);
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(*path, proc::current_exe_path());
    ASSERT_TRUE(proc::terminate(*h, 1));
    auto w = c->wait(30s);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->has_value());
    EXPECT_EQ(**w, 1u);
}

TEST(WinSentinel, MemoryStatusAndWindowsAreRead) {
    auto m = mem::global_status();
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_GT(m->total_phys, 0u);
    EXPECT_LE(m->avail_phys, m->total_phys);
    EXPECT_LE(m->load_pct, 100u);
    for (const auto& w : topwin::list()) EXPECT_NE(w.handle, 0u);
    // A handle that names no window is refused, not posted.
    EXPECT_FALSE(topwin::post_close(0x7ffffff0));
}

}  // namespace
}  // namespace zt
