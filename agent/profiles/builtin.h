// The four profiles documents that ship inside the program, as TOML texts.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "agent/profiles/records.h"
#include "common/result.h"

namespace zt::profiles {

struct BuiltinProfile {
    std::string_view id;    // also the id of its one profile
    std::string_view name;  // display name
    std::string_view text;  // the whole TOML document, parsed on every load
};

// "competitivo", "jogo-live", "dia-a-dia", "pc-padrao", in this order.
std::span<const BuiltinProfile> builtin_profiles();
// Exact, case-sensitive lookup; null when no row has the id.
const BuiltinProfile* find_builtin_profile(std::string_view id);

// The outcome of loading a built-in document and the source label the engine installs it under.
struct BuiltinLoad {
    Result<ProfilesFile> outcome;  // "modelo embutido inexistente: {id}" or "modelo {id}: {reader's text}"
    std::string label;             // "modelo embutido: {name, or the id when unknown} (profiles/{id}.toml)"
};
// Parses and validates the text like any profiles document, without the foreground refusal.
BuiltinLoad read_builtin_profile(std::string_view id);

}  // namespace zt::profiles
