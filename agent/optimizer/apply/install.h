// Installing a profiles document in the engine: the one place that changes the loaded profiles
// and journals the load.
#pragma once
#include <string>
#include <string_view>

#include "agent/profiles/records.h"
#include "common/result.h"

namespace zt::opt {

struct EngineState;

// A read and validated document, or the reading's error text.
using ProfilesOutcome = Result<profiles::ProfilesFile>;

// A document replaces the loaded one, clears the load error, the viewed profile, the plan items
// and the item states; an error only becomes the load error and the loaded document stays in
// force. Either way one "profiles-loaded" entry is journaled. Never fails.
void install_profiles(EngineState& state, ProfilesOutcome outcome, std::string label);

// Parses the built-in document of that id and installs it under its built-in label (or installs
// the error for an unknown id or a document that fails to read).
void load_builtin_profile(EngineState& state, std::string_view id);

}  // namespace zt::opt
