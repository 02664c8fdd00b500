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

}  // namespace zt::sha256
