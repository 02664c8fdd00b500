// Reading a profiles document (TOML or JSON) into its records. Reading checks shapes and
// integer widths only; ranges and cross-references are the validation's.
#pragma once
#include <string_view>

#include "agent/profiles/doc_tree.h"
#include "agent/profiles/records.h"
#include "common/result.h"

namespace zt::profiles {

// The reading layer over a parsed tree. The error is the reader's message with its
// line and column, e.g. "missing field `profiles` at line 1 column 1".
Result<ProfilesFile> read_profiles_tree(const DocTree& tree);

// Parse and read; syntax errors and reading errors alike come back unprefixed.
Result<ProfilesFile> read_profiles_toml(std::string_view text);
Result<ProfilesFile> read_profiles_json(std::string_view text);

// Parse and read in the given syntax; the error reads "JSON inválido: {}" or "TOML inválido: {}".
Result<ProfilesFile> read_profiles(std::string_view text, bool is_json);

// A profiles file is JSON when its name's extension is "json" in any letter case, else TOML.
bool is_json_profiles_path(std::string_view path);

}  // namespace zt::profiles
