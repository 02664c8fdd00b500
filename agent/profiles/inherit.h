// Profile inheritance: a profile merged with the profiles its `extends` lists name.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/profiles/records.h"
#include "common/result.h"

namespace zt::profiles {

// The effective profile after inheritance; every text and list is a copy.
struct ResolvedProfile {
    std::string id;                          // the id asked for
    std::vector<std::string> chain;          // merge order: ancestors first, the profile itself last
    std::string name;                        // the profile's own
    std::string description;                 // the profile's own
    std::optional<std::string> power_plan;   // the last one along the chain
    bool game_mode = false;                  // any along the chain
    bool baixa_latencia = false;             // any along the chain
    std::vector<std::string> stop_services;  // all, first spelling kept, ASCII case ignored
    std::optional<TempCleanup> temp_cleanup; // the last whole record along the chain
    std::vector<Rule> rules;                 // all, ids rewritten "{profile}/{rule}"

    bool operator==(const ResolvedProfile&) const = default;
};

// One entry of the engine's profile list.
struct ProfileSummary {
    std::string id;
    std::string name;
    std::string description;
    std::vector<std::string> chain;
    size_t rules = 0;

    bool operator==(const ProfileSummary&) const = default;
};

// Depth-first, post-order walk of `id`'s extends graph: appends to `order` each profile once,
// ancestors before the profiles that extend them. Fails with "ciclo em extends: {} → {}"
// or "perfil inexistente: {}".
Status walk_extends(const ProfilesFile& file, std::string_view id, std::vector<std::string>& order,
                    std::vector<std::string>& stack);

// Whether every profile of the document, in document order, resolves: the first failure of
// resolve_profile over them, found in one walk of the whole document.
Status check_inheritance(const ProfilesFile& file);

Result<ResolvedProfile> resolve_profile(const ProfilesFile& file, std::string_view id);

// Step of an iteration over the document's profiles in order: the summary of the next profile
// that resolves (those that do not are skipped), advancing `pos`; none at the end.
std::optional<ProfileSummary> resolved_profiles_next(const ProfilesFile& file, size_t& pos);
// Every summary, in document order.
std::vector<ProfileSummary> profile_summaries(const ProfilesFile& file);

}  // namespace zt::profiles
