// One planned change of a profile's plan, and the plan itself.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/optimizer/store/snapshot.h"
#include "common/json_box.h"

namespace zt::opt {

enum class PlanGroup : uint8_t { Process = 0, Power = 1, Service = 2, Cleanup = 3 };

// "process", "power", "service", "cleanup".
std::string_view plan_group_name(PlanGroup g);

struct PlanItem {
    std::string key;    // unique within a plan: "power|A-PWR-PLAN", "svc|A-SVC-OEM-DISABLE|oemsvc", ...
    std::string label;  // shown to the user
    std::optional<std::string> rule_id;  // process items: the rule that produced the item
    std::optional<std::string> note;     // present: never applied, and this is why
    Target target;
    json::JsonBox params = json::JsonBox::object();  // handed to the action unchanged
    std::string action_id;
    PlanGroup group = PlanGroup::Process;
};

struct Plan {
    std::vector<PlanItem> items;  // in build order
    std::vector<std::string> anti_cheat_running;
    std::vector<std::string> warnings;
    // Information for the user about what this Windows leaves out, not a fault.
    std::vector<std::string> notes;
};

}  // namespace zt::opt
