// Signatures in minisign's format, checked with libsodium: Ed25519 over the file ("Ed") or over
// its BLAKE2b-512 hash ("ED"), and the global signature over the trusted comment. The key id of
// the signature must be that of the public key.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zt::update::minisign {

struct PublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the file's BLAKE2b-512 hash was signed
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<uint8_t, 64> global_signature{};
};

// A public key as configured: the base64 text of the two-line public-key file, the two-line
// file itself, or its key line alone.
Result<PublicKey, std::string> parse_public_key(std::string_view setting);

// A signature file ("untrusted comment: ...", the signature line, "trusted comment: ...", the
// global signature line), as text or as the base64 text of that file. At most 8 KiB.
Result<Signature, std::string> parse_signature(std::string_view text);

// Whether the signature holds for the message under the key: the key ids match, the message's
// signature holds and so does the global signature over the trusted comment.
Status verify(const PublicKey& key, const Signature& sig, std::string_view message);

// A key id as minisign shows it (16 upper-case hexadecimal digits).
std::string key_id_text(const std::array<uint8_t, 8>& id);

}  // namespace zt::update::minisign
