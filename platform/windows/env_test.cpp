#include "platform/env.h"

#include <gtest/gtest.h>

#include "platform/windows/win_util.h"

namespace zt::env {
namespace {

TEST(WinEnv, ReadsWhatTheProcessHolds) {
    struct Case {
        const char* name;
        std::string value;
    } cases[] = {
        {"ZT_TEST_PLAIN", "valor"},
        {"ZT_TEST_UNICODE", "C:\\Usuários\\joão"},
        {"ZT_TEST_LONG", std::string(5000, 'x')},  // longer than the first buffer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(::SetEnvironmentVariableW(win::wide(c.name).c_str(), win::wide(c.value).c_str()));
        EXPECT_EQ(get(c.name), c.value);
        ASSERT_TRUE(::SetEnvironmentVariableW(win::wide(c.name).c_str(), nullptr));
        EXPECT_EQ(get(c.name), std::nullopt);
    }
    ASSERT_TRUE(::SetEnvironmentVariableW(L"ZT_TEST_PLAIN", L"v"));
    EXPECT_EQ(get("zt_test_plain"), "v");  // names ignore case
    ::SetEnvironmentVariableW(L"ZT_TEST_PLAIN", nullptr);
    EXPECT_EQ(get("ZT_TEST_NEVER_SET"), std::nullopt);
}

}  // namespace
}  // namespace zt::env
