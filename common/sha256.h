// SHA-256 of a byte string (libsodium).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zt::sha256 {

using Digest = std::array<uint8_t, 32>;

Digest of(std::string_view data);
// Lower-case hexadecimal, 64 characters.
std::string hex_of(std::string_view data);
std::string hex(const Digest& d);
// The digest written by hex (64 lower-case digits); none for any other text.
std::optional<Digest> digest_of_hex(std::string_view hex);

// HMAC-SHA-256 of data under a 32-byte key.
using Key = std::array<uint8_t, 32>;
Digest hmac(const Key& key, std::string_view data);
// Whether mac is the HMAC of data under key, compared in constant time.
bool hmac_valid(const Key& key, std::string_view data, const Digest& mac);

}  // namespace zt::sha256
