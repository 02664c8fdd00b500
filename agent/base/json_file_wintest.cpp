// Whole-file JSON writes on the real file system.
#include "agent/base/json_file.h"

#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"
#include "platform/windows/win_util.h"

namespace zt {
namespace {

using testing::ScratchDir;

// A folder that cannot be listed counts as 0 entries, which cannot pass for the 1 entry expected
// below.
size_t entry_count(const std::string& dir) {
    auto e = fs::list_dir(dir);
    return e ? e->size() : 0;
}

TEST(WinJsonWrite, ReplacesAnExistingFileWithNothingLeftBehind) {
    for (auto seq : {WriteSequence::Simple, WriteSequence::Durable}) {
        SCOPED_TRACE(seq == WriteSequence::Simple ? "simple" : "durable");
        ScratchDir dir;
        const auto target = dir / "config.json";
        ASSERT_TRUE(fs::write_file(target, R"({"versão":1})"));
        auto r = json_write_atomic(target, R"({"versão":2})", seq);
        ASSERT_TRUE(r) << r.error().os.text();
        EXPECT_EQ(fs::read_file(target).value(), R"({"versão":2})");
        EXPECT_FALSE(fs::exists(json_temp_sibling(target)));
        // Counting the folder's entries also catches a leftover under some other name than the
        // expected temporary one.
        EXPECT_EQ(entry_count(dir.path()), 1u);
    }
}

// Two levels, state and deep, are missing here, so the whole chain has to be created and not just
// the last folder.
TEST(WinJsonWrite, SimpleSequenceCreatesTheFolders) {
    ScratchDir dir;
    const auto target = dir / "state\\deep\\x.json";
    ASSERT_TRUE(json_write_atomic(target, "[]", WriteSequence::Simple));
    EXPECT_EQ(fs::read_file(target).value(), "[]");
}

TEST(WinJsonWrite, FailedMoveKeepsTheOldContent) {
    ScratchDir dir;
    const auto target = dir / "held.json";
    ASSERT_TRUE(fs::write_file(target, "old"));
    // Held open without FILE_SHARE_DELETE, the target cannot be replaced.
    win::Handle holder(::CreateFileW(win::path_w(target).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Without a valid handle nothing would hold the target, and the failed move below would not be
    // put to the test.
    ASSERT_TRUE(holder.valid()) << win::last_error().text();
    auto r = json_write_atomic(target, "new", WriteSequence::Durable);
    // Released before the checks, so the target is read, and the scratch folder cleaned up, with
    // no handle left on it.
    holder.reset();
    if (r) GTEST_SKIP() << "this system replaced a file held open without delete sharing";
    EXPECT_EQ(r.error().step, WriteStep::Move);
    // Either code is accepted; what the test insists on is the step and the surviving content.
    EXPECT_TRUE(r.error().os.code == 5 || r.error().os.code == 32) << r.error().os.text();
    EXPECT_EQ(fs::read_file(target).value(), "old");
    EXPECT_FALSE(fs::exists(json_temp_sibling(target)));
}

// The temporary file lies beside the folder, not in it, so creating and writing it succeed and
// only the move fails. The inner folder shows that the one in the way kept its content, and the
// temporary file must be gone as after other failures.
TEST(WinJsonWrite, AFolderInTheWayIsNotReplaced) {
    ScratchDir dir;
    const auto target = dir / "pasta.json";
    ASSERT_TRUE(fs::create_dirs(winpath::join(target, "inner")));
    auto r = json_write_atomic(target, "{}", WriteSequence::Simple);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, WriteStep::Move);
    EXPECT_EQ(r.error().os.code, 5u);
    EXPECT_TRUE(fs::is_dir(winpath::join(target, "inner")));
    EXPECT_FALSE(fs::exists(json_temp_sibling(target)));
}

// Simple would have created "nope"; Durable stops at its first step, before there is a temporary
// file to remove.
TEST(WinJsonWrite, DurableNeedsAnExistingFolder) {
    ScratchDir dir;
    auto r = json_write_atomic(dir / "nope\\x.json", "{}", WriteSequence::Durable);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, WriteStep::CreateTemp);
    EXPECT_EQ(r.error().os.code, 3u);
}

}  // namespace
}  // namespace zt
