#include "platform/admin_secret.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include "platform/processes.h"
#include "platform/windows/scratch_dir.h"
#include "platform/windows/win_util.h"

namespace zt::secret {
namespace {

// The key's DACL as SDDL text.
std::wstring key_dacl() {
    HKEY k = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, win::wide(kAdminSecretKey).c_str(), 0, READ_CONTROL | KEY_WOW64_64KEY, &k))
        return L"(não abriu)";
    DWORD size = 0;
    ::RegGetKeySecurity(k, DACL_SECURITY_INFORMATION, nullptr, &size);
    std::vector<BYTE> buffer(size);
    std::wstring out = L"(sem descritor)";
    if (size && ::RegGetKeySecurity(k, DACL_SECURITY_INFORMATION, buffer.data(), &size) == ERROR_SUCCESS) {
        LPWSTR text = nullptr;
        if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer.data(), SDDL_REVISION_1,
                                                                   DACL_SECURITY_INFORMATION, &text, nullptr)) {
            out = text;
            ::LocalFree(text);
        }
    }
    ::RegCloseKey(k);
    return out;
}

void drop_value(const std::string& name) {
    HKEY k = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, win::wide(kAdminSecretKey).c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &k))
        return;
    ::RegDeleteValueW(k, win::wide(name).c_str());
    ::RegCloseKey(k);
}

TEST(AdminSecret, MadeOnceKeptAfterwardsUnderAnAdministratorOnlyKey) {
    if (!proc::is_admin()) GTEST_SKIP() << "precisa de administrador";
    const std::string name = "teste-" + std::to_string(proc::current_pid());
    drop_value(name);
    auto first = admin_secret(name);
    ASSERT_TRUE(first) << first.error().text();
    auto again = admin_secret(name);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*first, *again);
    EXPECT_NE(*first, AdminSecret{});
    // Another name, another secret.
    auto other = admin_secret(name + "-b");
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *first);
    EXPECT_EQ(win::narrow(key_dacl()), "D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)");
    drop_value(name);
    drop_value(name + "-b");
}

}  // namespace
}  // namespace zt::secret
