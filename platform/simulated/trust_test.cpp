#include "platform/trust.h"

#include <gtest/gtest.h>

#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::trust {
namespace {

TEST(SimTrust, SignersComeFromTheMachineFileIgnoringCase) {
    zt::testing::TempMachine m;
    sim::with_state([](json::Json& s, bool& changed) {
        s["signatures"] = {{"C:\\Program Files\\Bitsum\\ProcessLasso.exe", "Bitsum LLC"}};
        changed = true;
    });
    EXPECT_EQ(signer_name("c:\\program files\\bitsum\\processlasso.exe"), "Bitsum LLC");
    EXPECT_FALSE(signer_name("C:\\Program Files\\Other\\ProcessLasso.exe"));

    sim::inject_failure("trust.signer", 0x800B0100, "bitsum", 1);
    EXPECT_FALSE(signer_name("C:\\Program Files\\Bitsum\\ProcessLasso.exe"));
    EXPECT_EQ(signer_name("C:\\Program Files\\Bitsum\\ProcessLasso.exe"), "Bitsum LLC");
}

}  // namespace
}  // namespace zt::trust
