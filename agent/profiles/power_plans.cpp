/*
 * Turns the power plan text of a profile into a lower-case scheme GUID. The lowered text is first
 * looked up among the known names, then tried as a GUID with its braces dropped; power::parse_guid
 * decides what counts as one, here and for the byte form.
 */
#include "agent/profiles/power_plans.h"

#include "common/text.h"
#include "platform/power.h"

namespace zt::profiles {

namespace {

struct PlanName {
    std::string_view name;
    std::string_view guid;
};

// Names must be in lower case here, since only the lowered text is compared.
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

}  // namespace

std::optional<std::string> power_plan_guid(std::string_view text) {
    const std::string lower = text::ascii_lower(text);
    for (const auto& p : kPlanNames)
        if (p.name == lower) return std::string(p.guid);
    // The view points into lower, so the result is copied out; any run of braces goes, as in
    // `{{0123abcd-...}`.
    std::string_view candidate = lower;
    while (!candidate.empty() && (candidate.front() == '{' || candidate.front() == '}')) candidate.remove_prefix(1);
    while (!candidate.empty() && (candidate.back() == '{' || candidate.back() == '}')) candidate.remove_suffix(1);
    // Hexadecimal digits only (no sign nor blank inside a group).
    if (!power::parse_guid(candidate)) return std::nullopt;
    return std::string(candidate);
}

std::optional<std::array<uint8_t, 16>> guid_from_text(std::string_view text) { return power::parse_guid(text); }

}  // namespace zt::profiles
