// The installer's worker mode on Windows: the real process table, sessions and registry.
// "fechar" waits for a copy of <PASTA>\Zantor.exe that shows no session window and sees it end;
// the update's package held for reading still runs; "limpar-usuario" and "apontar-inicio" on the
// real Run key; "abrir" starts the program as the signed-in user. WinFecharCopia needs a display
// (the program's session window): scripts/wine-desktop.sh runs it under Xvfb; without one it is
// skipped.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "agent/base/data_dir.h"
#include "app/desktop/desktop.h"
#include "app/testing/desktop_wintest_support.h"
#include "app/modes/installer.h"
#include "app/session/start_windows.h"
#include "common/winpath.h"
#include "platform/desktop.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "tests/support/scratch_dir.h"
#include "platform/windows/win_util.h"
#include "tests/support/child_mode.h"

#include <aclapi.h>
#include <sddl.h>

namespace zt::app {
namespace {

using wintest::ProgramaEmLinha;
using wintest::ligar_perfil_de_prioridade;
using namespace std::chrono_literals;
namespace saida = instalacao_saida;

int child_dormir(const std::vector<std::string>&) {
    ::Sleep(120'000);
    return 0;
}
ZT_CHILD_MODE("instalacao-dormir", child_dormir);
// A worker-mode copy: started with a worker's switch, as the DPC meter is.
ZT_CHILD_MODE("--zt-dpc", child_dormir);

// Writes a marker file and ends: shows that it ran.
int child_marca(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    return fs::write_file(args[0], "rodou") ? 0 : 1;
}
ZT_CHILD_MODE("instalacao-marca", child_marca);

constexpr const wchar_t* kRunW = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kApprovedW = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

std::optional<std::wstring> run_value() {
    wchar_t buf[4096];
    DWORD size = sizeof buf;
    if (::RegGetValueW(HKEY_CURRENT_USER, kRunW, L"Zantor", RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buf);
}

void set_run(const std::wstring& v) {
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kRunW, L"Zantor", REG_SZ, v.c_str(),
                                static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

void set_approved_off() {
    const BYTE data[12] = {3, 0, 0, 0, 0x10, 0x2B, 0x6A, 0x4F, 0x1D, 0x6B, 0xDA, 0x01};
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kApprovedW, L"Zantor", REG_BINARY, data, sizeof data), ERROR_SUCCESS);
}

bool approved_exists() {
    DWORD size = 0;
    return ::RegGetValueW(HKEY_CURRENT_USER, kApprovedW, L"Zantor", RRF_RT_ANY, nullptr, nullptr, &size) == ERROR_SUCCESS;
}

template <class F>
bool eventually(F&& f, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(WinInstalacao, TheSessionAndTheTokenAreRead) {
    auto session = proc::current_session_id();
    ASSERT_TRUE(session) << session.error().text();
    auto elevated = proc::current_token_elevated();
    ASSERT_TRUE(elevated) << elevated.error().text();
    std::printf("[ sessão   ] %u; token elevado: %s\n", *session, *elevated ? "sim" : "não");
}

// A copy of <PASTA>\Zantor.exe without a session window is waited for up to the bound and seen
// ending: one started with a worker's switch is a task still ending (9), one without a desktop
// copy that never showed its window (11); a file of that name elsewhere is no copy of this install.
TEST(WinInstalacao, FecharWaitsForACopyAndSeesItEnd) {
    zt::testing::ScratchDir dir;
    ASSERT_TRUE(fs::create_dirs(dir / "Zantor"));
    ASSERT_TRUE(fs::create_dirs(dir / "Outra"));
    ASSERT_TRUE(fs::copy_file(proc::current_exe_path(), dir / "Zantor\\Zantor.exe"));
    ASSERT_TRUE(fs::copy_file(proc::current_exe_path(), dir / "Outra\\Zantor.exe"));
    auto other = shell::spawn(dir / "Outra\\Zantor.exe", {"--zt-child", "instalacao-dormir"});
    ASSERT_TRUE(other) << other.error().text();
    FecharPrazos curtos;
    curtos.pedido = 1500ms;
    curtos.entrega = 3s;
    curtos.intervalo = 50ms;
    EXPECT_EQ(instalacao_fechar(dir / "Zantor", std::nullopt, curtos), saida::kFeito);

    // A desktop copy that never shows its window: not taken for a task of the program.
    auto starting = shell::spawn(dir / "Zantor\\Zantor.exe", {"--zt-child", "instalacao-dormir"});
    ASSERT_TRUE(starting) << starting.error().text();
    EXPECT_EQ(instalacao_fechar(dir / "Zantor", std::nullopt, curtos), saida::kAindaAbrindo);
    (void)starting->terminate(0);
    (void)starting->wait(10s);

    auto copy = shell::spawn(dir / "Zantor\\Zantor.exe", {"--zt-dpc", "5", dir / "dpc.json"});
    ASSERT_TRUE(copy) << copy.error().text();
    const auto start = std::chrono::steady_clock::now();
    // Windowless and started with a worker's switch, it is a task of the program still ending.
    EXPECT_EQ(instalacao_fechar(dir / "Zantor", std::nullopt, curtos), saida::kTarefaTerminando);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
    // Never ended by force.
    auto still = copy->wait(0ms);
    ASSERT_TRUE(still);
    EXPECT_FALSE(still->has_value());

    // Ends while it is waited for.
    auto closing = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(300ms);
        (void)copy->terminate(0);
    });
    curtos.pedido = 20s;
    EXPECT_EQ(instalacao_fechar(winpath::join(dir / "Zantor", ""), std::nullopt, curtos), saida::kFeito);
    closing.get();
    (void)copy->wait(10s);
    (void)other->terminate(0);
    (void)other->wait(10s);
}

// The package held with read sharing only can still be started (Windows maps it for reading),
// and while it is held it cannot be written, deleted or renamed.
TEST(WinInstalacao, AHeldPackageRunsAndCannotBeChanged) {
    zt::testing::ScratchDir dir;
    const std::string exe = dir / "pacote.exe";
    ASSERT_TRUE(fs::copy_file(proc::current_exe_path(), exe));
    std::string bytes;
    auto held = fs::HeldFile::open_read_only(exe, 512u << 20, bytes);
    ASSERT_TRUE(held) << held.error().text();
    EXPECT_EQ(bytes, *fs::read_file(exe));
    EXPECT_EQ(fs::append_file(exe, "x").error().code, static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(fs::remove_file(exe).error().code, static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(fs::rename(exe, dir / "outro.exe").error().code, static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
    auto run = shell::spawn(exe, {"--zt-child", "instalacao-marca", dir / "marca.txt"});
    ASSERT_TRUE(run) << run.error().text();
    auto code = run->wait(30s);
    ASSERT_TRUE(code && code->has_value());
    EXPECT_EQ(**code, 0u);
    EXPECT_EQ(*fs::read_file(dir / "marca.txt"), "rodou");
    held->close();
    EXPECT_TRUE(fs::remove_file(exe));
    // A folder made new never takes what has the name.
    EXPECT_TRUE(fs::create_dir_new(dir / "nova"));
    EXPECT_EQ(fs::create_dir_new(dir / "nova").error().code, static_cast<uint32_t>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(fs::create_dir_new(dir / "marca.txt").error().code, static_cast<uint32_t>(ERROR_ALREADY_EXISTS));
}

TEST(WinInstalacao, LimparUsuarioAndApontarInicioOnTheRealRunKey) {
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunW, L"Zantor");
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedW, L"Zantor");
    // Another install's value is left alone; this install's goes with its Task Manager state.
    set_run(L"\"C:\\Outra Pasta\\Zantor.exe\" --bandeja");
    set_approved_off();
    EXPECT_EQ(instalacao_limpar_usuario("C:\\Program Files\\Zantor", false), saida::kFeito);
    EXPECT_EQ(run_value(), L"\"C:\\Outra Pasta\\Zantor.exe\" --bandeja");
    EXPECT_TRUE(approved_exists());
    set_run(L"\"c:\\program files\\zantor\\ZANTOR.EXE\" --bandeja");
    EXPECT_EQ(instalacao_limpar_usuario("C:\\Program Files\\Zantor\\", false), saida::kFeito);
    EXPECT_FALSE(run_value());
    EXPECT_FALSE(approved_exists());

    // A copy once opened elsewhere: the value now starts this executable.
    set_run(L"\"C:\\Users\\Alguem\\Downloads\\Zantor.exe\" --bandeja");
    set_approved_off();
    EXPECT_EQ(instalacao_apontar_inicio(), saida::kFeito);
    EXPECT_EQ(run_value(), L"\"" + win::wide(proc::current_exe_path()) + L"\" --bandeja");
    EXPECT_TRUE(approved_exists());  // switched off in Task Manager: still the user's choice
    set_run(L"\"C:\\Outro\\Outro.exe\"");
    EXPECT_EQ(instalacao_apontar_inicio(), saida::kFeito);
    EXPECT_EQ(run_value(), L"\"C:\\Outro\\Outro.exe\"");
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunW, L"Zantor");
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedW, L"Zantor");
}

// A folder link inside the data folder goes as the link; what it leads to stays.
TEST(WinInstalacao, RemoverArvoreNeverFollowsALink) {
    zt::testing::ScratchDir dir;
    ASSERT_TRUE(fs::create_dirs(dir / "fora"));
    ASSERT_TRUE(fs::write_file(dir / "fora\\foto.jpg", "JPG"));
    ASSERT_TRUE(fs::create_dirs(dir / "Zantor\\state"));
    ASSERT_TRUE(fs::write_file(dir / "Zantor\\state\\zantor.json", "{}"));
    if (!::CreateSymbolicLinkW(win::path_w(dir / "Zantor\\ligacao").c_str(), win::path_w(dir / "fora").c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "this system cannot create a folder link: " << win::last_error().text();
    auto m = fs::metadata(dir / "Zantor\\ligacao");
    if (!m || !m->is_reparse_point) GTEST_SKIP() << "this system does not report links as reparse points";
    EXPECT_EQ(remover_arvore(dir / "Zantor"), 0u);
    EXPECT_FALSE(fs::exists(dir / "Zantor"));
    EXPECT_EQ(*fs::read_file(dir / "fora\\foto.jpg"), "JPG");
}

// "abrir": the program is started as the signed-in user: directly when this process is not
// elevated, through the desktop's shell when it is. Which it was, and that it ran, is printed.
shell::UserLaunch abrir_e_ver() {
    zt::testing::ScratchDir dir;
    const std::string exe = dir / "Zantor.exe";
    EXPECT_TRUE(fs::copy_file(proc::current_exe_path(), exe));
    auto r = shell::launch_as_user(exe, {"--zt-child", "instalacao-marca", dir / "marca.txt"});
    if (!r) {
        ADD_FAILURE() << "não abriu: " << r.error().text();
        return shell::UserLaunch::Direct;
    }
    std::printf("[ abrir    ] %s\n", *r == shell::UserLaunch::DesktopShell ? "pelo shell da área de trabalho" : "direto");
    EXPECT_TRUE(eventually([&] { return fs::exists(dir / "marca.txt"); })) << "the program did not run";
    EXPECT_TRUE(eventually([&] { return static_cast<bool>(fs::remove_file(exe)); }));
    return *r;
}

TEST(WinInstalacao, AbrirStartsTheProgramAsTheSignedInUser) {
    const bool elevated = proc::current_token_elevated().value_or(false);
    EXPECT_EQ(abrir_e_ver(), elevated ? shell::UserLaunch::DesktopShell : shell::UserLaunch::Direct);
}

// Without elevation the program is started directly (the restricted pass).
TEST(WinInstalacao, AbrirStartsTheProgramDirectlyNonAdmin) {
    ZT_ONLY_AS_NON_ADMIN();
    auto elevated = proc::current_token_elevated();
    ASSERT_TRUE(elevated) << elevated.error().text();
    EXPECT_FALSE(*elevated);
    EXPECT_EQ(abrir_e_ver(), shell::UserLaunch::Direct);
}

// The program running in this process with its session window, and a child process whose
// priority its profile changes (the change and its undo are seen there). Without a display the
// program does not open, and the test is skipped (scripts/wine-desktop.sh runs it with one).
class WinFecharCopia : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = env::get("LOCALAPPDATA");
        ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", win::wide(dir.path()).c_str()));
        ::SetEnvironmentVariableW(L"ZANTOR_BROWSER", L"none");
        auto t = shell::spawn_self({"--zt-child", "instalacao-dormir"});
        ASSERT_TRUE(t) << t.error().text();
        target.emplace(std::move(*t));
        auto h = proc::open(target->pid(), proc::access::query_limited);
        ASSERT_TRUE(h);
        handle.emplace(std::move(*h));
        auto o = proc::priority_class(*handle);
        ASSERT_TRUE(o);
        original = *o;
        programa.emplace();
        d = programa->desktop();
        if (!d) GTEST_SKIP() << "o programa não abriu (sem tela: roda em scripts/wine-desktop.sh)";
        ASSERT_TRUE(eventually([&] {
            auto s = desktop::copy_session(self);
            return s && *s == desktop::CopySession::Running;
        }));
    }
    void TearDown() override {
        ::SetEnvironmentVariableW(L"LOCALAPPDATA", saved_ ? win::wide(*saved_).c_str() : nullptr);
        ::SetEnvironmentVariableW(L"ZANTOR_BROWSER", nullptr);
        if (target) (void)target->terminate(0);
    }

    zt::testing::ScratchDir dir;
    const uint32_t self = proc::current_pid();
    std::optional<shell::Child> target;
    std::optional<proc::Handle> handle;
    uint32_t original = 0;
    std::optional<ProgramaEmLinha> programa;
    Desktop* d = nullptr;

private:
    std::optional<std::string> saved_;
};

// The program's session window, as another process sees it: running, asked to end as the end of
// a Windows session does (its profile closed before the answer), then gone.
TEST_F(WinFecharCopia, TheSessionWindowIsAskedToEndAndTheProfileCloses) {
    EXPECT_EQ(*desktop::copy_session(target->pid()), desktop::CopySession::None);  // a process without one
    // Found by its window whatever its file: this very test program holds the session.
    auto copias = desktop::session_copies();
    ASSERT_TRUE(copias) << copias.error().text();
    EXPECT_NE(std::find(copias->begin(), copias->end(), self), copias->end());
    EXPECT_EQ(std::find(copias->begin(), copias->end(), target->pid()), copias->end());

    ASSERT_NO_FATAL_FAILURE(ligar_perfil_de_prioridade(*d, dir.path()));
    ASSERT_EQ(*proc::priority_class(*handle), proc::priority::below_normal);

    auto asked = desktop::end_copy_session(self, 60s);
    ASSERT_TRUE(asked) << asked.error().text();
    // Answered: the profile is closed, its change put back.
    EXPECT_EQ(*proc::priority_class(*handle), original);
    EXPECT_EQ(programa->fim(30s), 0);
    EXPECT_EQ(*desktop::copy_session(self), desktop::CopySession::None);
    copias = desktop::session_copies();
    ASSERT_TRUE(copias);
    EXPECT_EQ(std::find(copias->begin(), copias->end(), self), copias->end());
    EXPECT_EQ(desktop::end_copy_session(self, 1s).error().code, static_cast<uint32_t>(ERROR_NOT_FOUND));
}

// The end request a copy running elevated is asked through: an event of the copy's, which only
// its own account may set (one access rule, for the account's SID: set and wait, nothing else);
// setting it closes the profile and ends the copy as the session's end does. (Under Wine every
// process runs with the same token and no integrity level, so what the event refuses another
// account, and the message filter of an elevated copy, only real Windows shows.)
TEST_F(WinFecharCopia, TheEndRequestClosesTheCopyAndOnlyItsAccountMaySetIt) {
    // The event's access list: the account alone, to set it and wait on it.
    const std::wstring nome = L"Local\\Zantor.Fim." + std::to_wstring(self);
    win::Handle evento(::OpenEventW(READ_CONTROL, FALSE, nome.c_str()));
    ASSERT_TRUE(evento.valid()) << ::GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(::GetSecurityInfo(evento.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Mask, static_cast<ACCESS_MASK>(EVENT_MODIFY_STATE | SYNCHRONIZE));
    LPWSTR sid_text = nullptr;
    ASSERT_TRUE(::ConvertSidToStringSidW(reinterpret_cast<PSID>(&allowed->SidStart), &sid_text));
    EXPECT_EQ(win::narrow(sid_text), proc::current_user_sid().value_or("?"));
    ::LocalFree(sid_text);
    ::LocalFree(sd);
    evento.reset();

    ASSERT_NO_FATAL_FAILURE(ligar_perfil_de_prioridade(*d, dir.path()));
    ASSERT_EQ(*proc::priority_class(*handle), proc::priority::below_normal);
    auto pedido = desktop::request_copy_end(self);
    ASSERT_TRUE(pedido) << pedido.error().text();
    EXPECT_EQ(programa->fim(30s), 0);
    EXPECT_EQ(*proc::priority_class(*handle), original);
    // Gone with the copy.
    auto depois = desktop::request_copy_end(self);
    ASSERT_FALSE(depois);
    EXPECT_EQ(depois.error().code, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace zt::app
