/*
 * Pins down which texts name a power scheme and how a GUID becomes bytes. The first test runs a
 * table of texts through power_plan_guid and compares the whole optional, so a refusal is an
 * expected value like the others. The second checks guid_from_text on one GUID byte by byte, then
 * on its upper-case, braced, shortened and signed spellings.
 */
#include "agent/profiles/power_plans.h"

#include <gtest/gtest.h>

namespace zt::profiles {
namespace {

// Names match in any ASCII case but must match whole: `high performance` with a blank is refused,
// and so are parentheses around a GUID, since only braces are stripped.
TEST(PowerPlanGuid, NamesAndGuidsWrittenOut) {
    struct Case {
        std::string text;
        std::optional<std::string> guid;
    } cases[] = {
        {"balanced", "381b4222-f694-41f0-9685-ff5bb260df2e"},
        {"Equilibrado", "381b4222-f694-41f0-9685-ff5bb260df2e"},
        {"economia", "a1841308-3541-4fab-bc81-f71556f20b4a"},
        {"POWER-SAVER", "a1841308-3541-4fab-bc81-f71556f20b4a"},
        {"Alto-Desempenho", "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"},
        {"HIGH-PERFORMANCE", "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"},
        {"ultimate", "e9a42b02-d5df-448d-aa00-03f14749eb61"},
        {"desempenho-maximo", "e9a42b02-d5df-448d-aa00-03f14749eb61"},
        // GUIDs: braces at either end dropped, lower-cased; any scheme the user made is accepted.
        {"{8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C}", "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"},
        {"{{0123abcd-0000-1111-2222-333344445555}", "0123abcd-0000-1111-2222-333344445555"},
        {"0123abcd-0000-1111-2222-333344445555", "0123abcd-0000-1111-2222-333344445555"},
        // Nothing. A GUID holds hexadecimal digits only (no sign in a group).
        {"+123abcd-+000-1111-2222-333344445555", std::nullopt},
        {"+123abcd-0000-1111-2222-333344445555", std::nullopt},
        {"0123abcd-0000-1111-2222-+33344445555", std::nullopt},
        {"turbo", std::nullopt},
        {"", std::nullopt},
        {"high performance", std::nullopt},
        {"0123abc-0000-1111-2222-333344445555", std::nullopt},
        {"0123abcd-0000-1111-2222-33334444555g", std::nullopt},
        {"0123abcd-0000-1111-2222-3333-44445555", std::nullopt},
        {"0123abcd-00001111-2222-333344445555", std::nullopt},
        {"0123abcd-0000-1111-2222-3333444455556", std::nullopt},
        {"(0123abcd-0000-1111-2222-333344445555)", std::nullopt},
        {"0123abcd-0000-1111--222-333344445555", std::nullopt},
        {"0123abcd-0000-1111-+-22-333344445555", std::nullopt},
        // Hexadecimal digits only: a sign or a blank inside a group of the right length is refused.
        {"+123abcd-+000-1111-2222-333344445555", std::nullopt},
        {"0123abcd-0000-1111-2222-+33344445555", std::nullopt},
        {" 123abcd-0000-1111-2222-333344445555", std::nullopt},
        {"0123abcd-0000-1111-2222-33334444555 ", std::nullopt},
    };
    // The text is printed on failure, because the loop gives every case the same line.
    for (const auto& c : cases) EXPECT_EQ(power_plan_guid(c.text), c.guid) << c.text;
}

TEST(GuidFromText, WindowsByteLayout) {
    auto g = guid_from_text("8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c");
    ASSERT_TRUE(g);
    // The first three groups are byte-swapped: 8c5e7fda is stored as da 7f 5e 8c, e8bf as bf e8
    // and 4a96 as 96 4a. The last eight bytes follow the text.
    const std::array<uint8_t, 16> want{0xda, 0x7f, 0x5e, 0x8c, 0xbf, 0xe8, 0x96, 0x4a,
                                       0x9a, 0x85, 0xa6, 0xe2, 0x3a, 0x8c, 0x63, 0x5c};
    EXPECT_EQ(*g, want);
    EXPECT_EQ(guid_from_text("8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C"), g);
    // Unlike power_plan_guid, this function strips no braces, so a braced GUID gives no value.
    EXPECT_FALSE(guid_from_text("{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}"));
    EXPECT_FALSE(guid_from_text("8c5e7fda-e8bf-4a96-9a85"));
    EXPECT_FALSE(guid_from_text("+c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"));
}

}  // namespace
}  // namespace zt::profiles
