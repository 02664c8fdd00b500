// The installation check on owners and access lists read through a handle, on the real calls.
#include "agent/base/installation.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>

#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "platform/windows/win_util.h"
#include "tests/support/child_mode.h"
#include "tests/support/scratch_dir.h"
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

}  // namespace
}  // namespace zt::fs
