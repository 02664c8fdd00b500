// Plain checks of text shapes for tests: a test that would match a pattern with std::regex
// instantiates the whole regex engine in its unit (seconds of compile time), these are built once.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace zt::testing {

// True when text is one or more ASCII digits.
bool is_decimal(std::string_view text);

// True when text is exactly n lowercase hexadecimal digits.
bool is_lower_hex(std::string_view text, size_t n);

// True when text holds `before`, n lowercase hexadecimal digits, then `after`.
bool contains_hex_between(std::string_view text, std::string_view before, size_t n, std::string_view after);

// The length of the run of ASCII digits at the start of text (0: none).
size_t decimal_prefix(std::string_view text);

// text without the " at line N column M" (N and M decimal) that ends it; unchanged when it does
// not end so.
std::string without_line_column(std::string_view text);

}  // namespace zt::testing
