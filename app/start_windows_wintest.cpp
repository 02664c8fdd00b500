// Start with Windows on the real registry: the Run value written, read back and removed by the
// program's own calls, and its data as RegGetValueW sees it.
#include <gtest/gtest.h>

#include "app/start_windows.h"
#include "platform/processes.h"
#include "platform/windows/win_util.h"

namespace zt::app {
namespace {

std::optional<std::wstring> stored() {
    wchar_t buf[4096];
    DWORD size = sizeof buf;
    DWORD type = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Zantor",
                       RRF_RT_ANY, &type, buf, &size) != ERROR_SUCCESS)
        return std::nullopt;
    if (type != REG_SZ) return std::wstring(L"<tipo errado>");
    return std::wstring(buf);
}

TEST(WinStartWithWindows, TheRunValueIsWrittenReadBackAndRemoved) {
    (void)inicio_windows_gravar(false);
    EXPECT_FALSE(inicio_windows_ler());
    ASSERT_TRUE(inicio_windows_gravar(true));
    std::string want(1, '"');
    want += proc::current_exe_path();
    want += "\" --bandeja";
    EXPECT_EQ(stored(), win::wide(want));
    EXPECT_TRUE(inicio_windows_ler());
    ASSERT_TRUE(inicio_windows_gravar(true));  // twice
    EXPECT_TRUE(inicio_windows_ler());

    // Another copy's entry reads as off.
    const std::wstring other = L"\"C:\\Outra Pasta\\Zantor.exe\" --bandeja";
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Zantor",
                                REG_SZ, other.c_str(), static_cast<DWORD>((other.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    EXPECT_FALSE(inicio_windows_ler());

    ASSERT_TRUE(inicio_windows_gravar(false));
    EXPECT_FALSE(stored().has_value());
    EXPECT_FALSE(inicio_windows_ler());
    EXPECT_TRUE(inicio_windows_gravar(false));  // already absent
}

}  // namespace
}  // namespace zt::app
