#include "common/unicode_lower.h"

#include "common/text.h"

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

constexpr char32_t kCapitalSigma = 0x3A3;

bool in_ranges(std::span<const CodeRange> ranges, char32_t cp) {
    auto it =
        std::upper_bound(ranges.begin(), ranges.end(), cp, [](char32_t c, const CodeRange& r) { return c < r.first; });
    return it != ranges.begin() && cp <= std::prev(it)->last;
}

bool is_cased(char32_t cp) { return in_ranges(kCased, cp); }
bool is_case_ignorable(char32_t cp) { return in_ranges(kCaseIgnorable, cp); }

// Walking from index j in steps of `step` and skipping case-ignorable characters, the first
// other character is cased.
bool cased_after_ignorables(const std::u32string& cps, std::ptrdiff_t j, std::ptrdiff_t step) {
    for (; j >= 0 && j < static_cast<std::ptrdiff_t>(cps.size()); j += step)
        if (!is_case_ignorable(cps[j])) return is_cased(cps[j]);
    return false;
}

// Capital sigma at i ends a word: a cased letter before it and none after it, ignoring
// case-ignorable characters on both sides.
bool sigma_is_final(const std::u32string& cps, size_t i) {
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
    const std::u32string cps = decode_utf8(s);
    for (size_t i = 0; i < cps.size(); ++i) {
        const char32_t cp = cps[i];
        if (cp == kCapitalSigma) {
            append_utf8(sigma_is_final(cps, i) ? 0x3C2 : 0x3C3, out);
            continue;
        }
        const LowerMulti* multi = nullptr;
        for (const auto& m : kLowerMulti)
            if (m.from == cp) multi = &m;
        if (multi) {
            for (char32_t c : multi->to)
                if (c != 0) append_utf8(c, out);
            continue;
        }
        append_utf8(lower_simple(cp), out);
    }
    return out;
}

bool is_alphanumeric(char32_t cp) { return in_ranges(kAlphabetic, cp) || in_ranges(kNumeric, cp); }

}  // namespace zt::text
