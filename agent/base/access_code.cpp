/*
 * Packs five random bytes into one integer and maps it to text, and compares texts without
 * stopping at the first mismatch.
 */
#include "agent/base/access_code.h"

#include <array>
#include <cstdint>

#include "platform/random.h"

namespace zt {

Result<std::string, OsError> codigo_de_acesso() {
    std::array<uint8_t, 5> b{};
    if (auto r = rnd::fill(b.data(), b.size()); !r) return err(r.error());
    uint64_t x = 0;
    for (uint8_t v : b) x = (x << 8) | v;
    std::string out(8, ' ');
    // i = 0 takes the lowest five bits, i = 7 bits 35 to 39.
    for (size_t i = 0; i < 8; ++i) out[i] = kAlfabetoCodigo[(x >> (5 * i)) & 31];
    return out;
}

bool igual_tempo_constante(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // volatile keeps the compiler from leaving the loop early.
    volatile uint8_t diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace zt
