// IPv4 addresses: four octets in the order they are written ("1.1.1.1"), and the strict dotted
// form that is the only text accepted for one (four decimal numbers 0 to 255, no leading zeros,
// no signs, spaces or other characters).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zt {

struct Ipv4 {
    std::array<uint8_t, 4> o{};

    // An address as Windows holds it in a DWORD (network byte order): its bytes in memory.
    static Ipv4 from_network_dword(uint32_t v);
    uint32_t network_dword() const;
    bool is_zero() const { return o == std::array<uint8_t, 4>{}; }
    std::string text() const;
    bool operator==(const Ipv4&) const = default;
    auto operator<=>(const Ipv4&) const = default;
};

std::optional<Ipv4> parse_ipv4(std::string_view s);

}  // namespace zt
