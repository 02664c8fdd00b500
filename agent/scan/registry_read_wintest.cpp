/*
 * Runs the registry reads against a real scratch key under the current user's hive. The first test
 * puts the same values through the platform reads, which report an error code, and through the
 * scan's quiet readers, which give only absent; the second covers multi-string values. The fixture
 * makes the key anew before each test and removes it afterwards, so the tests share no values.
 */
#include <gtest/gtest.h>

#include "agent/scan/registry_read.h"
#include "platform/registry.h"

namespace zt::reg {
namespace {

constexpr const char* kReadKey = "Software\\ZantorTestRead";

class WinRegistryGetValue : public ::testing::Test {
protected:
    // A run that was cut short may have left the key behind. The result of the delete is ignored
    // because normally there is nothing to delete.
    void SetUp() override {
        (void)delete_tree(Hive::CurrentUser, kReadKey);
        ASSERT_TRUE(create_key(Hive::CurrentUser, kReadKey));
    }
    void TearDown() override { EXPECT_TRUE(delete_tree(Hive::CurrentUser, kReadKey)); }
    static void set(const char* name, const Value& v) { ASSERT_TRUE(set_value(Hive::CurrentUser, kReadKey, name, v)); }
};

TEST_F(WinRegistryGetValue, TypeRestrictedReadsAndTheQuietReaders) {
    set("zero", Value::dword(0));
    set("zeroText", Value::sz("0"));
    set("blanks", Value::sz("   "));
    set("padded", Value::sz(" Windows 11 "));
    set("", Value::sz("padrão"));
    set("expand", Value::expand_sz("%ZANTOR_SEM_VALOR%\\x"));

    EXPECT_EQ(*read_dword(Hive::CurrentUser, kReadKey, "zero"), 0u);
    auto wrong = read_dword(Hive::CurrentUser, kReadKey, "zeroText");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code, kUnsupportedType);
    EXPECT_EQ(read_dword(Hive::CurrentUser, kReadKey, "nada").error().code, 2u);

    auto units = read_sz(Hive::CurrentUser, kReadKey, "padded");
    ASSERT_TRUE(units);
    EXPECT_EQ(std::u16string(units->c_str()), u" Windows 11 ");

    using scan::registry_read_dword;
    using scan::registry_read_string;
    // Comparing the optional with 0u also proves that it is present: a stored zero must not read
    // as absent.
    EXPECT_EQ(registry_read_dword(Hive::CurrentUser, kReadKey, "zero"), 0u);
    EXPECT_FALSE(registry_read_dword(Hive::CurrentUser, kReadKey, "zeroText"));
    EXPECT_FALSE(registry_read_string(Hive::CurrentUser, kReadKey, "blanks"));
    EXPECT_EQ(registry_read_string(Hive::CurrentUser, kReadKey, "padded"), "Windows 11");
    EXPECT_EQ(registry_read_string(Hive::CurrentUser, kReadKey, std::nullopt), "padrão");
    // Expansion leaves a reference to an undefined variable as written, so this holds only while
    // ZANTOR_SEM_VALOR is unset on the machine.
    EXPECT_EQ(registry_read_string(Hive::CurrentUser, kReadKey, "expand"), "%ZANTOR_SEM_VALOR%\\x");
    EXPECT_FALSE(registry_read_string(Hive::CurrentUser, "Software\\ZantorNaoExiste", "padded"));
}

TEST_F(WinRegistryGetValue, MultiStringsAsTheCallWritesThem) {
    set("lista", Value::multi_sz({"c:\\pagefile.sys 0 0", "", "d:"}));
    set("vazia", Value{Type::MultiSz, {}});
    set("texto", Value::sz("x"));
    // The empty string in the middle shows as two zero units in a row. The expected literal needs
    // an explicit length, or it would end at its first zero.
    auto units = read_multi_sz(Hive::CurrentUser, kReadKey, "lista");
    ASSERT_TRUE(units);
    // Every unit the value holds, then at least two zero units of the buffer's own.
    EXPECT_EQ(units->substr(0, 22), std::u16string(u"c:\\pagefile.sys 0 0\0\0d:", 22));
    EXPECT_GE(units->size(), 24u);
    EXPECT_EQ(units->substr(units->size() - 2), std::u16string(2, u'\0'));
    // A value with no bytes is still a successful read; the check below accepts zero units only,
    // however many there are.
    auto empty = read_multi_sz(Hive::CurrentUser, kReadKey, "vazia");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->find_first_not_of(u'\0') == std::u16string::npos);
    EXPECT_EQ(read_multi_sz(Hive::CurrentUser, kReadKey, "texto").error().code, kUnsupportedType);
    EXPECT_EQ(read_multi_sz(Hive::CurrentUser, kReadKey, "nada").error().code, 2u);
}

}  // namespace
}  // namespace zt::reg
