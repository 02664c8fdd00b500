#include "platform/admin_secret.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <chrono>
#include <vector>

#include "common/sha256.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "tests/support/scratch_dir.h"
#include "platform/windows/win_util.h"
#include "tests/support/child_mode.h"

namespace zt::secret {
namespace {

// A key's DACL as SDDL text.
std::wstring key_dacl(std::string_view path) {
    HKEY k = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, win::wide(path).c_str(), 0, READ_CONTROL | KEY_WOW64_64KEY, &k))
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

std::wstring secret_key(const std::string& name) { return win::wide(std::string(kAdminSecretsKey) + "\\" + name); }

void drop_secret(const std::string& name) {
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, secret_key(name).c_str(), KEY_WOW64_64KEY, 0);
}

LSTATUS set_legacy(const std::string& name, const std::vector<uint8_t>& bytes) {
    HKEY k = nullptr;
    LSTATUS st = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, win::wide(kLegacyAdminSecretKey).c_str(), 0, nullptr, 0,
                                   KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &k, nullptr);
    if (st != ERROR_SUCCESS) return st;
    st = ::RegSetValueExW(k, win::wide(name).c_str(), 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
    ::RegCloseKey(k);
    return st;
}

bool legacy_exists(const std::string& name) {
    return ::RegGetValueW(HKEY_LOCAL_MACHINE, win::wide(kLegacyAdminSecretKey).c_str(), win::wide(name).c_str(),
                          RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::string test_name(const char* what) { return std::string(what) + "-" + std::to_string(proc::current_pid()); }

TEST(AdminSecret, MadeOnceKeptAfterwardsUnderAnAdministratorOnlyKey) {
    if (!proc::is_admin()) GTEST_SKIP() << "precisa de administrador";
    const std::string name = test_name("teste");
    drop_secret(name);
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
    EXPECT_EQ(win::narrow(key_dacl(kAdminSecretsKey)), "D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)");
    drop_secret(name);
    drop_secret(name + "-b");
}

// The secret of the name in args[0], once the event args[1] is set, written to the file args[2].
int child_secret(const std::vector<std::string>& args) {
    if (args.size() != 3) return 2;
    HANDLE go = ::OpenEventW(SYNCHRONIZE, FALSE, win::wide(args[1]).c_str());
    if (!go) return 3;
    ::WaitForSingleObject(go, 60'000);
    ::CloseHandle(go);
    auto got = admin_secret(args[0]);
    if (!got) return 4;
    return fs::write_file(args[2], sha256::hex(*got)) ? 0 : 5;
}
ZT_CHILD_MODE("segredo-admin", child_secret);

// Forty elevated copies use the secret for the first time at once: every one gets the secret kept.
TEST(AdminSecret, CopiesThatStartTogetherAllGetTheSameOne) {
    if (!proc::is_admin()) GTEST_SKIP() << "precisa de administrador";
    const std::string name = test_name("corrida");
    drop_secret(name);
    testing::ScratchDir dir;
    const std::string event = "Local\\ZantorSegredo-" + std::to_string(proc::current_pid());
    win::Handle go(::CreateEventW(nullptr, TRUE, FALSE, win::wide(event).c_str()));
    ASSERT_TRUE(go.valid());
    constexpr int kCopias = 40;
    std::vector<shell::Child> copias;
    for (int i = 0; i < kCopias; ++i) {
        const std::vector<std::string> args{"--zt-child", "segredo-admin", name, event, dir / ("s" + std::to_string(i))};
        auto c = shell::spawn_self(args);
        ASSERT_TRUE(c) << c.error().text();
        copias.push_back(std::move(c).value());
    }
    ASSERT_TRUE(::SetEvent(go.get()));
    for (auto& c : copias) {
        auto code = c.wait(std::chrono::minutes(2));
        ASSERT_TRUE(code && code->has_value());
        EXPECT_EQ(**code, 0u);
    }
    auto kept = admin_secret(name);
    ASSERT_TRUE(kept) << kept.error().text();
    int differ = 0;
    for (int i = 0; i < kCopias; ++i) differ += fs::read_file(dir / ("s" + std::to_string(i))).value_or("") != sha256::hex(*kept);
    EXPECT_EQ(differ, 0) << "de " << kCopias << " cópias";
    drop_secret(name);
}

// What an earlier version kept on the main key is adopted, once; a copy that died half way, or a
// key of that name without a secret, never stops the others.
TEST(AdminSecret, TheEarlierValueIsAdoptedAndLeftoversDoNotBlock) {
    if (!proc::is_admin()) GTEST_SKIP() << "precisa de administrador";
    const std::string name = test_name("antigo");
    drop_secret(name);
    std::vector<uint8_t> antigo(32);
    for (size_t i = 0; i < antigo.size(); ++i) antigo[i] = static_cast<uint8_t>(3 * i + 5);
    ASSERT_EQ(set_legacy(name, antigo), ERROR_SUCCESS);
    auto got = admin_secret(name);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(std::vector<uint8_t>(got->begin(), got->end()), antigo);
    EXPECT_FALSE(legacy_exists(name));
    EXPECT_EQ(admin_secret(name).value(), *got);
    drop_secret(name);

    // The key a copy made before it died, and a key of the name without a value.
    HKEY k = nullptr;
    const std::wstring half = secret_key(name + ".novo-1-2");
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, half.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                                nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(k);
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, secret_key(name).c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(k);
    auto fresh = admin_secret(name);
    ASSERT_TRUE(fresh) << fresh.error().text();
    EXPECT_NE(*fresh, AdminSecret{});
    EXPECT_EQ(admin_secret(name).value(), *fresh);
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, half.c_str(), KEY_WOW64_64KEY, 0);
    drop_secret(name);
}

}  // namespace
}  // namespace zt::secret
