// The engine's actions: their fixed registration records, the registry check against the fixed
// exclusion list, and lookup by id. The list of the action objects themselves is
// registry/builtin_actions.h's.
#pragma once
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "agent/optimizer/core/action.h"

namespace zt::opt {

// Actions in registration order; the order of every search by id.
using ActionList = std::vector<std::unique_ptr<const Action>>;

// The registration records of the fourteen actions, in registry order. Every action object
// takes its record from here (known_action_meta), so the table is the one source of them.
std::span<const ActionMeta> known_action_metas();
// The record of a known id (byte comparison), or nullptr.
const ActionMeta* known_action_meta(std::string_view id);

// Rule code ("L-01".."L-24") of the first word of the fixed exclusion list contained in text
// (ASCII case ignored); "A-PROC-WS-TRIM-COND" itself is exempt.
std::optional<std::string_view> fixed_exclusion_code(std::string_view text);

// Registry check: refuses an id on the exclusion list (Blacklisted with the code) and a second
// action with an id already registered (Precondition "ação <id> já registrada").
OptResult<ActionList> register_actions(ActionList candidates);

// The first action whose id equals id byte for byte, or UnknownAction.
OptResult<const Action*> find_action(const ActionList& actions, std::string_view id);

}  // namespace zt::opt
