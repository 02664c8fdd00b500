#include "tests/support/text_checks.h"

namespace zt::testing {

size_t decimal_prefix(std::string_view text) {
    size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    return n;
}

bool is_decimal(std::string_view text) { return !text.empty() && decimal_prefix(text) == text.size(); }

bool is_lower_hex(std::string_view text, size_t n) {
    if (text.size() != n) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool contains_hex_between(std::string_view text, std::string_view before, size_t n, std::string_view after) {
    for (size_t at = text.find(before); at != std::string_view::npos; at = text.find(before, at + 1)) {
        const std::string_view rest = text.substr(at + before.size());
        if (rest.size() >= n && is_lower_hex(rest.substr(0, n), n) && rest.substr(n).starts_with(after)) return true;
    }
    return false;
}

std::string without_line_column(std::string_view text) {
    constexpr std::string_view kLine = " at line ", kColumn = " column ";
    const size_t at = text.rfind(kLine);
    if (at == std::string_view::npos) return std::string(text);
    std::string_view rest = text.substr(at + kLine.size());
    const size_t line = decimal_prefix(rest);
    if (line == 0 || !rest.substr(line).starts_with(kColumn)) return std::string(text);
    if (!is_decimal(rest.substr(line + kColumn.size()))) return std::string(text);
    return std::string(text.substr(0, at));
}

}  // namespace zt::testing
