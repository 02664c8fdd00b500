// SHA-1 of a byte string (FIPS 180-4). Only for protocols that still name it (the WebSocket
// handshake's accept value); never for anything that must resist forgery.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace zt::sha1 {

using Digest = std::array<uint8_t, 20>;

Digest of(std::string_view data);

}  // namespace zt::sha1
