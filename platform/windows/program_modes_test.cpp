// Zantor.exe's worker modes on the real system: the switch is read from the command line as
// Windows splits it, too few arguments end with exit code 2, and no mode touches the data folder.
#include <gtest/gtest.h>

#include <chrono>

#include "common/winpath.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "tests/support/scratch_dir.h"
#include "platform/windows/win_util.h"

namespace zt {
namespace {

using namespace std::chrono_literals;

// The program beside this test executable's build tree (build\windows\app\main\Zantor.exe).
std::string program_path() {
    wchar_t buf[32768];
    const DWORD n = ::GetModuleFileNameW(nullptr, buf, 32768);
    std::string p = win::narrow(std::wstring(buf, n));
    for (int i = 0; i < 3; ++i) p = winpath::parent(p).value_or("");
    return winpath::join(p, "app\\main\\Zantor.exe");
}

uint32_t run(const std::vector<std::string>& args) {
    auto child = shell::spawn(program_path(), args);
    if (!child) return 0xFFFFFFFFu;
    auto r = child->wait(60s);
    if (!r || !*r) return 0xFFFFFFFEu;
    return **r;
}

TEST(WinProgramModes, TooFewArgumentsEndWithCodeTwoAndTheDataFolderStaysUntouched) {
    if (!fs::exists(program_path())) GTEST_SKIP() << "Zantor.exe not built at " << program_path();
    testing::ScratchDir dir;
    const auto saved = env::get("LOCALAPPDATA");
    ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", win::wide(dir.path()).c_str()));
    EXPECT_EQ(run({"--elevated-batch"}), 2u);
    EXPECT_EQ(run({"--zt-dpc", "5"}), 2u);
    EXPECT_EQ(run({"--zt-padrao", "desfazer", "C:\\r.json"}), 2u);
    EXPECT_EQ(run({"--zt-medidor"}), 2u);
    EXPECT_NE(run({"--elevated-batch", dir / "req.json", dir / "resp.json"}), 0u);
    EXPECT_FALSE(fs::exists(dir / "Zantor"));
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", saved ? win::wide(*saved).c_str() : nullptr);
}

}  // namespace
}  // namespace zt
