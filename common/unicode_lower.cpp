#include "common/unicode_lower.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

namespace zt::text {

namespace {

struct LowerPair {
    char32_t from;
    char32_t to;
};
struct LowerMulti {
    char32_t from;
    char32_t to[3];  // zero-terminated when shorter
};
struct CodeRange {
    char32_t first;
    char32_t last;
};

#include "common/unicode_lower_table.inc"

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kCapitalSigma = 0x3A3;

bool in_ranges(std::span<const CodeRange> ranges, char32_t cp) {
    auto it =
        std::upper_bound(ranges.begin(), ranges.end(), cp, [](char32_t c, const CodeRange& r) { return c < r.first; });
    return it != ranges.begin() && cp <= std::prev(it)->last;
}

bool is_cased(char32_t cp) { return in_ranges(kCased, cp); }
bool is_case_ignorable(char32_t cp) { return in_ranges(kCaseIgnorable, cp); }

// Decodes the whole text; invalid sequences give U+FFFD, one per offending byte.
std::vector<char32_t> decode_all(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        char32_t cp = 0;
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        if ((b0 & 0xE0) == 0xC0) {
            len = 2;
            cp = b0 & 0x1F;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3;
            cp = b0 & 0x0F;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4;
            cp = b0 & 0x07;
        }
        bool ok = len != 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (ok) {
            const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
            ok = !overlong && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (!ok) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

void encode(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Walking from index j in steps of `step` and skipping case-ignorable characters, the first
// other character is cased.
bool cased_after_ignorables(const std::vector<char32_t>& cps, std::ptrdiff_t j, std::ptrdiff_t step) {
    for (; j >= 0 && j < static_cast<std::ptrdiff_t>(cps.size()); j += step)
        if (!is_case_ignorable(cps[j])) return is_cased(cps[j]);
    return false;
}

// Capital sigma at i ends a word: a cased letter before it and none after it, ignoring
// case-ignorable characters on both sides.
bool sigma_is_final(const std::vector<char32_t>& cps, size_t i) {
    const auto at = static_cast<std::ptrdiff_t>(i);
    return cased_after_ignorables(cps, at - 1, -1) && !cased_after_ignorables(cps, at + 1, 1);
}

}  // namespace

char32_t lower_simple(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    auto it = std::lower_bound(std::begin(kLowerSimple), std::end(kLowerSimple), cp,
                               [](const LowerPair& p, char32_t c) { return p.from < c; });
    return it != std::end(kLowerSimple) && it->from == cp ? it->to : cp;
}

std::string to_lower_unicode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (char c : s) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        return out;
    }
    const std::vector<char32_t> cps = decode_all(s);
    for (size_t i = 0; i < cps.size(); ++i) {
        const char32_t cp = cps[i];
        if (cp == kCapitalSigma) {
            encode(sigma_is_final(cps, i) ? 0x3C2 : 0x3C3, out);
            continue;
        }
        const LowerMulti* multi = nullptr;
        for (const auto& m : kLowerMulti)
            if (m.from == cp) multi = &m;
        if (multi) {
            for (char32_t c : multi->to)
                if (c != 0) encode(c, out);
            continue;
        }
        encode(lower_simple(cp), out);
    }
    return out;
}

}  // namespace zt::text
