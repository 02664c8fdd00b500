/*
 * Exercises the file-system layer against a real Windows disk, pinning both results and the exact
 * system error codes that callers see. Nearly all tests build their own scratch folder and work
 * only beneath it, so they share no state and can run in any order. Within a test the steps do
 * build on each other: files written early are renamed, listed or removed later. ASSERT is used
 * where a failure would make the following steps meaningless, EXPECT where the test can carry on.
 * Some tests call Win32 directly to set up states such as a read-only file, a folder link or a
 * second open writer.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/scratch_dir.h"
#include "platform/windows/win_util.h"

namespace zt::fs {
namespace {

using testing::ScratchDir;

// Directory listings come back in an order set by the file system, so the names are sorted before
// comparing. Duplicates are kept, which lets an entry listed twice fail the comparison.
std::vector<std::string> names(const std::vector<DirEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(WinFs, MissingPathsGiveTheSystemCodes) {
    ScratchDir dir;
    // Windows tells the two cases apart: 2 when only the last name is missing, 3 when a folder on
    // the way to it is missing. Reading, querying and removing must all pass that code through
    // unchanged.
    struct Case {
        std::string path;
        uint32_t code;
    } cases[] = {
        {dir / "missing.txt", 2},
        {dir / "no-such-folder\\missing.txt", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = read_file(c.path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code);
        // The text is the system message followed by the number, so for code 2 it ends in " (os
        // error 2)".
        EXPECT_EQ(r.error().text(), os_message(c.code) + " (os error " + std::to_string(c.code) + ")");
        auto m = metadata(c.path);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().code, c.code);
        EXPECT_FALSE(exists(c.path));
        auto rm = remove_file(c.path);
        ASSERT_FALSE(rm);
        EXPECT_EQ(rm.error().code, c.code);
    }
}

TEST(WinFs, SystemMessagesAreTrimmed) {
    // Windows ends its own message texts with a line break, which would split the " (os error N)"
    // suffix from the message.
    for (uint32_t code : {2u, 3u, 5u, 32u, 183u, 1223u}) {
        SCOPED_TRACE(code);
        const auto m = os_message(code);
        ASSERT_FALSE(m.empty());
        EXPECT_NE(m.back(), '\n');
        EXPECT_NE(m.back(), '\r');
        EXPECT_NE(m.back(), ' ');
    }
    // A code with no system message still yields a readable text, with the number in upper-case
    // hex.
    EXPECT_EQ(os_message(0x2000ABCDu), "Erro desconhecido 0x2000ABCD.");
}

TEST(WinFs, WriteAppendReadKeepsEveryByte) {
    ScratchDir dir;
    const auto path = dir / "relatório ação.txt";
    // The explicit length is needed because the text holds a zero byte, where a plain C string
    // would end. In UTF-8 it counts 7 for "linha 1", 2 for the line break, 1 for the zero, 8 for
    // "binário" (á takes two) and 1 for the last byte: 19.
    const std::string first("linha 1\r\n\0binário\xff", 19);
    ASSERT_TRUE(write_file(path, first));
    ASSERT_TRUE(append_file(path, "fim"));
    auto back = read_file(path);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, first + "fim");
    auto m = metadata(path);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->size, first.size() + 3);
    EXPECT_FALSE(m->is_dir);
    EXPECT_FALSE(m->is_reparse_point);
    EXPECT_GT(m->modified_unix, 1'600'000'000);
    // Writing again truncates.
    ASSERT_TRUE(write_file(path, "x"));
    EXPECT_EQ(read_file(path).value(), "x");
    auto entries = list_dir(dir.path());
    ASSERT_TRUE(entries);
    EXPECT_EQ(names(*entries), std::vector<std::string>{"relatório ação.txt"});
    // A folder is not a file.
    auto r = read_file(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, 5u);
}

TEST(WinFs, AppendCreatesAMissingFile) {
    ScratchDir dir;
    ASSERT_TRUE(append_file(dir / "log.txt", "a"));
    ASSERT_TRUE(append_file(dir / "log.txt", "b"));
    EXPECT_EQ(read_file(dir / "log.txt").value(), "ab");
}

TEST(WinFs, RenameReplacesFilesButNeverFolders) {
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir / "a.txt", "novo"));
    ASSERT_TRUE(write_file(dir / "b.txt", "velho"));
    ASSERT_TRUE(create_dirs(dir / "d1\\inner"));
    ASSERT_TRUE(create_dirs(dir / "d2"));

    ASSERT_TRUE(rename(dir / "a.txt", dir / "b.txt"));
    EXPECT_EQ(read_file(dir / "b.txt").value(), "novo");
    EXPECT_FALSE(exists(dir / "a.txt"));

    // Folder onto folder, file onto folder and folder onto file all fail with access denied (5),
    // even though d2 is empty. Both names must survive each refusal, since the next cases reuse
    // them.
    struct Refused {
        const char* from;
        const char* to;
    } refused[] = {{"d1", "d2"}, {"b.txt", "d2"}, {"d2", "b.txt"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        auto r = rename(dir / c.from, dir / c.to);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, 5u);
        EXPECT_TRUE(exists(dir / c.from));
        EXPECT_TRUE(exists(dir / c.to));
    }
    EXPECT_EQ(read_file(dir / "b.txt").value(), "novo");

    // With no d3 in the way a folder can be renamed, and its contents move along.
    ASSERT_TRUE(rename(dir / "d1", dir / "d3"));
    EXPECT_TRUE(is_dir(dir / "d3\\inner"));
    EXPECT_FALSE(exists(dir / "d1"));

    auto missing = rename(dir / "nada", dir / "outro");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, 2u);
}

TEST(WinFs, CreateDirsAndListDir) {
    ScratchDir dir;
    ASSERT_TRUE(create_dirs(dir / "a\\b\\c"));
    ASSERT_TRUE(create_dirs(dir / "a\\b\\c"));  // already there
    ASSERT_TRUE(create_dirs(dir / "a/b/d"));
    ASSERT_TRUE(write_file(dir / "a\\f.txt", "1"));

    // A file stands where a folder is needed, so the result is "already exists" (183).
    auto over_file = create_dirs(dir / "a\\f.txt\\x");
    ASSERT_FALSE(over_file);
    EXPECT_EQ(over_file.error().code, 183u);
    EXPECT_FALSE(create_dirs("relative\\path"));

    auto entries = list_dir(dir / "a");
    ASSERT_TRUE(entries) << entries.error().text();
    // Only direct children appear: c and d lie under b and are not listed, and neither are "." and
    // "..".
    ASSERT_EQ(names(*entries), (std::vector<std::string>{"b", "f.txt"}));
    for (const auto& e : *entries) EXPECT_EQ(e.is_dir, e.name == "b") << e.name;

    // Listing a file gives 267 (not a directory), while missing paths keep the 2 and 3 split used
    // for files.
    struct Bad {
        std::string path;
        uint32_t code;
    } bad[] = {{dir / "a\\f.txt", 267}, {dir / "zz", 2}, {dir / "zz\\yy", 3}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.path);
        auto r = list_dir(b.path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, b.code);
    }
}

TEST(WinFs, CopyTreeAndRemoveTree) {
    ScratchDir dir;
    ASSERT_TRUE(create_dirs(dir / "src\\sub\\deep"));
    ASSERT_TRUE(write_file(dir / "src\\a.txt", "A"));
    ASSERT_TRUE(write_file(dir / "src\\sub\\deep\\b.txt", "B"));
    ASSERT_TRUE(copy_tree(dir / "src", dir / "dst"));
    EXPECT_EQ(read_file(dir / "dst\\a.txt").value(), "A");
    EXPECT_EQ(read_file(dir / "dst\\sub\\deep\\b.txt").value(), "B");

    // A read-only file does not stop the removal.
    ASSERT_TRUE(::SetFileAttributesW(win::path_w(dir / "dst\\a.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    auto r = remove_tree(dir / "dst");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(exists(dir / "dst"));
    EXPECT_TRUE(exists(dir / "src\\sub\\deep\\b.txt"));

    // Removing a tree that is already gone is an error, not a silent success.
    auto again = remove_tree(dir / "dst");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, 2u);
}

TEST(WinFs, RemoveTreeNeverFollowsALink) {
    ScratchDir dir;
    ASSERT_TRUE(create_dirs(dir / "keep"));
    ASSERT_TRUE(write_file(dir / "keep\\precious.txt", "x"));
    ASSERT_TRUE(create_dirs(dir / "tree"));
    const auto link = dir / "tree\\link";
    // Creating links needs a privilege or developer mode, so a refusal skips the test instead of
    // failing it.
    if (!::CreateSymbolicLinkW(win::path_w(link).c_str(), win::path_w(dir / "keep").c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        GTEST_SKIP() << "this system cannot create a folder link: " << win::last_error().text();
    }
    auto m = metadata(link);
    if (!m) GTEST_SKIP() << "CreateSymbolicLinkW reported success but no link exists: " << m.error().text();
    if (!m->is_reparse_point) GTEST_SKIP() << "this system does not report links as reparse points";
    // The link reports itself as a folder and as a reparse point at once. Code that walks a tree
    // by is_dir alone would step through it into "keep".
    EXPECT_TRUE(m->is_dir);
    auto entries = list_dir(dir / "tree");
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_TRUE((*entries)[0].is_reparse_point);

    auto r = remove_tree(dir / "tree");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(exists(dir / "tree"));
    EXPECT_EQ(read_file(dir / "keep\\precious.txt").value(), "x");
}

TEST(WinFs, TempDirIsAFolderWithoutTrailingSeparator) {
    const auto t = temp_dir();
    ASSERT_FALSE(t.empty());
    EXPECT_TRUE(winpath::is_absolute(t)) << t;
    EXPECT_NE(t.back(), '\\');
    EXPECT_TRUE(is_dir(t)) << t;
}

TEST(WinFs, LongPathsWork) {
    ScratchDir dir;
    std::string deep = dir.path();
    while (deep.size() < 300) deep = winpath::join(deep, std::string(40, 'p'));
    ASSERT_TRUE(create_dirs(deep));
    const auto file = winpath::join(deep, "f.json");
    ASSERT_TRUE(write_file(file, "{}"));
    EXPECT_EQ(read_file(file).value(), "{}");
    // The first "p" folder holds the whole chain, so removing it takes everything below.
    ASSERT_TRUE(remove_tree(dir / std::string(40, 'p')));
    EXPECT_FALSE(exists(deep));
}

TEST(WinFs, LongPathsResolveDotsBeforeTheVerbatimForm) {
    ScratchDir dir;
    std::string deep = dir.path();
    while (deep.size() < 260) deep = winpath::join(deep, std::string(40, 'p'));
    ASSERT_TRUE(create_dirs(winpath::join(deep, "sub")));
    // In the verbatim form ".." would be a name; Win32 reads it as the folder above, and so must we.
    const auto dotted = winpath::join(deep, "sub\\..\\.\\f.json");
    // "sub" and ".." cancel out and "." drops away, leaving f.json directly in the deep folder.
    EXPECT_EQ(win::path_w(dotted), L"\\\\?\\" + win::wide(winpath::join(deep, "f.json")));
    ASSERT_TRUE(write_file(dotted, "{}"));
    EXPECT_EQ(read_file(winpath::join(deep, "f.json")).value(), "{}");
    EXPECT_TRUE(is_dir(winpath::join(deep, "sub\\..\\sub")));
}

TEST(WinFs, AppendsShareTheFileWithAnotherWriter) {
    ScratchDir dir;
    const auto file = dir / "actions.jsonl";
    ASSERT_TRUE(append_file(file, "a\n"));
    // Another writer (the elevated worker, a second copy of the program) holds it open to append.
    win::Handle other(::CreateFileW(win::path_w(file).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(other.valid()) << win::last_error().text();
    // This open succeeds only if append_file also shares write access; otherwise the handle above
    // would cause a sharing violation.
    auto r = append_file(file, "b\n");
    ASSERT_TRUE(r) << r.error().text();
    DWORD n = 0;
    // A handle with append access but no general write access writes at the current end of the
    // file, so "c" lands after "b" although it was opened earlier.
    ASSERT_TRUE(::WriteFile(other.get(), "c\n", 2, &n, nullptr));
    other = win::Handle();
    EXPECT_EQ(read_file(file).value(), "a\nb\nc\n");
}

TEST(WinFs, DurableRenameReplacesTheTarget) {
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir / "new.json.tmp", "novo"));
    ASSERT_TRUE(write_file(dir / "new.json", "velho"));
    // Both names are in one folder, hence on one volume, so the target can be replaced without
    // copying data.
    auto r = rename_durable(dir / "new.json.tmp", dir / "new.json");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(read_file(dir / "new.json").value(), "novo");
    EXPECT_FALSE(exists(dir / "new.json.tmp"));
}

}  // namespace
}  // namespace zt::fs
