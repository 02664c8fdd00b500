#include "common/siphash.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <string_view>
#include <utility>

namespace zt {
namespace {

// 2-4 against libsodium for every length up to four blocks, key 00..0f and message 00 01 02 ...
TEST(SipHash, TwoFourAgreesWithLibsodium) {
    ASSERT_GE(sodium_init(), 0);
    siphash::Key key{};
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i);
    std::string msg;
    for (int n = 0; n <= 64; ++n) {
        unsigned char want[crypto_shorthash_siphash24_BYTES];
        crypto_shorthash_siphash24(want, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), key.data());
        uint64_t w = 0;
        for (int i = 0; i < 8; ++i) w |= uint64_t(want[i]) << (8 * i);
        EXPECT_EQ(siphash::hash24(key, msg), w) << n;
        msg += static_cast<char>(n);
    }
}

// 1-3 with the all-zero key: the reference implementation's value for an empty input (more in the
// OBS link's tests, against Python's own SipHash-1-3).
TEST(SipHash, OneThreePublishedOutput) { EXPECT_EQ(siphash::hash13(siphash::Key{}, ""), 0xd1fba762150c532cull); }

// SipHash-1-3 under the zero key is CPython 3.11's bytes hash with PYTHONHASHSEED=0
// (hash(b"abc") & 0xFFFFFFFFFFFFFFFF), across a block's edge.
TEST(SipHash, OneThreeAgreesWithCPython) {
    const std::pair<std::string_view, uint64_t> cases[] = {
        {"a", 4644417185603328019ull},
        {"abc", 13851880170939887858ull},
        {"abcdefgh", 4574395652268504554ull},
        {"abcdefghijklmnopqrst", 14614699189823028437ull},
    };
    for (const auto& [s, h] : cases) EXPECT_EQ(siphash::hash13(siphash::Key{}, s), h) << s;
}

}  // namespace
}  // namespace zt
