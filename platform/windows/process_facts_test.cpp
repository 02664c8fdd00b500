// The process facts and folder canonicalization through the real calls, on this test's own process.
#include "agent/optimizer/plan/process_facts.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/text.h"
#include "platform/fs.h"
#include "platform/processes.h"

namespace zt {
namespace {

TEST(WinFacts, ImagePathOfThisProcess) {
    auto path = opt::process_image_path(proc::current_pid());
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(text::iends_with_ascii(*path, "zantor_win_tests.exe")) << *path;
    auto h = proc::open(proc::current_pid(), proc::access::query_limited);
    ASSERT_TRUE(h) << h.error().text();
    auto tiny = proc::image_path(*h, 4);
    ASSERT_FALSE(tiny);
    EXPECT_EQ(tiny.error().code, 122u);
}

TEST(WinFacts, CommandLineOfThisProcess) {
    auto h = proc::open(proc::current_pid(), proc::access::query_limited);
    ASSERT_TRUE(h) << h.error().text();
    std::vector<std::byte> probe(16);
    uint32_t returned = 0;
    constexpr int32_t kInvalidInfoClass = static_cast<int32_t>(0xC0000003u);
    if (proc::query_command_line(*h, probe, returned) == kInvalidInfoClass)
        GTEST_SKIP() << "this system does not answer ProcessCommandLineInformation (Wine)";
    auto line = opt::read_command_line(*h, proc::query_command_line);
    ASSERT_TRUE(line.has_value());
    EXPECT_NE(text::ascii_lower(*line).find("zantor_win_tests"), std::string::npos) << *line;
}

TEST(WinFacts, CanonicalizeGivesTheVerbatimFinalPath) {
    auto c = fs::canonicalize(fs::temp_dir());
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_TRUE(c->starts_with("\\\\?\\")) << *c;
    auto missing = fs::canonicalize(fs::temp_dir() + "\\zt-nao-existe-0c1d");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, 2u);
}

}  // namespace
}  // namespace zt
