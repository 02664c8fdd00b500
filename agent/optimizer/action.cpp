/*
 * Checks a change by capturing the target again and comparing it with the desired state through
 * the action's own matches(); a capture error is passed on as it is.
 */
#include "agent/optimizer/action.h"

namespace zt::opt {

bool Action::matches(const Json& current, const Json& desired) const { return json::strict_equal(current, desired); }

bool Action::target_alive(const Target&) const { return true; }

// Keys are sorted on both sides so the two dumps line up.
OptError verify_mismatch(const Json& read, const Json& desired) {
    return OptError::verify("estado lido " + json::dump(sorted_keys(read)) + " ≠ desejado " +
                            json::dump(sorted_keys(desired)));
}

OptStatus verify_by_capture(const Action& action, const Target& target, const Json& desired) {
    auto now = action.capture(target);
    if (!now) return err(now.error());
    if (!action.matches(*now, desired)) return err(verify_mismatch(*now, desired));
    return {};
}

}  // namespace zt::opt
