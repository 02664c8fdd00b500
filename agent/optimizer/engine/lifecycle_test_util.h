// Test helpers for the profile life cycle: plan items over scripted actions, a plan builder that
// answers a scripted plan, and journal excerpts.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent/optimizer/engine/engine.h"
#include "agent/optimizer/core/scripted_action_test_util.h"

namespace zt::opt::testing {

// A process item of a scripted action: sets the target's value to `value`.
inline PlanItem proc_item(const std::string& action, uint32_t pid, const std::string& image, Json value,
                          std::optional<std::string> note = std::nullopt) {
    PlanItem item;
    item.key = fmt::format("proc|{}|{}", action, pid);
    item.label = fmt::format("{} ({}) · {}", image, pid, action);
    item.rule_id = "competitivo/teste";
    item.note = std::move(note);
    item.target = ProcessTarget{pid, image, 1000 + pid};
    item.params = Json{{"value", std::move(value)}};
    item.action_id = action;
    item.group = PlanGroup::Process;
    return item;
}

// A service item of a scripted action.
inline PlanItem svc_item(const std::string& action, const std::string& service, Json value) {
    PlanItem item;
    item.key = fmt::format("svc|{}|{}", action, service);
    item.label = fmt::format("serviço {} · {}", service, action);
    item.target = ServiceTarget{service};
    item.params = Json{{"value", std::move(value)}};
    item.action_id = action;
    item.group = PlanGroup::Service;
    return item;
}

// What the scripted plan builder answers, and how often it was asked.
struct ScriptedPlan {
    std::vector<PlanItem> items;
    std::vector<std::string> anti_cheat;
    std::vector<std::string> warnings;
    int builds = 0;
};

inline std::function<Plan(EngineState&, const profiles::ResolvedProfile&)> scripted_builder(
    const std::shared_ptr<ScriptedPlan>& plan) {
    return [plan](EngineState&, const profiles::ResolvedProfile&) {
        ++plan->builds;
        return Plan{plan->items, plan->anti_cheat, plan->warnings};
    };
}

// "<event> <ok|falha> <message>" of the journal's entries from index `from` on, oldest first.
inline std::vector<std::string> journal_lines(const Journal& j, size_t from) {
    std::vector<std::string> out;
    for (size_t i = from; i < j.size(); ++i) {
        const JournalEntry& e = j.at(i);
        out.push_back(fmt::format("{} {} {}", e.event, e.ok ? "ok" : "falha", e.message));
    }
    return out;
}

}  // namespace zt::opt::testing
