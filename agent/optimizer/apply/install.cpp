/*
 * Swaps the loaded profiles document and resets what was worked out from the old one. The built-in
 * loader only reads and passes its outcome on, so success and failure take the same path.
 */
#include "agent/optimizer/apply/install.h"

#include <fmt/format.h>

#include "agent/optimizer/state/engine_state.h"
#include "agent/profiles/builtin.h"

namespace zt::opt {

void install_profiles(EngineState& st, ProfilesOutcome outcome, std::string label) {
    if (!outcome) {
        st.load_error = outcome.error();
        journal_append(st.journal,
                       JournalEntry::now("profiles-loaded", false, fmt::format("{}: {}", label, outcome.error())));
        return;
    }
    st.profiles = std::move(outcome).value();
    // Copied here because the journal entry at the end takes the label by move.
    st.profiles_source = label;
    st.load_error.reset();
    // The view, the plan items and their states describe the replaced document, so they go
    // together; keeping one would mix two documents.
    st.viewed_profile.reset();
    st.viewed_is_dry_run = false;
    st.plan_items.clear();
    st.item_states.clear();
    journal_append(st.journal, JournalEntry::now("profiles-loaded", true, std::move(label)));
}

void load_builtin_profile(EngineState& st, std::string_view id) {
    auto loaded = profiles::read_builtin_profile(id);
    install_profiles(st, std::move(loaded.outcome), std::move(loaded.label));
}

}  // namespace zt::opt
