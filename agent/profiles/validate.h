// Loading and validating a profiles document. Every operation stops at the first failure
// and gives one Portuguese sentence.
#pragma once
#include <map>
#include <string>
#include <string_view>

#include "agent/profiles/records.h"
#include "common/result.h"

namespace zt::profiles {

// Reads the file (through platform/fs.h), picks the syntax by its extension and parses it.
// A file that cannot be read, or is not UTF-8, gives "ler {path}: {reason}".
Result<ProfilesFile> load_profiles_file(std::string_view path);
// The file's text as load_profiles_file reads it: UTF-8, a leading byte-order mark dropped.
Result<std::string> read_profiles_text(std::string_view path);

// Reads the text in the given syntax and validates it: schema, defaults' ranges, CPU sets
// (in name order), each profile's own values and rules, then every profile's inheritance.
Result<ProfilesFile> parse_profiles(std::string_view text, bool is_json);

// The checks after reading, in the order above.
Status validate_profiles(const ProfilesFile& file);

// One rule against the document's named CPU sets; messages name the rule's own id.
Status validate_rule(const Rule& rule, const std::map<std::string, CpuSetDef>& cpu_sets);

// 1 to 64 bytes of a-z, 0-9 and '-'.
bool is_valid_id(std::string_view id);

// Refuses a document read from a user's file that holds any rule of category foreground.
Result<ProfilesFile> refuse_foreground_rules(ProfilesFile file);

}  // namespace zt::profiles
