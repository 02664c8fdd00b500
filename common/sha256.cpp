#include "common/sha256.h"

#include <sodium.h>

namespace zt::sha256 {

Digest of(std::string_view data) {
    static_assert(crypto_hash_sha256_BYTES == 32);
    Digest out{};
    crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return out;
}

std::string hex(const Digest& d) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (uint8_t b : d) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string hex_of(std::string_view data) { return hex(of(data)); }

std::optional<Digest> digest_of_hex(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    Digest d{};
    for (size_t i = 0; i < d.size(); ++i) {
        const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        d[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return d;
}

Digest hmac(const Key& key, std::string_view data) {
    static_assert(crypto_auth_hmacsha256_BYTES == 32 && crypto_auth_hmacsha256_KEYBYTES == 32);
    Digest out{};
    crypto_auth_hmacsha256(out.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), key.data());
    return out;
}

bool hmac_valid(const Key& key, std::string_view data, const Digest& mac) {
    return crypto_auth_hmacsha256_verify(mac.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                         key.data()) == 0;
}

}  // namespace zt::sha256
