// The Credential Manager and token elevation through the real calls (under Wine in the tests).
#include "platform/credentials.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "platform/processes.h"

namespace zt::cred {
namespace {

constexpr std::string_view kTarget = "zantor-teste/credencial";

TEST(WinCredentials, WriteReadReplaceAndDelete) {
    (void)delete_generic(kTarget);
    auto missing = read_generic(kTarget);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, win_error::not_found);

    // Bytes that are not UTF-8 come back as they were.
    const std::string bytes("s\xE7nha\0\xFF", 7);
    ASSERT_TRUE(write_generic(kTarget, "comentário", "4455", secret::Text(bytes), kPersistLocalMachine));
    auto c = read_generic(kTarget);
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ(c->user_name, "4455");
    EXPECT_EQ(c->comment, "comentário");
    EXPECT_EQ(c->persist, kPersistLocalMachine);
    EXPECT_EQ(c->blob.view(), bytes);

    ASSERT_TRUE(write_generic(kTarget, "outro", "5000", secret::Text(), kPersistLocalMachine));
    c = read_generic(kTarget);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->user_name, "5000");
    EXPECT_TRUE(c->blob.empty());

    ASSERT_TRUE(delete_generic(kTarget));
    auto again = delete_generic(kTarget);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, win_error::not_found);
}

TEST(WinTokenElevation, OwnProcessAgreesWithItsToken) {
    auto h = proc::open(::GetCurrentProcessId(), proc::access::query_limited);
    ASSERT_TRUE(h) << h.error().text();
    auto e = proc::token_elevated(*h);
    ASSERT_TRUE(e) << e.error().error.text();
    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    TOKEN_ELEVATION el{};
    DWORD len = 0;
    ASSERT_TRUE(::GetTokenInformation(token, TokenElevation, &el, sizeof el, &len));
    ::CloseHandle(token);
    EXPECT_EQ(*e, el.TokenIsElevated != 0);
}

}  // namespace
}  // namespace zt::cred
