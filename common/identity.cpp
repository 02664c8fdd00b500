#include "common/identity.h"

#include <algorithm>

#include "common/text.h"

namespace zt {

bool is_program_file(std::string_view name) {
    if (text::iequals_ascii(name, kOwnExeName)) return true;
    constexpr std::string_view kExt = ".exe";
    if (name.size() < kProductName.size() + 3 + kExt.size() || !text::istarts_with_ascii(name, kProductName) ||
        !text::iends_with_ascii(name, kExt))
        return false;
    std::string_view middle = name.substr(kProductName.size(), name.size() - kProductName.size() - kExt.size());
    if (!middle.empty() && middle.front() == ' ') middle.remove_prefix(1);
    if (middle.size() < 3 || middle.front() != '(' || middle.back() != ')') return false;
    const std::string_view number = middle.substr(1, middle.size() - 2);
    return number.size() <= 4 && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace zt
