#include "common/text.h"

#include <gtest/gtest.h>

namespace zt::text {
namespace {

TEST(Text, Utf16RoundTripAndInvalidInput) {
    const std::string s = "Olá, mundo 🎮";
    EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(s)), s);
    EXPECT_EQ(utf8_to_utf16(s).size(), 13u);  // the emoji takes a surrogate pair
    EXPECT_TRUE(is_valid_utf8(s));
    EXPECT_FALSE(is_valid_utf8("\xC3"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_EQ(utf8_to_utf16("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(utf16_to_utf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST(Text, CaseRules) {
    EXPECT_EQ(ascii_lower("ZANTOR.EXE É"), "zantor.exe É");
    EXPECT_TRUE(iequals_ascii("Zantor.EXE", "zantor.exe"));
    EXPECT_FALSE(iequals_ascii("É", "é"));
    EXPECT_TRUE(iequals("ÉÇÃ", "éçã"));
    EXPECT_EQ(trim("  a b \t\n"), "a b");
}

}  // namespace
}  // namespace zt::text
