#include "agent/profiles/power_plans.h"

#include <vector>

#include "common/text.h"

namespace zt::profiles {

namespace {

struct PlanName {
    std::string_view name;
    std::string_view guid;
};

constexpr PlanName kPlanNames[] = {
    {"balanced", kBalancedGuid},
    {"equilibrado", kBalancedGuid},
    {"economia", kPowerSaverGuid},
    {"power-saver", kPowerSaverGuid},
    {"high-performance", kHighPerformanceGuid},
    {"alto-desempenho", kHighPerformanceGuid},
    {"ultimate", kUltimatePerformanceGuid},
    {"desempenho-maximo", kUltimatePerformanceGuid},
};

constexpr size_t kGroupLengths[5] = {8, 4, 4, 4, 12};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// An unsigned hexadecimal number: an optional leading '+' and at least one digit.
bool hex_number(std::string_view g) {
    if (!g.empty() && g.front() == '+') g.remove_prefix(1);
    if (g.empty()) return false;
    for (char c : g)
        if (!is_hex(c)) return false;
    return true;
}

// The five groups when the text has the 8-4-4-4-12 shape.
std::optional<std::vector<std::string_view>> guid_groups(std::string_view s) {
    std::vector<std::string_view> groups;
    size_t start = 0;
    while (true) {
        size_t dash = s.find('-', start);
        groups.push_back(s.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    if (groups.size() != 5) return std::nullopt;
    for (size_t i = 0; i < 5; ++i)
        if (groups[i].size() != kGroupLengths[i] || !hex_number(groups[i])) return std::nullopt;
    return groups;
}

}  // namespace

std::optional<std::string> power_plan_guid(std::string_view text) {
    const std::string lower = text::ascii_lower(text);
    std::string_view candidate = lower;
    bool named = false;
    for (const auto& p : kPlanNames)
        if (p.name == lower) {
            candidate = p.guid;
            named = true;
            break;
        }
    if (!named) {
        while (!candidate.empty() && (candidate.front() == '{' || candidate.front() == '}')) candidate.remove_prefix(1);
        while (!candidate.empty() && (candidate.back() == '{' || candidate.back() == '}')) candidate.remove_suffix(1);
    }
    if (!guid_groups(candidate)) return std::nullopt;
    return std::string(candidate);
}

std::optional<std::array<uint8_t, 16>> guid_from_text(std::string_view text) {
    auto groups = guid_groups(text);
    if (!groups) return std::nullopt;
    auto value = [](std::string_view g) {
        if (!g.empty() && g.front() == '+') g.remove_prefix(1);
        uint64_t v = 0;
        for (char c : g) v = v * 16 + static_cast<uint64_t>(hex_value(c));
        return v;
    };
    std::array<uint8_t, 16> out{};
    const uint64_t d1 = value((*groups)[0]), d2 = value((*groups)[1]), d3 = value((*groups)[2]);
    const uint64_t d4 = value((*groups)[3]), d5 = value((*groups)[4]);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(d1 >> (8 * i));
    for (int i = 0; i < 2; ++i) out[4 + i] = static_cast<uint8_t>(d2 >> (8 * i));
    for (int i = 0; i < 2; ++i) out[6 + i] = static_cast<uint8_t>(d3 >> (8 * i));
    for (int i = 0; i < 2; ++i) out[8 + i] = static_cast<uint8_t>(d4 >> (8 * (1 - i)));
    for (int i = 0; i < 6; ++i) out[10 + i] = static_cast<uint8_t>(d5 >> (8 * (5 - i)));
    return out;
}

}  // namespace zt::profiles
