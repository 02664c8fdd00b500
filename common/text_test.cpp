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

// Validity of random texts (ASCII runs, accented letters, emoji, stray bytes, cut sequences, at
// every alignment) against decoding and encoding again: a valid text comes back unchanged.
TEST(Text, Utf8ValidityAgreesWithDecodingAtEveryAlignment) {
    const std::vector<std::string> validas = {"a", "Application,game.exe,16.6667\n", "é", "ção", "🎮", "12345678",
                                              "\xEF\xBF\xBD"};
    const std::vector<std::string> invalidas = {"\xFF", "\xC3", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80",
                                                "\xF4\x90\x80\x80", "\x80"};
    uint64_t x = 0x9E3779B97F4A7C15ull;
    auto proximo = [&] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
    int validos = 0;
    for (int n = 0; n < 20000; ++n) {
        std::string t(proximo() % 9, 'x');  // shifts what follows across the eight-byte words
        for (uint64_t i = 0, k = proximo() % 12; i < k; ++i) {
            const auto& de = proximo() % 100 < 90 ? validas : invalidas;
            t += de[proximo() % de.size()];
        }
        std::string de_novo;
        for (char32_t c : decode_utf8(t)) append_utf8(c, de_novo);
        EXPECT_EQ(is_valid_utf8(t), de_novo == t) << ::testing::PrintToString(t);
        validos += de_novo == t;
    }
    EXPECT_GT(validos, 5000);
    EXPECT_LT(validos, 15000);
}

TEST(Text, CaseRules) {
    EXPECT_EQ(ascii_lower("ZANTOR.EXE É"), "zantor.exe É");
    EXPECT_TRUE(iequals_ascii("Zantor.EXE", "zantor.exe"));
    EXPECT_FALSE(iequals_ascii("É", "é"));
    EXPECT_TRUE(iequals("ÉÇÃ", "éçã"));
    EXPECT_EQ(trim("  a b \t\n"), "a b");
}

TEST(Text, ACutNeverSplitsACharacter) {
    // "ação" is a, ç (2 bytes), ã (2 bytes), o; "€" is 3 bytes, "😀" 4.
    EXPECT_EQ(cut_utf8("ação", 10), "ação");
    EXPECT_EQ(cut_utf8("ação", 2), "a");
    EXPECT_EQ(cut_utf8("ação", 3), "aç");
    EXPECT_EQ(cut_utf8("ação", 4), "aç");
    EXPECT_EQ(cut_utf8("x€", 3), "x");
    EXPECT_EQ(cut_utf8("😀!", 3), "");
    EXPECT_EQ(cut_utf8("😀!", 4), "😀");
    EXPECT_EQ(cut_utf8("", 0), "");
    for (size_t n = 0; n <= 12; ++n) EXPECT_TRUE(is_valid_utf8(cut_utf8("ção€😀é", n))) << n;
}

TEST(Text, WideTextsFromTheSystem) {
    std::u16string buf(128, u'\0');
    const std::u16string name = u"Radeon RX 6600";
    std::copy(name.begin(), name.end(), buf.begin());
    EXPECT_EQ(wide_to_string(buf), "Radeon RX 6600");
    EXPECT_EQ(wide_to_string(u" \u3000Windows 11\u00A0\t"), "Windows 11");
    EXPECT_EQ(wide_to_string(u"a\0b"), "a");
    EXPECT_EQ(wide_to_string(std::u16string{u'x', char16_t(0xD800)}), "x\xEF\xBF\xBD");
    EXPECT_EQ(wide_to_string(u"   "), "");
    // Bytes: little-endian units; an odd last byte is ignored.
    const uint8_t bytes[] = {'A', 0, 'l', 0, 't', 0, 'o', 0, ' ', 0, 0, 0, 'x'};
    EXPECT_EQ(wide_bytes_to_string(bytes, sizeof bytes), "Alto");
    EXPECT_EQ(wide_bytes_to_string(bytes, 7), "Alt");
}

}  // namespace
}  // namespace zt::text
