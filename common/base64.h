// Base64 (standard alphabet, padded), as signatures and keys are exchanged.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zt::base64 {

// Strict decoding: the standard alphabet, '=' padding to a multiple of four, no whitespace.
// None when the text is not such base64.
std::optional<std::string> decode(std::string_view text);
std::string encode(std::string_view bytes);

}  // namespace zt::base64
