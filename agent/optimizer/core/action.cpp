#include "agent/optimizer/core/action.h"

#include "common/json.h"

namespace zt::opt {

bool Action::matches(const Json& current, const Json& desired) const { return json::strict_equal(current, desired); }

bool Action::target_alive(const Target&) const { return true; }

std::string Action::subject(const Json&) const { return {}; }

bool Action::record_target_alive(const Target& target, const Json&) const { return target_alive(target); }

OptError verify_mismatch(const Json& read, const Json& desired) {
    return OptError::verify("estado lido " + json::dump(sorted_keys(read)) + " ≠ desejado " +
                            json::dump(sorted_keys(desired)));
}

}  // namespace zt::opt
