// Portable part of the environment area.
#include "platform/env.h"

namespace zt::env {

std::string expand(std::string_view s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '%') {
            out += s[i++];
            continue;
        }
        const size_t close = s.find('%', i + 1);
        if (close == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        const std::string_view name = s.substr(i + 1, close - i - 1);
        auto value = name.empty() ? std::nullopt : get(name);
        if (value) {
            out += *value;
            i = close + 1;
        } else {
            // Not set: the reference stays, and its closing sign may open the next one.
            out.append(s.substr(i, close - i));
            i = close;
        }
    }
    return out;
}

}  // namespace zt::env
