// Test helper: one item through an action as the engine's apply path runs it, without the store.
#pragma once
#include <cctype>
#include <functional>
#include <string>

#include "agent/optimizer/core/action.h"
#include "common/json.h"

namespace zt::opt::testing {

// validate, capture, desired, the already-at-target test (never for an action with a cooldown),
// apply and verify, and on a failure of either an immediate revert to the captured state as it
// comes back from its text. The outcome's display text ("aplicado" for a change made).
inline std::string run_item(const Action& a, const Target& t, const Json& params,
                            const std::function<void()>& after_apply = nullptr) {
    if (auto v = a.validate(t, params); !v) return to_text(v.error());
    auto current = a.capture(t);
    if (!current) return to_text(current.error());
    auto want = a.desired(t, params, *current);
    if (!want) return to_text(want.error());
    if (!a.spec().cooldown_s && a.matches(*current, *want)) return "já estava no estado-alvo";
    auto stored = json::parse_strict(json::dump(*current));
    if (!stored) return stored.error();
    OptStatus done = a.apply(t, *want);
    if (done && after_apply) after_apply();
    if (done) done = a.verify(t, *want);
    if (done) return "aplicado";
    if (auto r = a.revert(t, *stored); !r) return to_text(OptError::rollback(to_text(r.error())));
    return "revertido automaticamente: " + to_text(done.error());
}

// A parameterized case's name: the letters and digits of its action id ("APWRPLAN").
template <class Info>
std::string action_case_name(const Info& info) {
    std::string n;
    for (const char* p = info.param.id; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
    return n;
}

}  // namespace zt::opt::testing
