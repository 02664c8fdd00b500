// Start with Windows on the real registry: the Run value written, read back and removed by the
// program's own calls, and its data as RegGetValueW sees it; an entry switched off in
// StartupApproved (as Task Manager does) reads as off until switched on again.
#include <gtest/gtest.h>

#include "app/session/start_windows.h"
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

constexpr const wchar_t* kApproved = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

LSTATUS set_approved(BYTE first) {
    const BYTE data[12] = {first, 0, 0, 0, 0x10, 0x2B, 0x6A, 0x4F, 0x1D, 0x6B, 0xDA, 0x01};
    HKEY key = nullptr;
    LSTATUS s = ::RegCreateKeyExW(HKEY_CURRENT_USER, kApproved, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                  nullptr, &key, nullptr);
    if (s != ERROR_SUCCESS) return s;
    s = ::RegSetValueExW(key, L"Zantor", 0, REG_BINARY, data, sizeof data);
    ::RegCloseKey(key);
    return s;
}

TEST(WinStartWithWindows, SwitchedOffInStartupApprovedReadsAsOffUntilSwitchedOnAgain) {
    ASSERT_TRUE(inicio_windows_gravar(true));
    for (const auto& [first, on] : {std::pair<BYTE, bool>{2, true}, {3, false}, {6, true}, {7, false}}) {
        ASSERT_EQ(set_approved(first), ERROR_SUCCESS);
        EXPECT_EQ(inicio_windows_ler(), on) << int(first);
    }
    // Switching on clears Task Manager's "off".
    ASSERT_TRUE(inicio_windows_gravar(true));
    BYTE buf[64];
    DWORD size = sizeof buf;
    EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, kApproved, L"Zantor", RRF_RT_ANY, nullptr, buf, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(inicio_windows_ler());
    EXPECT_TRUE(inicio_windows_gravar(false));
    EXPECT_FALSE(inicio_windows_ler());
}

}  // namespace
}  // namespace zt::app
