// The "(--builtin ID | FILE ID)" arguments of the profile commands.
#pragma once
#include <string>

#include "agent/profiles/inherit.h"
#include "agent/profiles/records.h"
#include "common/result.h"
#include "tools/dev/command.h"

namespace zt::dev {

struct ChosenProfile {
    profiles::ProfilesFile file;
    profiles::ResolvedProfile profile;
};

// A user's file as the engine loads it: read, validated, foreground rules refused.
Result<profiles::ProfilesFile> load_user_file(const std::string& path);

// The built-in document of --builtin ID, or the user's FILE, and its profile ID resolved.
// The usage text when the arguments do not fit; the loading or resolving error otherwise.
Result<ChosenProfile> choose_profile(const Args& a, const std::string& usage);

}  // namespace zt::dev
