// Signatures through WinVerifyTrust: files without a valid signature have no signer.
#include "platform/trust.h"

#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"

namespace zt::trust {
namespace {

TEST(WinTrust, UnsignedAndMissingFilesHaveNoSigner) {
    testing::ScratchDir dir;
    const std::string plain = dir / "plain.exe";
    ASSERT_TRUE(fs::write_file(plain, "MZ not really a program"));
    EXPECT_FALSE(signer_name(plain));
    EXPECT_FALSE(signer_name(dir / "missing.exe"));
}

}  // namespace
}  // namespace zt::trust
