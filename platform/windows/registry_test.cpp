#include "platform/registry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/windows/win_util.h"

namespace zt::reg {
namespace {

constexpr const char* kKey = "Software\\ZantorTest";

class WinRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        (void)delete_tree(Hive::CurrentUser, kKey);
        ASSERT_TRUE(create_key(Hive::CurrentUser, kKey));
    }
    void TearDown() override {
        EXPECT_TRUE(delete_tree(Hive::CurrentUser, kKey));
        EXPECT_FALSE(key_exists(Hive::CurrentUser, kKey));
    }

    // The size the registry itself reports for a value.
    static DWORD stored_size(const std::string& name) {
        HKEY k = nullptr;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\ZantorTest", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &k))
            return ~0u;
        DWORD size = 0;
        const LSTATUS s = ::RegQueryValueExW(k, win::wide(name).c_str(), nullptr, nullptr, nullptr, &size);
        ::RegCloseKey(k);
        return s == ERROR_SUCCESS ? size : ~0u;
    }
};

TEST_F(WinRegistry, EveryTypeRoundTripsWithExactSizes) {
    struct Case {
        const char* name;
        Value value;
        size_t size;
    } cases[] = {
        {"sz", Value::sz("Olá, mundo"), 22},
        {"sz-empty", Value::sz(""), 2},
        {"", Value::sz("valor padrão"), 26},  // the key's default value
        {"expand", Value::expand_sz("%LOCALAPPDATA%\\Zantor"), 44},
        {"multi", Value::multi_sz({"um", "dois ção"}), 26},
        {"multi-empty", Value::multi_sz({}), 2},
        {"dword", Value::dword(0xDEADBEEFu), 4},
        {"qword", Value::qword(0x0123456789ABCDEFull), 8},
        {"binary", Value::binary({0x00, 0x01, 0xFE, 0xFF, 0x00}), 5},
        {"binary-empty", Value::binary({}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.value.data.size(), c.size);
        auto set = set_value(Hive::CurrentUser, kKey, c.name, c.value);
        ASSERT_TRUE(set) << set.error().text();
        EXPECT_EQ(stored_size(c.name), c.size);
        auto got = get_value(Hive::CurrentUser, kKey, c.name);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->type, c.value.type);
        EXPECT_EQ(got->data, c.value.data);
    }
    EXPECT_EQ(get_value(Hive::CurrentUser, kKey, "sz")->as_string(), "Olá, mundo");
    EXPECT_EQ(get_value(Hive::CurrentUser, kKey, "multi")->as_multi_sz(),
              (std::vector<std::string>{"um", "dois ção"}));
    EXPECT_EQ(get_value(Hive::CurrentUser, kKey, "dword")->as_dword(), 0xDEADBEEFu);
    EXPECT_EQ(get_value(Hive::CurrentUser, kKey, "qword")->as_qword(), 0x0123456789ABCDEFull);
}

TEST_F(WinRegistry, OddDataIsReadBackAsStored) {
    // A string without its terminating zero and a three-byte DWORD, written by someone else.
    // (A missing zero right after the counted bytes would be added by the registry itself.)
    HKEY k = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\ZantorTest", 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &k), 0);
    const wchar_t abcd[] = L"abcd";
    const BYTE three[] = {1, 2, 3};
    EXPECT_EQ(::RegSetValueExW(k, L"unterminated", 0, REG_SZ, reinterpret_cast<const BYTE*>(abcd), 6), 0);
    EXPECT_EQ(::RegSetValueExW(k, L"short", 0, REG_DWORD, three, 3), 0);
    ::RegCloseKey(k);

    auto s = get_value(Hive::CurrentUser, kKey, "unterminated");
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->data.size(), 6u);
    EXPECT_EQ(s->as_string(), "abc");
    auto d = get_value(Hive::CurrentUser, kKey, "short");
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(d->as_dword());
}

TEST_F(WinRegistry, LargeValuesAreReadWhole) {
    std::vector<uint8_t> big(100'000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(set_value(Hive::CurrentUser, kKey, "big", Value::binary(big)));
    auto got = get_value(Hive::CurrentUser, kKey, "big");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, big);
}

TEST_F(WinRegistry, MissingKeysAndValuesAreCode2) {
    const std::string missing = std::string(kKey) + "\\Nada";
    auto v = get_value(Hive::CurrentUser, kKey, "nada");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().code, 2u);
    struct Op {
        const char* what;
        Result<void, OsError> r;
    } ops[] = {
        {"set", set_value(Hive::CurrentUser, missing, "x", Value::dword(1))},
        {"delete value", delete_value(Hive::CurrentUser, kKey, "nada")},
        {"delete tree", delete_tree(Hive::CurrentUser, missing)},
    };
    for (const auto& op : ops) {
        SCOPED_TRACE(op.what);
        ASSERT_FALSE(op.r);
        EXPECT_EQ(op.r.error().code, 2u);
    }
    EXPECT_EQ(get_value(Hive::CurrentUser, missing, "x").error().code, 2u);
    EXPECT_EQ(list_values(Hive::CurrentUser, missing).error().code, 2u);
    EXPECT_EQ(list_subkeys(Hive::CurrentUser, missing).error().code, 2u);
    EXPECT_FALSE(key_exists(Hive::CurrentUser, missing));
}

TEST_F(WinRegistry, ListsAndDeletes) {
    const std::string k = kKey;
    ASSERT_TRUE(create_key(Hive::CurrentUser, k + "\\A"));
    ASSERT_TRUE(create_key(Hive::CurrentUser, k + "\\B\\C"));  // with its missing parent
    ASSERT_TRUE(create_key(Hive::CurrentUser, k + "\\A"));     // again: fine
    ASSERT_TRUE(set_value(Hive::CurrentUser, k, "v1", Value::dword(1)));
    ASSERT_TRUE(set_value(Hive::CurrentUser, k, "v2", Value::sz("dois")));

    auto subkeys = list_subkeys(Hive::CurrentUser, k);
    ASSERT_TRUE(subkeys);
    std::sort(subkeys->begin(), subkeys->end());
    EXPECT_EQ(*subkeys, (std::vector<std::string>{"A", "B"}));
    auto values = list_values(Hive::CurrentUser, k);
    ASSERT_TRUE(values);
    std::sort(values->begin(), values->end());
    EXPECT_EQ(*values, (std::vector<std::string>{"v1", "v2"}));

    ASSERT_TRUE(delete_value(Hive::CurrentUser, k, "V1"));  // names ignore case
    EXPECT_EQ(list_values(Hive::CurrentUser, k).value(), std::vector<std::string>{"v2"});
    ASSERT_TRUE(delete_tree(Hive::CurrentUser, k + "\\B"));
    EXPECT_FALSE(key_exists(Hive::CurrentUser, k + "\\B\\C"));
    EXPECT_TRUE(key_exists(Hive::CurrentUser, k + "\\A"));
    EXPECT_FALSE(delete_tree(Hive::CurrentUser, ""));  // never a whole hive
}

TEST(WinRegistryRead, MachineKeysAreVisible) {
    EXPECT_TRUE(key_exists(Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"));
    auto v = get_value(Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentBuildNumber");
    ASSERT_TRUE(v) << v.error().text();
    ASSERT_TRUE(v->as_string());
    EXPECT_FALSE(v->as_string()->empty());
}

}  // namespace
}  // namespace zt::reg
