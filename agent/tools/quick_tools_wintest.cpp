// The quick tools' registry writes on the real system, read back with Wine's reg.exe: the
// StartupApproved state of a start-up item of the user's own and the per-game GPU preference.
#include <gtest/gtest.h>

#include "agent/tools/gpu_jogo.h"
#include "agent/tools/inicializacao.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/windows/scratch_dir.h"
#include "platform/windows/win_util.h"

namespace zt::tools {
namespace {

constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kAprovadoRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// reg.exe with its standard output (zero bytes dropped: it may write UTF-16) and its exit code.
std::pair<DWORD, std::string> reg_exe(const std::vector<std::string>& args) {
    wchar_t dir[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    const std::string exe = winpath::join(win::narrow(std::wstring(dir, n)), "reg.exe");
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    std::wstring line = win::wide(shell::build_command_line(all));
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, &sa, 0)) return {~DWORD{0}, ""};
    ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write;
    si.hStdError = write;
    PROCESS_INFORMATION pi{};
    const BOOL ok = ::CreateProcessW(win::wide(exe).c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                     nullptr, nullptr, &si, &pi);
    ::CloseHandle(write);
    std::string out;
    DWORD code = ~DWORD{0};
    if (ok) {
        char buf[4096];
        DWORD got = 0;
        while (::ReadFile(read, buf, sizeof buf, &got, nullptr) && got > 0)
            for (DWORD i = 0; i < got; ++i)
                if (buf[i] != 0) out += buf[i];
        ::WaitForSingleObject(pi.hProcess, 60'000);
        ::GetExitCodeProcess(pi.hProcess, &code);
        ::CloseHandle(pi.hProcess);
        ::CloseHandle(pi.hThread);
    }
    ::CloseHandle(read);
    return {code, out};
}

TEST(WinQuickTools, StartupSwitchAsRegExeSeesIt) {
    const std::string nome = "ZantorTesteInicio";
    auto add = reg_exe({"add", std::string("HKCU\\") + kRun, "/v", nome, "/t", "REG_SZ", "/d", "C:\\x\\teste.exe", "/f"});
    ASSERT_EQ(add.first, 0u) << add.second;
    ASSERT_TRUE(inicializacao_definir(nome, Origem::Usuario, false));
    auto q = reg_exe({"query", std::string("HKCU\\") + kAprovadoRun, "/v", nome});
    EXPECT_EQ(q.first, 0u) << q.second;
    EXPECT_NE(q.second.find("REG_BINARY"), std::string::npos) << q.second;
    EXPECT_NE(q.second.find("03000000"), std::string::npos) << q.second;
    bool listado_desligado = false;
    for (const auto& i : inicializacao_itens())
        if (i.nome == nome && i.origem == Origem::Usuario) listado_desligado = !i.ligado;
    EXPECT_TRUE(listado_desligado);
    ASSERT_TRUE(inicializacao_definir(nome, Origem::Usuario, true));
    q = reg_exe({"query", std::string("HKCU\\") + kAprovadoRun, "/v", nome});
    EXPECT_NE(q.second.find("020000000000000000000000"), std::string::npos) << q.second;
    (void)reg_exe({"delete", std::string("HKCU\\") + kRun, "/v", nome, "/f"});
    (void)reg_exe({"delete", std::string("HKCU\\") + kAprovadoRun, "/v", nome, "/f"});
}

TEST(WinQuickTools, GpuPreferenceAsRegExeSeesIt) {
    testing::ScratchDir dir;
    const std::string exe = dir / "Jogo Teste.exe";
    ASSERT_TRUE(fs::write_file(exe, "MZ"));
    ASSERT_TRUE(gpu_jogo_definir(exe, 2));
    auto q = reg_exe({"query", std::string("HKCU\\") + std::string(kChaveGpu), "/v", exe});
    EXPECT_EQ(q.first, 0u) << q.second;
    EXPECT_NE(q.second.find("GpuPreference=2;"), std::string::npos) << q.second;
    // Another entry of the executable's value stays when the choice changes and when it is cleared.
    ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, kChaveGpu, exe, reg::Value::sz("GpuPreference=2;X=1;")));
    ASSERT_TRUE(gpu_jogo_definir(exe, 1));
    q = reg_exe({"query", std::string("HKCU\\") + std::string(kChaveGpu), "/v", exe});
    EXPECT_NE(q.second.find("GpuPreference=1;X=1;"), std::string::npos) << q.second;
    ASSERT_TRUE(gpu_jogo_definir(exe, 0));
    q = reg_exe({"query", std::string("HKCU\\") + std::string(kChaveGpu), "/v", exe});
    EXPECT_NE(q.second.find("X=1;"), std::string::npos) << q.second;
    EXPECT_EQ(q.second.find("GpuPreference="), std::string::npos) << q.second;
    bool listado = false;
    for (const auto& [e, g] : gpu_jogo_escolhas()) listado |= e == exe;
    EXPECT_FALSE(listado);
    (void)reg_exe({"delete", std::string("HKCU\\") + std::string(kChaveGpu), "/v", exe, "/f"});
}

}  // namespace
}  // namespace zt::tools
