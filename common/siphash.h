// SipHash with 64-bit output, keyed with 128 bits (k0, k1 read little-endian from the key's
// 16 bytes). Rounds are given: 1-3 for seeding a generator, 2-4 as published first.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace zt::siphash {

using Key = std::array<uint8_t, 16>;

uint64_t hash(const Key& key, std::string_view data, int compression_rounds, int finalization_rounds);
inline uint64_t hash13(const Key& key, std::string_view data) { return hash(key, data, 1, 3); }
inline uint64_t hash24(const Key& key, std::string_view data) { return hash(key, data, 2, 4); }

}  // namespace zt::siphash
