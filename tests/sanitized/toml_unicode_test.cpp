// toml++ under the address and undefined-behaviour sanitizers, built from the build's copy of its
// headers: profile texts whose non-ASCII letters met its whitespace test where it had no case for
// them (an unreachable point in 3.3.0) read as any other text.
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <string>

namespace {

// A line-ending backslash in a multi-line string, then a word that starts with "Ó".
const std::string kBarraEOtimo =
    "schema = \"pravik.profiles/2\"\n"
    "[[profiles]]\n"
    "id = \"p\"\n"
    "name = \"\"\"\\\n"
    "Ótimo para jogar\"\"\"\n";

// A date, a space, and a next line that starts with "ç".
const std::string kDataECedilha =
    "schema = \"pravik.profiles/2\"\n"
    "criado = 2024-01-01 \n"
    "çarpa = 1\n";

TEST(TomlSanitized, TheDocumentsThatReachedAnUnreachablePoint) {
    toml::parse_result ok = toml::parse(kBarraEOtimo);
    ASSERT_TRUE(ok) << ok.error().description();
    EXPECT_EQ(ok.table()["profiles"][0]["name"].value<std::string>(), "Ótimo para jogar");

    toml::parse_result ruim = toml::parse(kDataECedilha);
    ASSERT_FALSE(ruim);  // "ç" cannot begin a bare key
    EXPECT_EQ(ruim.error().source().begin.line, 3u);
}

// The whitespace test for every code point: TOML's non-ASCII horizontal white space, nothing else.
TEST(TomlSanitized, NonAsciiHorizontalWhitespaceForEveryCodePoint) {
    const auto espaco = [](char32_t c) {
        return c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200B) || c == 0x202F ||
               (c >= 0x205F && c <= 0x2060) || c == 0x3000 || c == 0xFEFF;
    };
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        ASSERT_EQ(toml::impl::is_non_ascii_horizontal_whitespace(c), espaco(c)) << static_cast<uint32_t>(c);
}

// Each two-byte letter of Latin-1 after a line-ending backslash and after a date and a space.
TEST(TomlSanitized, EveryLatinLetterAfterABackslashOrADate) {
    for (char32_t c = 0xC0; c <= 0xFF; ++c) {
        const std::string letra{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        toml::parse_result s = toml::parse("a = \"\"\"\\\n" + letra + "\"\"\"\n");
        ASSERT_TRUE(s) << static_cast<uint32_t>(c);
        EXPECT_EQ(s.table()["a"].value<std::string>(), letra);
        EXPECT_FALSE(toml::parse("a = 2024-01-01 \n" + letra + " = 1\n")) << static_cast<uint32_t>(c);
    }
}

}  // namespace
