#include "platform/admin_secret.h"

#include <gtest/gtest.h>

#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::secret {
namespace {

void admin(bool on) {
    sim::with_state([&](json::Json& s, bool& changed) {
        s["self"]["isAdmin"] = on;
        changed = true;
    });
}

TEST(SimAdminSecret, OnlyAnAdministratorGetsItAndItIsKept) {
    zt::testing::TempMachine machine;
    admin(false);
    auto refused = admin_secret("Chave");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, 5u);
    EXPECT_FALSE(sim::read_state().contains("adminSecrets"));

    admin(true);
    auto first = admin_secret("Chave");
    ASSERT_TRUE(first);
    EXPECT_EQ(admin_secret("Chave").value(), *first);
    EXPECT_NE(admin_secret("Outra").value(), *first);
    EXPECT_EQ(sim::read_state()["adminSecrets"]["Chave"].get<std::string>().size(), 64u);
    // A value that is not a secret's form is replaced by a new one.
    sim::with_state([](json::Json& s, bool& changed) {
        s["adminSecrets"]["Chave"] = "curta";
        changed = true;
    });
    auto fresh = admin_secret("Chave");
    ASSERT_TRUE(fresh);
    EXPECT_NE(*fresh, *first);
    sim::inject_failure("secret.admin", 1117, "chave", 1);
    EXPECT_EQ(admin_secret("Chave").error().code, 1117u);
    EXPECT_EQ(admin_secret("Chave").value(), *fresh);
}

}  // namespace
}  // namespace zt::secret
