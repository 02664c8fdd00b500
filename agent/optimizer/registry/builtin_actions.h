// The action objects built into this program: the one place that knows every action.
#pragma once
#include "agent/optimizer/core/action_registry.h"

namespace zt::opt {

// A new list of the action objects built into this program, in the table's order.
ActionList action_registry();

}  // namespace zt::opt
