/*
 * Checks the text and GUID conversions on literal inputs, then the registry readers on values
 * written to a test machine. The conversion tests call the functions directly and need no set-up.
 * The registry test relies on SetUp having stored one value for each situation under a single key.
 * Its injected failures come last, after the same values have been read normally, so an absent
 * answer there can only come from the failure.
 */
#include "agent/scan/text_forms.h"

#include <gtest/gtest.h>

#include "agent/scan/registry_read.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::scan {
namespace {

TEST(WideToString, StopsAtTheFirstZeroReplacesLoneSurrogatesAndTrims) {
    // `count` is given apart from the text so that a case can stop inside it, as "count cuts" does
    // with 3 of 6 units. It counts UTF-16 units, not characters: the emoji of "pair" takes two,
    // which with " ok" makes 5. "zero first" passes the length 4 to the string constructor, which
    // would otherwise stop at the leading zero.
    struct Case {
        const char* name;
        std::u16string units;
        size_t count;
        std::string expected;
    } cases[] = {
        {"128-unit buffer", u"Radeon RX 6600" + std::u16string(114, u'\0'), 128, "Radeon RX 6600"},
        {"no terminator", u"Radeon", 6, "Radeon"},
        {"count cuts", u"Radeon", 3, "Rad"},
        {"lone high surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b", 3, "a\uFFFDb"},
        {"high surrogate at the end", std::u16string(u"a") + char16_t(0xD83D), 2, "a\uFFFD"},
        {"lone low surrogate", std::u16string(1, char16_t(0xDC00)), 1, "\uFFFD"},
        {"pair", u"\U0001F7E2 ok", 5, "\U0001F7E2 ok"},
        {"white space of every kind", u"\u3000\t Windows 11\u00A0\u2028\r\n", 17, "Windows 11"},
        {"only blanks", u"   ", 3, ""},
        {"zero first", std::u16string(u"\0abc", 4), 4, ""},
        {"accents", u"  Memória  ", 11, "Memória"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wide_to_string(c.units.data(), c.count), c.expected);
    }
}

TEST(WideBytesToString, ReadsLittleEndianUnitsAndIgnoresAnOddByte) {
    // 7 / 2 gives three units, so the lone 'D' is dropped.
    const uint8_t seven[] = {'A', 0, 'B', 0, 'C', 0, 'D'};
    EXPECT_EQ(wide_bytes_to_string(seven, 7), "ABC");
    const uint8_t accent[] = {0xE7, 0x00, 0xE3, 0x00, 0x00, 0x00, 'x', 0};  // "çã", then a terminator
    EXPECT_EQ(wide_bytes_to_string(accent, sizeof accent), "çã");
    // One byte is less than a unit, so nothing is decoded.
    EXPECT_EQ(wide_bytes_to_string(accent, 1), "");
    EXPECT_EQ(wide_bytes_to_string(nullptr, 0), "");
}

TEST(GuidToString, LowerCaseGroupsWithoutBraces) {
    // The Ultimate Performance scheme, from its Windows memory layout.
    const std::array<uint8_t, 16> bytes{0x02, 0x2B, 0xA4, 0xE9, 0xDF, 0xD5, 0x8D, 0x44,
                                        0xAA, 0x00, 0x03, 0xF1, 0x47, 0x49, 0xEB, 0x61};
    const auto g = Guid::from_bytes(bytes);
    EXPECT_EQ(g.data1, 0xE9A42B02u);
    EXPECT_EQ(guid_to_string(g), "e9a42b02-d5df-448d-aa00-03f14749eb61");
    EXPECT_EQ(fmt::format("plano {}", g), "plano e9a42b02-d5df-448d-aa00-03f14749eb61");
    // The way back must reproduce the input exactly, which also covers data4, a field not compared
    // on its own here.
    EXPECT_EQ(g.bytes(), bytes);
    EXPECT_EQ(guid_to_string(Guid{}), "00000000-0000-0000-0000-000000000000");
}

TEST(TextSpaces, TrimAndCollapseUseUnicodeWhiteSpace) {
    // U+00A0 is not ASCII white space, so a trim limited to ASCII would leave it in front.
    EXPECT_EQ(trim_space("\u00A0 kf556c40bbe-16 \t"), "kf556c40bbe-16");
    EXPECT_EQ(collapse_space("  AMD   Ryzen 7\u3000 8700F\t8-Core Processor   "), "AMD Ryzen 7 8700F 8-Core Processor");
    EXPECT_EQ(collapse_space(" \t "), "");
}

class RegistryReaders : public ::testing::Test {
protected:
    // Being a member, it is constructed before SetUp runs and is in place when the key is created.
    zt::testing::TempMachine machine;
    static constexpr const char* kKey = "SOFTWARE\\ZantorTeste";

    void SetUp() override {
        ASSERT_TRUE(reg::create_key(reg::Hive::LocalMachine, kKey));
        set("zero", reg::Value::dword(0));
        set("zeroText", reg::Value::sz("0"));
        set("blanks", reg::Value::sz("   "));
        set("padded", reg::Value::sz(" Windows 11 "));
        set("expand", reg::Value::expand_sz("%SystemRoot%\\System32 %NAO_EXISTE%"));
        set("shortDword", reg::Value{reg::Type::Dword, {1, 2}});
        set("", reg::Value::sz("padrão"));
        // Five bytes: two whole units, then half of a third, with no terminator.
        reg::Value odd{reg::Type::Sz, {'O', 0, 'K', 0, 'x'}};
        set("odd", odd);
    }
    // Returns void because ASSERT_TRUE can only be used in functions that do.
    void set(const char* name, const reg::Value& v) { ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, kKey, name, v)); }
};

TEST_F(RegistryReaders, AbsentIsTheAnswerToEveryFailure) {
    using reg::Hive;
    // A stored 0 is an answer and must stay distinct from absent.
    EXPECT_EQ(registry_read_dword(Hive::LocalMachine, kKey, "zero"), 0u);
    // The text "0" is not converted to a number; the type has to match.
    EXPECT_FALSE(registry_read_dword(Hive::LocalMachine, kKey, "zeroText"));
    EXPECT_FALSE(registry_read_dword(Hive::LocalMachine, kKey, "shortDword"));
    EXPECT_FALSE(registry_read_dword(Hive::LocalMachine, "SOFTWARE\\NaoExiste", "zero"));
    EXPECT_FALSE(registry_read_string(Hive::LocalMachine, "SOFTWARE\\NaoExiste", "padded"));
    // Text that is empty after trimming counts as absent.
    EXPECT_FALSE(registry_read_string(Hive::LocalMachine, kKey, "blanks"));
    EXPECT_FALSE(registry_read_string(Hive::LocalMachine, kKey, "zero"));
    EXPECT_EQ(registry_read_string(Hive::LocalMachine, kKey, "padded"), "Windows 11");
    // The registry reader keeps the half unit as 'x', whereas wide_bytes_to_string drops an odd
    // last byte.
    EXPECT_EQ(registry_read_string(Hive::LocalMachine, kKey, "odd"), "OKx");
    // nullopt asks for the key's default value, which SetUp stored under the empty name.
    EXPECT_EQ(registry_read_string(Hive::LocalMachine, kKey, std::nullopt), "padrão");
    // A variable that is not defined stays in the text as written, percent signs included.
    EXPECT_EQ(registry_read_string(Hive::LocalMachine, kKey, "expand"), "C:\\Windows\\System32 %NAO_EXISTE%");

    sim::inject_failure("reg.get", 5, "padded");
    EXPECT_FALSE(registry_read_string(Hive::LocalMachine, kKey, "padded"));
    sim::inject_failure("reg.get", 5, "zero");
    EXPECT_FALSE(registry_read_dword(Hive::LocalMachine, kKey, "zero"));
}

}  // namespace
}  // namespace zt::scan
