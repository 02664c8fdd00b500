// Text forms of what Windows hands back: UTF-16 texts and GUIDs.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zt::scan {

// The text up to the first unit 0 (or all `count` units), unpaired surrogates as U+FFFD,
// Unicode white space removed at both ends.
std::string wide_to_string(const char16_t* units, size_t count);
std::string wide_to_string(std::span<const char16_t> units);
// The bytes as length/2 little-endian UTF-16 units (an odd last byte ignored), then wide_to_string.
std::string wide_bytes_to_string(const uint8_t* bytes, size_t length);
std::string wide_bytes_to_string(std::span<const uint8_t> bytes);

// Whether a code point is Unicode White_Space.
bool is_unicode_space(char32_t c);
// UTF-8 text (invalid sequences become U+FFFD) without Unicode white space at both ends.
std::string trim_space(std::string_view s);
// The same without the code points `pad` names at both ends.
std::string trim_if(std::string_view s, bool (*pad)(char32_t));
// The words of a text (split at runs of Unicode white space) joined by single blanks.
std::string collapse_space(std::string_view s);

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};

    // From the 16 bytes of the Windows memory layout (Data1..Data3 little-endian).
    static Guid from_bytes(const std::array<uint8_t, 16>& b);
    std::array<uint8_t, 16> bytes() const;
    bool operator==(const Guid&) const = default;
};

// "e9a42b02-d5df-448d-aa00-03f14749eb61": lower-case hexadecimal, 8-4-4-4-12, no braces.
std::string guid_to_string(const Guid& g);

}  // namespace zt::scan

template <>
struct fmt::formatter<zt::scan::Guid> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const zt::scan::Guid& g, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(zt::scan::guid_to_string(g), ctx);
    }
};
