// Text helpers: UTF-8/UTF-16 conversion and case folding.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zt::text {

bool is_valid_utf8(std::string_view s);
// Code points of s; each byte of an invalid sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view s);
void append_utf8(char32_t cp, std::string& out);
// Invalid sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view s);
std::string utf16_to_utf8(std::u16string_view s);

char ascii_lower(char c);
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool istarts_with_ascii(std::string_view s, std::string_view prefix);
bool iends_with_ascii(std::string_view s, std::string_view suffix);

// Case folding as the file system compares names: the simple Unicode lower-case mapping.
std::string fold_case(std::string_view s);
bool iequals(std::string_view a, std::string_view b);

std::string trim(std::string_view s);
// At most max_bytes of s, cut before a UTF-8 continuation byte, so that no character is split.
std::string_view cut_utf8(std::string_view s, size_t max_bytes);

// A UTF-16 text that Windows handed back: it ends at the first unit 0 (or after the units given),
// unpaired surrogates become U+FFFD, and Unicode white space is removed at both ends.
std::string wide_to_string(std::u16string_view units);
// The same over raw bytes: size/2 little-endian units (an odd last byte is ignored).
std::string wide_bytes_to_string(const uint8_t* bytes, size_t size);

}  // namespace zt::text
