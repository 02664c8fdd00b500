// Access checks of this process, network drives, a file created new for a writer with more rights
// than the folder's owner, and the entry's library search, on the real calls.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>

#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "tests/support/scratch_dir.h"
#include "platform/windows/win_util.h"
#include "tests/support/child_mode.h"
#include "tests/support/under_wine.h"

namespace zt::fs {
namespace {

using testing::ScratchDir;

// An access check of this process's token: the account makes and deletes files in a folder of its
// own; a path that is not there fails with the system's code.
TEST(WinFileSecurity, TheAccountMakesAndDeletesFilesInItsOwnFolder) {
    ScratchDir dir;
    auto pode = access_allowed(dir.path(), right::list | right::add_file | right::add_folder | right::traverse |
                                               right::delete_child);
    ASSERT_TRUE(pode) << pode.error().text();
    EXPECT_TRUE(*pode);
    auto nada = access_allowed(dir / "nada", right::list);
    ASSERT_FALSE(nada);
    EXPECT_EQ(nada.error().code, 2u);
}

// The system's own drive is a disk of this computer; a drive letter nothing is mounted on, or a
// path without one, is no network drive either.
TEST(WinFs, OnlyANetworkDriveIsOne) {
    wchar_t buf[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
    ASSERT_GT(n, 0u);
    const std::string system32 = win::narrow(std::wstring_view(buf, n));
    EXPECT_FALSE(network_drive(system32));
    EXPECT_FALSE(network_drive("\\\\servidor\\jogos\\Zantor.exe"));
    const DWORD letras = ::GetLogicalDrives();
    for (int i = 25; i >= 0; --i) {
        if (letras & (1u << i)) continue;
        EXPECT_FALSE(network_drive(std::string(1, static_cast<char>('A' + i)) + ":\\Zantor.exe"));
        break;
    }
}

TEST(WinFs, CreateNewUnlinkedKeepsTheFileOpenForWriting) {
    ScratchDir dir;
    const auto path = dir / "Zantor-prova-1.csv";
    auto f = WriteFile::create_new_unlinked(path);
    ASSERT_TRUE(f) << f.error().text();
    EXPECT_NE(f->native(), 0u);
    ASSERT_TRUE(f->write("Application,ProcessID\n"));
    ASSERT_TRUE(f->close());
    EXPECT_EQ(read_file(path).value_or(""), "Application,ProcessID\n");
    auto again = WriteFile::create_new_unlinked(path);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, 80u);
    EXPECT_FALSE(WriteFile::create_new_unlinked(dir / "falta\\x.csv"));

    ASSERT_TRUE(create_dirs(dir / "outra"));
    const auto link = dir / "elev";
    if (!::CreateSymbolicLinkW(win::path_w(link).c_str(), win::path_w(dir / "outra").c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "this system cannot create a folder link: " << win::last_error().text();
    auto m = metadata(link);
    if (!m || !m->is_reparse_point) GTEST_SKIP() << "this system does not report links as reparse points";
    auto through = WriteFile::create_new_unlinked(link + "\\x.csv");
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error().code, kReparsePointRefused);
    EXPECT_FALSE(exists(dir / "outra\\x.csv"));
}

// Loads a library by its bare name, after the program's entry hardening when args[0] is "sim":
// 1 when it loaded.
ZT_CHILD_MODE("biblioteca-plantada", [](const std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "sim" && !proc::load_libraries_from_system_only()) return 2;
    return ::LoadLibraryW(L"ztplantada.dll") != nullptr ? 1 : 0;
});

// A library dropped beside the executable, under a name the program loads, is not loaded once the
// entry has hardened the search.
TEST(WinLibraries, ALibraryBesideTheExecutableIsNotTaken) {
    wchar_t buf[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
    ASSERT_GT(n, 0u);
    const std::string origem = winpath::join(win::narrow(std::wstring_view(buf, n)), "version.dll");
    const std::string plantada = winpath::join(*winpath::parent(proc::current_exe_path()), "ztplantada.dll");
    ASSERT_TRUE(copy_file(origem, plantada));
    const auto rodar = [](const char* endurecer) {
        auto c = shell::spawn_self({"--zt-child", "biblioteca-plantada", endurecer});
        if (!c) return -1;
        auto code = c->wait(std::chrono::seconds(60));
        return code && code->has_value() ? static_cast<int>(**code) : -1;
    };
    const int sem = rodar("nao");
    const int com = rodar("sim");
    (void)remove_file(plantada);
    if (sem != 1) GTEST_SKIP() << "this system does not load the copied library at all (" << sem << ")";
    EXPECT_EQ(com, 0);
}

}  // namespace
}  // namespace zt::fs
