// The two quiet registry readers shared by the scan and its neighbours: any failure (key or
// value missing, another type, access denied) gives absent and the caller decides what that means.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace zt::scan {

// A REG_DWORD value.
std::optional<uint32_t> registry_read_dword(reg::Hive root, std::string_view subkey, std::string_view name);
// A REG_SZ (or expanded REG_EXPAND_SZ) value as text, white space trimmed; an empty text is
// absent. No name reads the key's default value.
std::optional<std::string> registry_read_string(reg::Hive root, std::string_view subkey,
                                                std::optional<std::string_view> name);

}  // namespace zt::scan
