/*
 * Turns UTF-16 and UTF-8 input into trimmed UTF-8 by way of code points, and GUIDs into bytes and
 * text. The wide overloads funnel into one UTF-16 loop, which ends in the same trimming helper
 * that serves trim_space and trim_if. Units and GUID fields are assembled by shifts, so the
 * results do not depend on the byte order of the host.
 */
#include "agent/scan/text_forms.h"

#include "common/text.h"

namespace zt::scan {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// The code points without the padding ones at both ends, as UTF-8.
std::string encode_trimmed(const std::u32string& cps, bool (*pad)(char32_t) = is_unicode_space) {
    // The kept range is [b, e). Text made only of padding moves b up to e and gives an empty
    // string, and the bound e > b keeps cps[e - 1] in range.
    size_t b = 0, e = cps.size();
    while (b < e && pad(cps[b])) ++b;
    while (e > b && pad(cps[e - 1])) --e;
    std::string out;
    for (size_t i = b; i < e; ++i) text::append_utf8(cps[i], out);
    return out;
}

}  // namespace

std::string trim_space(std::string_view s) { return encode_trimmed(text::decode_utf8(s)); }

std::string trim_if(std::string_view s, bool (*pad)(char32_t)) { return encode_trimmed(text::decode_utf8(s), pad); }

std::string collapse_space(std::string_view s) {
    std::string out;
    bool gap = false;
    for (char32_t c : text::decode_utf8(s)) {
        if (is_unicode_space(c)) {
            // A blank is only remembered here and written before the next visible character, so
            // leading and trailing runs leave nothing: "  a   b " gives "a b".
            gap = !out.empty();
            continue;
        }
        if (gap) out += ' ';
        gap = false;
        text::append_utf8(c, out);
    }
    return out;
}

std::string wide_to_string(const char16_t* units, size_t count) {
    std::u32string cps;
    for (size_t i = 0; i < count; ++i) {
        const char16_t u = units[i];
        if (u == 0) break;
        // The check of i + 1 comes before the read of the next unit, so a high surrogate in the
        // last place is not paired and becomes U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // For example D83D DFE2 gives 0x10000 + (0x3D << 10) + 0x3E2 = 0x1F7E2.
            cps.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            cps.push_back(0xFFFD);
        } else {
            cps.push_back(u);
        }
    }
    return encode_trimmed(cps);
}

std::string wide_to_string(std::span<const char16_t> units) { return wide_to_string(units.data(), units.size()); }

std::string wide_bytes_to_string(const uint8_t* bytes, size_t length) {
    // A length of 0 or 1 gives no units, so `bytes` is then not read and may be null.
    std::u16string units(length / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(bytes[2 * i] | (static_cast<unsigned>(bytes[2 * i + 1]) << 8));
    return wide_to_string(units.data(), units.size());
}

std::string wide_bytes_to_string(std::span<const uint8_t> bytes) { return wide_bytes_to_string(bytes.data(), bytes.size()); }

Guid Guid::from_bytes(const std::array<uint8_t, 16>& b) {
    Guid g;
    // The top byte is widened to unsigned first, because shifting a value such as 0xE9 left by 24
    // does not fit in a signed int.
    g.data1 = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    g.data2 = static_cast<uint16_t>(b[4] | (b[5] << 8));
    g.data3 = static_cast<uint16_t>(b[6] | (b[7] << 8));
    for (size_t i = 0; i < 8; ++i) g.data4[i] = b[8 + i];
    return g;
}

// The inverse of from_bytes: the low byte of each number goes first, and data4 is copied in order.
std::array<uint8_t, 16> Guid::bytes() const {
    std::array<uint8_t, 16> b{};
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(data1 >> (8 * i));
    b[4] = static_cast<uint8_t>(data2);
    b[5] = static_cast<uint8_t>(data2 >> 8);
    b[6] = static_cast<uint8_t>(data3);
    b[7] = static_cast<uint8_t>(data3 >> 8);
    for (size_t i = 0; i < 8; ++i) b[8 + i] = data4[i];
    return b;
}

std::string guid_to_string(const Guid& g) {
    const auto& d = g.data4;
    return fmt::format("{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", g.data1, g.data2,
                       g.data3, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
}

}  // namespace zt::scan
