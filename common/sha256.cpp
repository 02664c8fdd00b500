#include "common/sha256.h"

#include <sodium.h>

namespace zt::sha256 {

Digest of(std::string_view data) {
    static_assert(crypto_hash_sha256_BYTES == 32);
    Digest out{};
    crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return out;
}

std::string hex_of(std::string_view data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (uint8_t b : of(data)) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

}  // namespace zt::sha256
