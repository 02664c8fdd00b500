// The verifier against signatures made here with libsodium in minisign's layout, so that the
// same check runs on the Windows build (libsodium cross-built) as on the workbench.
#include <sodium.h>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "update/minisign.h"

namespace zt::update::minisign {
namespace {

struct Keys {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    // The id's bytes run from 1 to 8 in file order, while key_id_text gives "0807060504030201":
    // the text reads them as a little-endian number, last byte first.
    std::string id = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    Keys() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
    }
    // The key line packs 2 algorithm bytes, 8 id bytes and the 32-byte key, 42 bytes in all, which
    // base64 turns into 56 characters without padding.
    std::string public_file() const {
        return "untrusted comment: minisign public key 0807060504030201\n" +
               base64::encode("Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) + "\n";
    }
    std::string sign_bytes(std::string_view m) const {
        unsigned char s[crypto_sign_BYTES];
        crypto_sign_detached(s, nullptr, reinterpret_cast<const unsigned char*>(m.data()), m.size(), sk);
        return std::string(reinterpret_cast<const char*>(s), sizeof s);
    }
    // In the prehashed form the signature covers the 64-byte BLAKE2b hash instead of the data, and
    // the two letters before the key id must say so, or the verifier would check the wrong
    // message.
    std::string signature_file(std::string_view data, bool prehash, const std::string& comment) const {
        std::string signed_data(data);
        if (prehash) {
            unsigned char h[crypto_generichash_BYTES_MAX];
            crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
            signed_data.assign(reinterpret_cast<const char*>(h), sizeof h);
        }
        const std::string sig = sign_bytes(signed_data);
        // The global signature covers the 64 raw signature bytes followed by the comment, without
        // the "trusted comment: " prefix, which ties the comment to this one signature.
        return "untrusted comment: assinatura\n" + base64::encode((prehash ? "ED" : "Ed") + id + sig) +
               "\ntrusted comment: " + comment + "\n" + base64::encode(sign_bytes(sig + comment)) + "\n";
    }
};

TEST(MinisignSodium, SignaturesInBothFormsVerifyAndTamperingIsCaught) {
    Keys k;
    auto pk = parse_public_key(base64::encode(k.public_file()));
    ASSERT_TRUE(pk) << pk.error();
    EXPECT_EQ(key_id_text(pk->key_id), "0807060504030201");
    const std::string data = "instalador " + std::string(10000, 'x');
    for (bool prehash : {true, false}) {
        auto s = parse_signature(base64::encode(k.signature_file(data, prehash, "timestamp:9")));
        ASSERT_TRUE(s) << s.error();
        EXPECT_TRUE(verify(*pk, *s, data));
        EXPECT_EQ(verify(*pk, *s, data.substr(1)).error(), "a assinatura do pacote não confere");
        // The package signature still holds in this copy, so the error can come from the global
        // signature alone.
        Signature t = *s;
        t.trusted_comment = "timestamp:8";
        EXPECT_EQ(verify(*pk, t, data).error(), "o comentário confiável da assinatura não confere");
        Signature other = *s;
        // Flipping one id byte leaves both signatures intact, so the refusal rests on the id
        // comparison.
        other.key_id[0] ^= 0xFF;
        EXPECT_FALSE(verify(*pk, other, data));
    }
}

}  // namespace
}  // namespace zt::update::minisign
