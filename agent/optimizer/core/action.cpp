/*
 * Default answers for actions whose targets and states need no special handling, and the shared
 * error text of a failed verify.
 */
#include "agent/optimizer/core/action.h"

#include "common/json.h"
#include "common/text.h"

namespace zt::opt {

bool Action::matches(const Json& current, const Json& desired) const { return json::strict_equal(current, desired); }

bool Action::target_alive(const Target&) const { return true; }

std::string Action::subject(const Json&) const { return {}; }

bool Action::record_target_alive(const Target& target, const Json&) const { return target_alive(target); }

std::string Action::state_words(const Json& state) const {
    constexpr size_t kLongest = 160;
    const std::string all = json::dump(state);
    // The limit applies to the text before the ellipsis; a shorter result is the sign that
    // something was cut.
    const std::string_view shown = text::cut_utf8(all, kLongest);
    return shown.size() < all.size() ? std::string(shown) + "…" : all;
}

OptError verify_mismatch(const Json& read, const Json& desired) {
    // Keys are sorted on both sides so that the texts differ by content, not by key order.
    return OptError::verify("estado lido " + json::dump(sorted_keys(read)) + " ≠ desejado " +
                            json::dump(sorted_keys(desired)));
}

}  // namespace zt::opt
