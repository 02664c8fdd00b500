/*
 * Checks the strict dotted parser against accepted and refused texts, and the 32-bit conversion
 * against its byte order in memory.
 */
#include "common/ipv4.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

TEST(Ipv4, ParsesOnlyTheStrictDottedForm) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"1.1.1.1", true},        {"0.0.0.0", true},         {"255.255.255.255", true}, {"149.112.112.112", true},
        {"256.1.1.1", false},     {"1.1.1", false},          {"1.1.1.1.1", false},      {"01.1.1.1", false},
        {"1.1.1.1 ", false},      {" 1.1.1.1", false},       {"1..1.1", false},         {"1.1.1.", false},
        {"+1.1.1.1", false},      {"1.1.1.1\n", false},      {"1111.1.1.1", false},     {"", false},
        {"1.1.1.1&calc", false},  {"0x1.1.1.1", false},      {"1.1.1.1000", false},
    };
    for (const auto& c : cases) {
        const auto a = parse_ipv4(c.text);
        EXPECT_EQ(a.has_value(), c.ok) << c.text;
        // An accepted text must print back unchanged, which can hold because leading zeros are
        // refused.
        if (a) {
            EXPECT_EQ(a->text(), c.text);
        }
    }
}

TEST(Ipv4, NetworkDwordKeepsTheWrittenOrderInMemory) {
    const Ipv4 a = *parse_ipv4("192.168.0.1");
    const uint32_t v = a.network_dword();
    // Looking at the bytes rather than the number keeps the check independent of the machine's
    // endianness: the first octet must come first either way.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&v);
    EXPECT_EQ(bytes[0], 192);
    EXPECT_EQ(bytes[3], 1);
    EXPECT_EQ(Ipv4::from_network_dword(v), a);
}

}  // namespace
}  // namespace zt
