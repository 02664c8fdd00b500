// Named CPU sets resolved against the machine's processor topology.
#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/profiles/records.h"
#include "common/result.h"

namespace zt::profiles {

// One CPU Set of the machine as the engine keeps it (ascending `thread` order).
struct CpuSetRecord {
    uint32_t id = 0;          // the id SetProcessDefaultCpuSets takes
    uint32_t thread = 0;      // logical processor number: group * 64 + index within the group
    uint8_t core = 0;         // core index, equal for the logical processors of one core
    uint8_t efficiency = 0;   // efficiency class; lower is more efficient, less performant

    bool operator==(const CpuSetRecord&) const = default;
};

constexpr uint32_t logical_processor_number(uint16_t group, uint8_t index) {
    return static_cast<uint32_t>(group) * 64 + index;
}
// Identifies a physical core across processor groups; ascending keys order cores by group, then index.
constexpr uint32_t core_key(const CpuSetRecord& r) { return (r.thread / 64) * 256 + r.core; }

// Deepest `all_except` nesting that resolves; one more level is a circular reference.
inline constexpr uint32_t kMaxCpuSetDepth = 8;

// The ascending, distinct logical processor numbers of the set `name`, or one Portuguese sentence.
// depth is 0 for the set a rule names.
Result<std::vector<uint32_t>> resolve_cpu_set(std::string_view name, const std::map<std::string, CpuSetDef>& sets,
                                              std::span<const CpuSetRecord> records, uint32_t depth = 0);

// Logical processor numbers, in record order, of the first (or last) n cores in core-key order.
std::vector<uint32_t> cpu_cores_pick(std::span<const CpuSetRecord> records, uint32_t n, bool from_end);

// The members of `all`, in order, that are not in `excluded`.
std::vector<uint32_t> cpu_set_except(std::span<const uint32_t> all, std::span<const uint32_t> excluded);

// The CPU Set ids of the records whose thread is one of `threads`, ascending and distinct.
std::vector<uint32_t> cpu_set_ids(std::span<const uint32_t> threads, std::span<const CpuSetRecord> records);

}  // namespace zt::profiles
