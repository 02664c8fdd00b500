// System Restore through srclient.dll, and the new-file write of the elevated modes, on the real
// system. Wine's System Restore is a stub: the test only holds the call to one of its outcomes.
#include "platform/restore.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "tests/support/scratch_dir.h"
#include "platform/windows/win_util.h"

namespace zt {
namespace {

using testing::ScratchDir;

TEST(WinRestorePoint, TheCallAnswersOneOfItsOutcomes) {
    auto begin = restore::set_point(false, 0, "Zantor - teste");
    if (begin) {
        EXPECT_GE(*begin, 0);
        (void)restore::set_point(true, *begin, "Zantor - teste");
    } else {
        // A stub or a system without the library: never a crash, always a kind.
        EXPECT_TRUE(begin.error().kind == restore::PointError::Kind::Refused ||
                    begin.error().kind == restore::PointError::Kind::NoLibrary ||
                    begin.error().kind == restore::PointError::Kind::NoFunction);
    }
}

TEST(WinNewFile, CreatedNewNeverThroughWhatHasTheName) {
    ScratchDir dir;
    ASSERT_TRUE(fs::write_file_new_unlinked(dir / "a.json", "{}"));
    EXPECT_EQ(fs::read_file(dir / "a.json").value(), "{}");
    auto again = fs::write_file_new_unlinked(dir / "a.json", "x");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, static_cast<uint32_t>(ERROR_FILE_EXISTS));
    EXPECT_EQ(fs::read_file(dir / "a.json").value(), "{}");
    EXPECT_FALSE(fs::write_file_new_unlinked(dir / "nada\\b.json", "x"));
}

TEST(WinNewFile, NeverThroughAFolderLink) {
    ScratchDir dir;
    ASSERT_TRUE(fs::create_dirs(dir / "alvo"));
    if (!::CreateSymbolicLinkW(win::path_w(dir / "link").c_str(), win::path_w(dir / "alvo").c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "this system cannot create a folder link: " << win::last_error().text();
    auto m = fs::metadata(dir / "link");
    if (!m || !m->is_reparse_point) GTEST_SKIP() << "this system does not report links as reparse points";
    auto through = fs::write_file_new_unlinked(dir / "link\\c.json", "x");
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error().code, fs::kReparsePointRefused);
    EXPECT_TRUE(fs::list_dir(dir / "alvo").value().empty());
}

}  // namespace
}  // namespace zt
