// The five Memory Management values that tweak packs change, and their JSON state: the form that
// travels in snapshots, in the snapshot store and in the elevated batch files.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fwd.h"
#include "common/result.h"

namespace zt::opt {

// The names, in the fixed order of every loop over them.
inline constexpr std::array<std::string_view, 5> kMmNames = {
    "FeatureSettingsOverride", "FeatureSettingsOverrideMask", "LargeSystemCache", "DisablePagingExecutive",
    "ClearPageFileAtShutdown"};
inline constexpr size_t kMmMaxBytes = 64;

// One value: its registry type and bytes. Type 0 with no data is an absent value.
struct MmValue {
    uint32_t type = 0;
    std::vector<uint8_t> data;

    bool absent() const { return type == 0 && data.empty(); }
    // REG_DWORD of 4 bytes or REG_QWORD of 8 bytes, read little-endian.
    std::optional<uint64_t> number() const;
    bool operator==(const MmValue&) const = default;
};

// One value per name, in kMmNames order.
struct MmSnapshot {
    std::array<MmValue, 5> values;
    bool operator==(const MmSnapshot&) const = default;
};

// {"<name>": {"ty": "absent"} or {"hex": "..", "num": n|null, "ty": type}}, keys in ascending order.
json::Json memory_management_to_json(const MmSnapshot& s);
// The strict reader: exactly the five names; types 1, 3, 4 and 11; a REG_DWORD of 4 bytes and a
// REG_QWORD of 8; at most 64 bytes. Errors are one Portuguese text.
Result<MmSnapshot> mm_snapshot_parse(const json::Json& state);
// Two hexadecimal digits (either case) as one byte; "hex inválido" otherwise.
Result<uint8_t> hex_byte_pair(char high, char low);

}  // namespace zt::opt
