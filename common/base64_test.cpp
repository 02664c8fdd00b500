#include "common/base64.h"

#include <gtest/gtest.h>

namespace zt::base64 {
namespace {

TEST(Base64, RoundTripsEveryTailLength) {
    const std::string bytes("\x00\xff\x10zantor\x80", 10);
    for (size_t n = 0; n <= bytes.size(); ++n) {
        const std::string part = bytes.substr(0, n);
        auto back = decode(encode(part));
        ASSERT_TRUE(back) << n;
        EXPECT_EQ(*back, part);
    }
    EXPECT_EQ(encode("Ed"), "RWQ=");
}

TEST(Base64, RefusesWhatIsNotStrictBase64) {
    for (const char* bad : {"RWQ", "RW=Q", "R WQ=", "RWQ=\n", "RWR=", "====", "RW==x===", "*AAA", "AA=A"}) {
        EXPECT_FALSE(decode(bad)) << bad;
    }
}

}  // namespace
}  // namespace zt::base64
