// SHA-256 of a byte string (libsodium).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zt::sha256 {

using Digest = std::array<uint8_t, 32>;

Digest of(std::string_view data);
// Lower-case hexadecimal, 64 characters.
std::string hex_of(std::string_view data);
std::string hex(const Digest& d);

// HMAC-SHA-256 of data under a 32-byte key.
using Key = std::array<uint8_t, 32>;
Digest hmac(const Key& key, std::string_view data);
// Whether mac is the HMAC of data under key, compared in constant time.
bool hmac_valid(const Key& key, std::string_view data, const Digest& mac);

}  // namespace zt::sha256
