#include "common/ipv4.h"

#include <cstring>

#include <fmt/format.h>

namespace zt {

Ipv4 Ipv4::from_network_dword(uint32_t v) {
    Ipv4 a;
    std::memcpy(a.o.data(), &v, 4);
    return a;
}

uint32_t Ipv4::network_dword() const {
    uint32_t v = 0;
    std::memcpy(&v, o.data(), 4);
    return v;
}

std::string Ipv4::text() const { return fmt::format("{}.{}.{}.{}", o[0], o[1], o[2], o[3]); }

std::optional<Ipv4> parse_ipv4(std::string_view s) {
    Ipv4 a;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= s.size() || s[i] != '.') return std::nullopt;
            ++i;
        }
        const size_t start = i;
        unsigned v = 0;
        // At most three digits are taken, so v stays under 1000; a fourth, as in 1.1.1.1000, is
        // left for the dot or end check to refuse.
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) {
            v = v * 10 + static_cast<unsigned>(s[i] - '0');
            ++i;
        }
        const size_t len = i - start;
        if (len == 0 || v > 255 || (len > 1 && s[start] == '0')) return std::nullopt;
        a.o[static_cast<size_t>(part)] = static_cast<uint8_t>(v);
    }
    if (i != s.size()) return std::nullopt;
    return a;
}

}  // namespace zt
