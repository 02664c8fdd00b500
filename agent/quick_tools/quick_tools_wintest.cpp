// The quick tools' registry writes on the real system, read back with Wine's reg.exe: the
// StartupApproved state of a start-up item of the user's own and the per-game GPU preference.
#include <gtest/gtest.h>

#include "agent/quick_tools/game_gpu.h"
#include "agent/quick_tools/startup_items.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "tests/support/scratch_dir.h"
#include "platform/windows/win_util.h"
#include "tests/support/run_reading_output.h"

namespace zt::quick_tools {
namespace {

constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kAprovadoRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// reg.exe with its exit code and output.
testing::Ran reg_exe(const std::vector<std::string>& args) {
    // reg.exe is started by its full path in the system folder, so the search path plays no part
    // in which program runs.
    wchar_t dir[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    return testing::run_reading_output(winpath::join(win::narrow(std::wstring(dir, n)), "reg.exe"), args);
}

// The entry is created and read back by reg.exe and switched only by inicializacao_definir, so the
// stored bytes are judged by a second reader. The two deletes at the end remove the entry and its
// state.
TEST(WinQuickTools, StartupSwitchAsRegExeSeesIt) {
    const std::string nome = "ZantorTesteInicio";
    auto add = reg_exe({"add", std::string("HKCU\\") + kRun, "/v", nome, "/t", "REG_SZ", "/d", "C:\\x\\teste.exe", "/f"});
    ASSERT_EQ(add.code, 0u) << add.out;
    ASSERT_TRUE(inicializacao_definir(nome, Origem::Usuario, false));
    auto q = reg_exe({"query", std::string("HKCU\\") + kAprovadoRun, "/v", nome});
    EXPECT_EQ(q.code, 0u) << q.out;
    EXPECT_NE(q.out.find("REG_BINARY"), std::string::npos) << q.out;
    // Switched off, the state begins with 03 and three zero bytes. Only these are looked for, so
    // whatever follows them is left open.
    EXPECT_NE(q.out.find("03000000"), std::string::npos) << q.out;
    // Starts as false, so an item missing from the list fails the check just as one listed as on
    // does.
    bool listado_desligado = false;
    for (const auto& i : inicializacao_itens())
        if (i.nome == nome && i.origem == Origem::Usuario) listado_desligado = !i.ligado;
    EXPECT_TRUE(listado_desligado);
    ASSERT_TRUE(inicializacao_definir(nome, Origem::Usuario, true));
    q = reg_exe({"query", std::string("HKCU\\") + kAprovadoRun, "/v", nome});
    // Switched on again, the state must be 02 followed by zeros, with nothing left over from the
    // switched-off value.
    EXPECT_NE(q.out.find("020000000000000000000000"), std::string::npos) << q.out;
    (void)reg_exe({"delete", std::string("HKCU\\") + kRun, "/v", nome, "/f"});
    (void)reg_exe({"delete", std::string("HKCU\\") + kAprovadoRun, "/v", nome, "/f"});
}

// The registry value is named after the executable's full path, here one with a space in its file
// name.
TEST(WinQuickTools, GpuPreferenceAsRegExeSeesIt) {
    testing::ScratchDir dir;
    const std::string exe = dir / "Jogo Teste.exe";
    ASSERT_TRUE(fs::write_file(exe, "MZ"));
    ASSERT_TRUE(gpu_jogo_definir(exe, 2));
    auto q = reg_exe({"query", std::string("HKCU\\") + std::string(kChaveGpu), "/v", exe});
    EXPECT_EQ(q.code, 0u) << q.out;
    EXPECT_NE(q.out.find("GpuPreference=2;"), std::string::npos) << q.out;
    // Another entry of the executable's value stays when the choice changes and when it is cleared.
    ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, kChaveGpu, exe, reg::Value::sz("GpuPreference=2;X=1;")));
    // Only the preference part may change: GpuPreference=2;X=1; becomes GpuPreference=1;X=1;.
    ASSERT_TRUE(gpu_jogo_definir(exe, 1));
    q = reg_exe({"query", std::string("HKCU\\") + std::string(kChaveGpu), "/v", exe});
    EXPECT_NE(q.out.find("GpuPreference=1;X=1;"), std::string::npos) << q.out;
    // Choice 0 takes the preference out and leaves X=1; so the value itself must survive.
    ASSERT_TRUE(gpu_jogo_definir(exe, 0));
    q = reg_exe({"query", std::string("HKCU\\") + std::string(kChaveGpu), "/v", exe});
    EXPECT_NE(q.out.find("X=1;"), std::string::npos) << q.out;
    EXPECT_EQ(q.out.find("GpuPreference="), std::string::npos) << q.out;
    bool listado = false;
    // The value still exists under this path but holds no preference, so the list of choices must
    // leave it out.
    for (const auto& [e, g] : gpu_jogo_escolhas()) listado |= e == exe;
    EXPECT_FALSE(listado);
    (void)reg_exe({"delete", std::string("HKCU\\") + std::string(kChaveGpu), "/v", exe, "/f"});
}

}  // namespace
}  // namespace zt::quick_tools
