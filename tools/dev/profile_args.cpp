#include "tools/dev/profile_args.h"

#include "agent/profiles/builtin.h"
#include "agent/profiles/validate.h"

namespace zt::dev {

Result<profiles::ProfilesFile> load_user_file(const std::string& path) {
    auto file = profiles::load_profiles_file(path);
    if (!file) return file;
    return profiles::refuse_foreground_rules(std::move(*file));
}

Result<ChosenProfile> choose_profile(const Args& a, const std::string& usage) {
    Result<profiles::ProfilesFile> file = err(usage);
    std::string id;
    if (!a.flags.empty()) return err(usage);
    if (auto builtin = a.option("builtin")) {
        if (!a.words.empty()) return err(usage);
        id = *builtin;
        file = std::move(profiles::read_builtin_profile(id).outcome);
    } else {
        if (a.words.size() != 2) return err(usage);
        id = a.words[1];
        file = load_user_file(a.words[0]);
    }
    if (!file) return err(file.error());
    auto resolved = profiles::resolve_profile(*file, id);
    if (!resolved) return err(resolved.error());
    return ChosenProfile{std::move(*file), std::move(*resolved)};
}

}  // namespace zt::dev
