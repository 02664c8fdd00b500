#include "common/sha256.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string data;
        const char* hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // 55, 56 and 64 bytes: the padding's edges.
        {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    };
    for (const auto& c : cases) EXPECT_EQ(sha256::hex_of(c.data), c.hex) << c.data.size();
}

TEST(Sha256, HmacAgainstPythonsHmac) {
    sha256::Key key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(sha256::hex(sha256::hmac(key, "Zantor")), "96cf2b756a12f7a64384b65ff3aa4dcab93f077aea89e34d3dac75df10e6c297");
    EXPECT_EQ(sha256::hex(sha256::hmac(key, "")), "d38b42096d80f45f826b44a9d5607de72496a415d3f4a1a8c88e3bb9da8dc1cb");
    auto mac = sha256::hmac(key, "Zantor");
    EXPECT_TRUE(sha256::hmac_valid(key, "Zantor", mac));
    EXPECT_FALSE(sha256::hmac_valid(key, "zantor", mac));
    mac[31] ^= 1;
    EXPECT_FALSE(sha256::hmac_valid(key, "Zantor", mac));
}

}  // namespace
}  // namespace zt
