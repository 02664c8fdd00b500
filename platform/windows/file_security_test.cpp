// Owners and access lists read through a handle, the installation check that judges them, and a
// file created new for a writer with more rights than the folder's owner.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>

#include "agent/common/instalacao.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "platform/windows/scratch_dir.h"
#include "platform/windows/win_util.h"
#include "tests/support/child_mode.h"
#include "tests/support/under_wine.h"

namespace zt::fs {
namespace {

using testing::ScratchDir;

constexpr const char* kAdministrators = "S-1-5-32-544";

// A file this test made lies in the user's own temporary folder: its owner is the account (or,
// elevated, Administrators) and the account may write it, so no elevated copy may start from it.
TEST(WinFileSecurity, TheTestsOwnFileIsTheAccounts) {
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir / "Zantor.exe", "MZ"));
    auto s = security(dir / "Zantor.exe");
    ASSERT_TRUE(s) << s.error().text();
    const std::string me = proc::current_user_sid().value_or("?");
    EXPECT_TRUE(s->owner == me || s->owner == kAdministrators) << s->owner;
    ASSERT_TRUE(s->has_dacl);
    const bool account_writes = std::any_of(s->dacl.begin(), s->dacl.end(), [&](const Ace& a) {
        return a.type == 0 && !(a.flags & ace_flag::inherit_only) && a.sid == me && (a.mask & 0x2);
    });
    EXPECT_TRUE(account_writes);
    EXPECT_FALSE(so_administradores_alteram(*s, LugarNaInstalacao::Executavel));
    auto instalado = instalacao_protegida(dir / "Zantor.exe");
    ASSERT_FALSE(instalado);
    // The sentence names the folder the executable lies in, whichever folder on the way failed.
    EXPECT_EQ(instalado.error().rfind("O Zantor está em " + dir.path() + ", ", 0), 0u) << instalado.error();
    // The verbatim form of the path is the same file on the same disk, with the same sentence.
    auto literal = instalacao_protegida("\\\\?\\" + (dir / "Zantor.exe"));
    ASSERT_FALSE(literal);
    EXPECT_EQ(literal.error(), instalado.error());

    EXPECT_EQ(security(dir / "nada").error().code, 2u);
}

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

// The system's own folder: only administrators change it on Windows. Wine gives every file to
// the account that runs it, so there nothing passes.
TEST(WinFileSecurity, TheSystemFolderIsTheSystems) {
    wchar_t buf[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
    ASSERT_GT(n, 0u);
    const std::string system32 = win::narrow(std::wstring_view(buf, n));
    auto s = security(system32);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_FALSE(s->owner.empty());
    EXPECT_EQ(so_administradores_alteram(*s, LugarNaInstalacao::Acima), !under_wine()) << s->owner;
}

// A folder's access list with entries only what it will hold takes (inherit-only), read back as
// Windows keeps them (their rights as written, generic ones included): the judgement of a data
// folder counts them, the one of an executable's folder does not.
TEST(WinFileSecurity, InheritOnlyEntriesReadAsWindowsKeepsThem) {
    const std::string me = proc::current_user_sid().value_or("?");
    const struct {
        const char* nome;
        std::string sddl;  // the folder's list besides SYSTEM's, Administrators' and the account's
        uint8_t flags;     // what the last entry reads as
        uint32_t mask;
        QuemAltera quem;
    } casos[] = {
        {"Usuários: Modificar, só para baixo", "(A;OICIIO;0x1301bf;;;BU)", 0xB, 0x1301BF, QuemAltera::Outros},
        {"o mesmo em direitos genéricos", "(A;OICIIO;GRGWGXSD;;;AU)", 0xB, 0xE0010000, QuemAltera::Outros},
        {"só os arquivos, gravar", "(A;OIIO;FW;;;AU)", 0x9, 0x120116, QuemAltera::Outros},
        {"ler e executar, só para baixo", "(A;OICIIO;GRGX;;;BU)", 0xB, 0xA0000000, QuemAltera::SuaContaEhDona},
        {"o criador, só para baixo", "(A;OICIIO;GA;;;CO)", 0xB, 0x10000000, QuemAltera::SuaContaEhDona},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        ScratchDir dir;
        const std::string pasta = dir / "Zantor";
        ASSERT_TRUE(create_dirs(pasta));
        const std::wstring sddl =
            win::wide("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + me + ")" + c.sddl);
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
            << win::last_error().text();
        const BOOL posto = ::SetFileSecurityW(win::path_w(pasta).c_str(), DACL_SECURITY_INFORMATION, sd);
        ::LocalFree(sd);
        ASSERT_TRUE(posto) << win::last_error().text();
        auto s = security(pasta);
        ASSERT_TRUE(s) << s.error().text();
        const auto ultima = std::find_if(s->dacl.begin(), s->dacl.end(), [&](const Ace& a) {
            return (a.flags & ace_flag::inherit_only) != 0;
        });
        if (ultima == s->dacl.end()) GTEST_SKIP() << "this system keeps no inherit-only entry of a folder's list";
        EXPECT_EQ(ultima->flags, c.flags);
        EXPECT_EQ(ultima->mask, c.mask);
        // Whoever owns it here (the account, or Administrators when elevated), the entry decides.
        fs::Security como_conta = *s;
        como_conta.owner = me;
        EXPECT_EQ(quem_altera_pasta_e_conteudo(como_conta, me), c.quem);
        EXPECT_EQ(quem_altera(como_conta, LugarNaInstalacao::Pasta, me), QuemAltera::SuaContaEhDona);
    }
}

TEST(WinFileSecurity, ALinkIsReadItselfNeverItsTarget) {
    ScratchDir dir;
    ASSERT_TRUE(create_dirs(dir / "alvo"));
    const auto link = dir / "atalho";
    if (!::CreateSymbolicLinkW(win::path_w(link).c_str(), win::path_w(dir / "alvo").c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "this system cannot create a folder link: " << win::last_error().text();
    auto m = metadata(link);
    if (!m || !m->is_reparse_point) GTEST_SKIP() << "this system does not report links as reparse points";
    EXPECT_TRUE(security(link));
    auto instalado = instalacao_protegida(link + "\\Zantor.exe");
    ASSERT_FALSE(instalado);
    // A folder above (the account's profile) may fail first; either way the sentence names the
    // link as the folder the executable lies in, not its target.
    EXPECT_EQ(instalado.error().rfind("O Zantor está em " + link + ", ", 0), 0u) << instalado.error();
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
