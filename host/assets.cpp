#include "host/assets.h"

#include <optional>

namespace zt::host {

const Asset* find_asset(std::string_view path) {
    if (path == "/") path = "/index.html";
    for (size_t i = 0; i < kAssetCount; ++i) {
        if (path == kAssets[i].path) return &kAssets[i];
    }
    return nullptr;
}

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A quality value is zero when it reads "0", "0." or "0.000" (at most three decimals).
bool zero_quality(std::string_view q) {
    if (q.empty() || q.front() != '0') return false;
    q.remove_prefix(1);
    if (q.empty()) return true;
    if (q.front() != '.') return false;
    q.remove_prefix(1);
    if (q.size() > 3) return false;
    for (char c : q)
        if (c != '0') return false;
    return true;
}

}  // namespace

bool accepts_gzip(std::string_view header) {
    std::optional<bool> gzip, any;
    while (!header.empty()) {
        const size_t comma = header.find(',');
        std::string_view item = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        const size_t semi = item.find(';');
        const std::string_view name = trim(item.substr(0, semi));
        bool allowed = true;
        for (std::string_view params = semi == std::string_view::npos ? std::string_view() : item.substr(semi + 1);
             !params.empty();) {
            const size_t next = params.find(';');
            const std::string_view param = trim(params.substr(0, next));
            params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
            if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=')
                allowed = !zero_quality(trim(param.substr(2)));
        }
        if (iequals(name, "gzip") || iequals(name, "x-gzip")) gzip = allowed;
        else if (name == "*") any = allowed;
    }
    if (gzip) return *gzip;
    return any.value_or(false);
}

}  // namespace zt::host
