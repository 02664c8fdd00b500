// Full Unicode lower-casing, from a table generated at build time out of the Unicode
// character database. ASCII-only comparisons keep using text::ascii_lower.
#pragma once
#include <string>
#include <string_view>

namespace zt::text {

// The lower-case form of s by the full mapping: one-to-many mappings (U+0130) and the final
// form of capital sigma included, no language-specific rules. Invalid UTF-8 sequences become U+FFFD.
std::string to_lower_unicode(std::string_view s);
// The simple (one code point) lower-case mapping of cp; cp itself when it has none.
char32_t lower_simple(char32_t cp);
// A letter or a digit in the Unicode sense: the Alphabetic property, or a number (Nd, Nl, No).
bool is_alphanumeric(char32_t cp);

}  // namespace zt::text
