#include "common/secret.h"

#include <gtest/gtest.h>

#include <string>

namespace zt {
namespace {

TEST(Secret, WipeZeroesTheWholeBufferAndEmptiesIt) {
    std::string s(100, 'x');
    s.resize(10);
    const char* p = s.data();
    secret::wipe(s);
    EXPECT_TRUE(s.empty());
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(p[i], '\0') << i;
}

TEST(Secret, TakeCopiesAssignAppendAndCompare) {
    std::string pw = "segredo-123";
    secret::Text t = secret::Text::take(pw);
    EXPECT_TRUE(pw.empty());
    EXPECT_EQ(t.view(), "segredo-123");
    secret::Text copy = t;
    EXPECT_TRUE(copy.equals(t));
    copy.append("!");
    EXPECT_EQ(copy.view(), "segredo-123!");
    EXPECT_FALSE(copy.equals(t));
    secret::Text moved = std::move(copy);
    EXPECT_EQ(moved.view(), "segredo-123!");
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from secret is empty
    moved = t;
    EXPECT_TRUE(moved.equals(t));
    EXPECT_TRUE(secret::Text().equals(secret::Text("")));
}

}  // namespace
}  // namespace zt
