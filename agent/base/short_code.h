// Short codes that only have to differ from each other: the live frame-rate readout's capture file
// names. 8 characters over an alphabet without the look-alikes I, O, 0 and 1 (the phone panel's
// access code, which must be secret, is codigo.h's).
#pragma once
#include <cstdint>
#include <string_view>
#include <string>

namespace zt {

inline constexpr std::string_view kAlfabetoCodigo = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// The code of two keyed hashes of the clock (nanoseconds since 1970, 128-bit little-endian) and the
// process id: h1 over those 20 bytes, h2 over h1's 8 bytes under the next key, x = h1 ^ rotl(h2, 17);
// character i is the alphabet's entry (x >> 5i) & 31. Each thread draws its key (k0, k1) from the
// system's generator once and adds 1 to k0 for every hasher, so two calls never share a key.
std::string gerar_codigo();

// The same from given inputs (for tests): the nanoseconds, the process id and the two keys.
std::string codigo_de(unsigned __int128 ns, uint32_t pid, uint64_t k0_h1, uint64_t k1_h1, uint64_t k0_h2,
                      uint64_t k1_h2);

}  // namespace zt
