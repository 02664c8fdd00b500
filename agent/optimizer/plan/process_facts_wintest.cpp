// The process facts and folder canonicalization through the real calls, on this test's own process
// and a child of it.
#include "agent/optimizer/plan/process_facts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "tests/support/child_mode.h"

namespace zt {
namespace {

// The child only has to stay alive while its command line is read. The parent ends it long before
// the 60 seconds, which merely bound its life otherwise.
ZT_CHILD_MODE("linha-dormir", [](const std::vector<std::string>&) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
});

TEST(WinFacts, ImagePathOfThisProcess) {
    auto path = opt::process_image_path(proc::current_pid());
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(text::iends_with_ascii(*path, "zantor_win_tests.exe")) << *path;
    auto h = proc::open(proc::current_pid(), proc::access::query_limited);
    ASSERT_TRUE(h) << h.error().text();
    // Four units cannot hold any full path with its terminator. 122 is ERROR_INSUFFICIENT_BUFFER,
    // a failure that process_image_path reports as nullopt.
    auto tiny = proc::image_path(*h, 4);
    ASSERT_FALSE(tiny);
    EXPECT_EQ(tiny.error().code, 122u);
}

// Through ProcessCommandLineInformation, or where the system lacks it (Wine) through the
// process's parameters: this process's line, and another's with its arguments as given.
TEST(WinFacts, CommandLineOfThisProcessAndOfAnother) {
    auto h = proc::open(proc::current_pid(), proc::access::query_limited);
    ASSERT_TRUE(h) << h.error().text();
    // Too small for this process's line, so the query must both refuse and report the size needed;
    // read_command_line relies on that size to regrow its buffer.
    std::vector<std::byte> probe(16);
    uint32_t returned = 0;
    EXPECT_EQ(proc::query_command_line(*h, probe, returned), proc::kStatusInfoLengthMismatch);
    EXPECT_GT(returned, 16u);
    auto line = opt::read_command_line(*h, proc::query_command_line);
    ASSERT_TRUE(line.has_value());
    EXPECT_NE(text::ascii_lower(*line).find("zantor_win_tests"), std::string::npos) << *line;

    // The space and the accented letters test quoting and the UTF-16 conversion on the way out and
    // back.
    auto child = shell::spawn_self({"--zt-child", "linha-dormir", "com espaço", "ação"});
    ASSERT_TRUE(child) << child.error().text();
    auto other = proc::open(child->pid(), proc::access::query_limited);
    ASSERT_TRUE(other) << other.error().text();
    // Read while the child still runs. The child is ended before the result is checked, so a wrong
    // line does not leave it sleeping.
    auto its = opt::read_command_line(*other, proc::query_command_line);
    (void)child->terminate(0);
    (void)child->wait(std::chrono::seconds(10));
    ASSERT_TRUE(its.has_value());
    const auto args = shell::split_command_line(*its);
    ASSERT_EQ(args.size(), 5u) << *its;
    // The first argument is the program itself, so only the four passed to spawn_self are
    // compared.
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
              (std::vector<std::string>{"--zt-child", "linha-dormir", "com espaço", "ação"}));
}

TEST(WinFacts, CanonicalizeGivesTheVerbatimFinalPath) {
    auto c = fs::canonicalize(fs::temp_dir());
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_TRUE(c->starts_with("\\\\?\\")) << *c;
    auto missing = fs::canonicalize(fs::temp_dir() + "\\zt-nao-existe-0c1d");
    ASSERT_FALSE(missing);
    // 2 is ERROR_FILE_NOT_FOUND: the parent folder exists and just the last component is missing.
    EXPECT_EQ(missing.error().code, 2u);
}

}  // namespace
}  // namespace zt
