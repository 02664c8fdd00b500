#include "platform/trust.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/json.h"
#include "common/sha256.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::trust {
namespace {

constexpr const char* kLasso = "C:\\Program Files\\Bitsum\\ProcessLasso.exe";

TEST(SimTrust, SignersComeFromTheMachineFileIgnoringCase) {
    zt::testing::TempMachine m;
    ASSERT_TRUE(fs::create_dirs("C:\\Program Files\\Bitsum"));
    ASSERT_TRUE(fs::write_file(kLasso, "MZ"));
    sim::with_state([](json::Json& s, bool& changed) {
        s["signatures"] = {{kLasso, "Bitsum LLC"}};
        changed = true;
    });
    EXPECT_EQ(signer_name("c:\\program files\\bitsum\\processlasso.exe"), "Bitsum LLC");
    EXPECT_FALSE(signer_name("C:\\Program Files\\Other\\ProcessLasso.exe"));

    sim::inject_failure("trust.signer", 0x800B0100, "bitsum", 1);
    EXPECT_FALSE(signer_name(kLasso));
    EXPECT_EQ(signer_name(kLasso), "Bitsum LLC");
}

TEST(SimTrust, TheSignatureBelongsToTheFileNotItsName) {
    zt::testing::TempMachine m;
    sim::with_state([](json::Json& s, bool& changed) {
        s["signatures"] = {{kLasso, {{"signer", "Bitsum LLC"}, {"sha256", sha256::hex_of("MZ signed")}}}};
        changed = true;
    });
    // Listed, but no file: nothing can be verified.
    EXPECT_FALSE(signer_name(kLasso));

    ASSERT_TRUE(fs::create_dirs("C:\\Program Files\\Bitsum"));
    ASSERT_TRUE(fs::write_file(kLasso, "MZ signed"));
    ASSERT_TRUE(fs::write_file("C:\\Users\\Gamer\\Desktop\\other.exe", "MZ unsigned"));
    // A link at another name reaches the signed file and carries its signature...
    std::filesystem::create_symlink(m.host(kLasso), m.host("C:\\Users\\Gamer\\Desktop") + "/lasso-link.exe");
    EXPECT_EQ(signer_name("C:\\Users\\Gamer\\Desktop\\lasso-link.exe"), "Bitsum LLC");
    // ...but a file put in place of the signed one does not.
    ASSERT_TRUE(fs::rename("C:\\Users\\Gamer\\Desktop\\other.exe", kLasso));
    EXPECT_FALSE(signer_name(kLasso));
    // A folder is no signed file.
    EXPECT_FALSE(signer_name("C:\\Program Files\\Bitsum"));
}

}  // namespace
}  // namespace zt::trust
