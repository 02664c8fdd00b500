// The OBS settings stored in the Credential Manager through the real calls (under Wine in the
// tests).
#include "agent/obs/obs_settings.h"

#include <gtest/gtest.h>

#include "platform/credentials.h"

namespace zt::cred {
namespace {

TEST(WinCredentials, TheObsSettingsLiveInTheirCredential) {
    (void)obs::obs_settings_forget();
    EXPECT_FALSE(obs::obs_password_read());
    ASSERT_TRUE(obs::obs_settings_write(4460, secret::Text("senha-ção")));
    auto s = obs::obs_password_read();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->port, 4460);
    EXPECT_EQ(s->password.view(), "senha-ção");
    auto c = read_generic(obs::kObsCredentialTarget);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->comment, std::string(obs::kObsCredentialComment));
    EXPECT_EQ(c->user_name, "4460");
    EXPECT_EQ(c->blob.view(), "senha-ção");
    ASSERT_TRUE(obs::obs_settings_forget());
    EXPECT_FALSE(obs::obs_password_read());
    EXPECT_TRUE(obs::obs_settings_forget());
}

}  // namespace
}  // namespace zt::cred
