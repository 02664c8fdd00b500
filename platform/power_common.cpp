// Portable part of the power area: the GUID text form.
#include <stdexcept>

#include <fmt/format.h>

#include "platform/power.h"

namespace zt::power {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string guid_to_string(const Guid& g) {
    return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
                       "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                       g[3], g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13],
                       g[14], g[15]);
}

std::optional<Guid> parse_guid(std::string_view t) {
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return std::nullopt;
    // The 32 digits in text order.
    uint8_t nib[32];
    size_t n = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        const int d = hex_digit(t[i]);
        if (d < 0) return std::nullopt;
        nib[n++] = static_cast<uint8_t>(d);
    }
    uint8_t b[16];  // bytes in text order
    for (size_t i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(nib[2 * i] << 4 | nib[2 * i + 1]);
    return Guid{b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]};
}

Guid guid(std::string_view text) {
    auto g = parse_guid(text);
    if (!g) throw std::logic_error("GUID inválido na tabela do programa: " + std::string(text));
    return *g;
}

}  // namespace zt::power
