#include "platform/processor.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "platform/simulated/machine.h"
#include "platform/simulated/processor_layout.h"
#include "platform/simulated/sim_bytes.h"

namespace zt {

namespace sim {

namespace {

namespace L = cpu::slpi;

// Masks per group of a set of logical processors, ascending by group.
std::map<uint16_t, uint64_t> masks_of(const std::vector<LogicalProcessor>& lps) {
    std::map<uint16_t, uint64_t> m;
    for (const auto& lp : lps) m[lp.group] |= uint64_t{1} << (lp.number & 63);
    return m;
}

void put_masks(std::vector<std::byte>& out, size_t at, const std::map<uint16_t, uint64_t>& masks) {
    for (const auto& [group, mask] : masks) {
        bytes::put<uint64_t>(out, at + L::affinity_mask, mask);
        bytes::put<uint16_t>(out, at + L::affinity_group, group);
        at += L::affinity_size;
    }
}

// Appends one zeroed record and returns its offset.
size_t append_record(std::vector<std::byte>& out, uint32_t relationship, size_t size) {
    const size_t at = out.size();
    out.resize(at + size);
    bytes::put<uint32_t>(out, at + L::relationship, relationship);
    bytes::put<uint32_t>(out, at + L::size, static_cast<uint32_t>(size));
    return at;
}

void processor_record(std::vector<std::byte>& out, uint32_t relationship, const std::vector<LogicalProcessor>& lps,
                      uint8_t efficiency_class) {
    const auto masks = masks_of(lps);
    const size_t at = append_record(out, relationship, L::processor_group_masks + masks.size() * L::affinity_size);
    if (relationship == L::relation_core && lps.size() > 1) bytes::put<uint8_t>(out, at + L::flags, 1);
    bytes::put<uint8_t>(out, at + L::efficiency_class, efficiency_class);
    bytes::put<uint16_t>(out, at + L::processor_group_count, static_cast<uint16_t>(masks.size()));
    put_masks(out, at + L::processor_group_masks, masks);
}

void cache_record(std::vector<std::byte>& out, uint8_t level, uint32_t type, uint32_t size_bytes,
                  const std::vector<LogicalProcessor>& lps) {
    const auto masks = masks_of(lps);
    const size_t at = append_record(out, L::relation_cache, L::cache_group_masks + std::max<size_t>(masks.size(), 1) * L::affinity_size);
    bytes::put<uint8_t>(out, at + L::cache_level, level);
    bytes::put<uint8_t>(out, at + L::cache_associativity, level == 3 ? 16 : 8);
    bytes::put<uint16_t>(out, at + L::cache_line_size, 64);
    bytes::put<uint32_t>(out, at + L::cache_size, size_bytes);
    bytes::put<uint32_t>(out, at + L::cache_type, type);
    bytes::put<uint16_t>(out, at + L::cache_group_count, static_cast<uint16_t>(masks.size()));
    put_masks(out, at + L::cache_group_masks, masks);
}

}  // namespace

std::vector<std::byte> logical_processor_records(const Topology& t) {
    std::vector<std::byte> out;
    std::vector<LogicalProcessor> all;
    for (const auto& c : t.cores) {
        processor_record(out, L::relation_core, c.processors, c.efficiency_class);
        all.insert(all.end(), c.processors.begin(), c.processors.end());
    }
    {
        const auto masks = masks_of(all);
        const size_t at = append_record(out, L::relation_numa_node, L::numa_group_masks + masks.size() * L::affinity_size);
        bytes::put<uint16_t>(out, at + L::numa_group_count, static_cast<uint16_t>(masks.size()));
        put_masks(out, at + L::numa_group_masks, masks);
    }
    for (const auto& c : t.cores) {
        cache_record(out, 1, 2, t.l1d_bytes, c.processors);
        cache_record(out, 1, 1, t.l1i_bytes, c.processors);
        cache_record(out, 2, 0, t.l2_bytes, c.processors);
    }
    if (t.l3_bytes != 0) {
        std::map<uint8_t, std::vector<LogicalProcessor>> shared;
        for (const auto& c : t.cores)
            shared[c.last_level_cache].insert(shared[c.last_level_cache].end(), c.processors.begin(), c.processors.end());
        for (const auto& [llc, lps] : shared) cache_record(out, 3, 0, t.l3_bytes, lps);
    }
    for (uint32_t p = 0; p < t.packages; ++p) {
        processor_record(out, L::relation_die, p == 0 ? all : std::vector<LogicalProcessor>{}, 0);
        processor_record(out, L::relation_package, p == 0 ? all : std::vector<LogicalProcessor>{}, 0);
    }
    {
        const auto masks = masks_of(all);
        const size_t groups = std::max<size_t>(masks.size(), 1);
        const size_t at = append_record(out, L::relation_group, L::group_info + groups * L::group_info_size);
        bytes::put<uint16_t>(out, at + L::group_maximum_count, static_cast<uint16_t>(groups));
        bytes::put<uint16_t>(out, at + L::group_active_count, static_cast<uint16_t>(masks.size()));
        size_t g = at + L::group_info;
        for (const auto& [group, mask] : masks) {
            const auto n = static_cast<uint8_t>(__builtin_popcountll(mask));
            bytes::put<uint8_t>(out, g + L::group_info_max_processors, n);
            bytes::put<uint8_t>(out, g + L::group_info_active_processors, n);
            bytes::put<uint64_t>(out, g + L::group_info_active_mask, mask);
            g += L::group_info_size;
        }
    }
    return out;
}

}  // namespace sim

namespace cpu {

namespace {

uint32_t u32_of(const json::Json& j, const char* key, uint32_t def) {
    return static_cast<uint32_t>(std::min<uint64_t>(sim::bytes::u64_or(j, key, def), UINT32_MAX));
}

// The 12 vendor bytes and the 48 brand bytes (zero-padded).
void identity(std::string& vendor, std::string& brand, bool& extended) {
    vendor.clear();
    brand.clear();
    extended = false;
    sim::with_state([&](json::Json& s, bool&) {
        auto p = s.find("processor");
        if (p == s.end() || !p->is_object()) return;
        extended = p->value("extendedLeaves", true);
        vendor = p->value("vendor", std::string());
        if (auto h = p->find("brandHex"); h != p->end() && h->is_string()) {
            for (auto b : sim::bytes::unhex(h->get<std::string>())) brand.push_back(static_cast<char>(b));
        } else {
            brand = p->value("brand", std::string());
        }
    });
    vendor.resize(12, '\0');
    brand.resize(48, '\0');
}

uint32_t word(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

}  // namespace

CpuidRegs cpuid(uint32_t leaf) {
    std::string vendor, brand;
    bool extended = false;
    identity(vendor, brand, extended);
    CpuidRegs r;
    if (leaf == 0) {
        r.eax = 0x10;
        r.ebx = word(vendor, 0);
        r.edx = word(vendor, 4);
        r.ecx = word(vendor, 8);
    } else if (leaf == 0x80000000) {
        r.eax = extended ? 0x80000008 : 0x80000001;
    } else if (extended && leaf >= 0x80000002 && leaf <= 0x80000004) {
        const size_t at = (leaf - 0x80000002) * 16;
        r.eax = word(brand, at);
        r.ebx = word(brand, at + 4);
        r.ecx = word(brand, at + 8);
        r.edx = word(brand, at + 12);
    }
    return r;
}

Result<void, OsError> logical_processor_information(std::span<std::byte> buffer, uint32_t& returned) {
    returned = 0;
    if (auto c = sim::injected("cpu.topology")) return err(os_error(*c));
    sim::Topology t;
    sim::with_state([&](json::Json& s, bool&) {
        if (auto p = s.find("processor"); p != s.end() && p->is_object()) {
            t.packages = u32_of(*p, "packages", 1);
            if (auto c = p->find("caches"); c != p->end() && c->is_object()) {
                t.l1d_bytes = u32_of(*c, "l1d", t.l1d_bytes);
                t.l1i_bytes = u32_of(*c, "l1i", t.l1i_bytes);
                t.l2_bytes = u32_of(*c, "l2", t.l2_bytes);
                t.l3_bytes = u32_of(*c, "l3", 0);
            }
        }
        auto sets = s.find("cpuSets");
        if (sets == s.end() || !sets->is_array()) return;
        std::map<std::pair<uint32_t, uint32_t>, sim::TopologyCore> cores;  // (group, core index)
        for (const auto& c : *sets) {
            const uint32_t group = u32_of(c, "group", 0);
            auto& core = cores[{group, u32_of(c, "coreIndex", 0)}];
            core.efficiency_class = static_cast<uint8_t>(u32_of(c, "efficiencyClass", 0));
            core.last_level_cache = static_cast<uint8_t>(u32_of(c, "lastLevelCacheIndex", 0));
            core.processors.push_back({static_cast<uint16_t>(group), static_cast<uint8_t>(u32_of(c, "logicalProcessorIndex", 0))});
        }
        for (auto& [key, core] : cores) t.cores.push_back(std::move(core));
    });
    if (t.cores.empty()) return err(os_error(win_error::not_found));
    const auto records = sim::logical_processor_records(t);
    returned = static_cast<uint32_t>(records.size());
    if (records.size() > buffer.size()) return err(os_error(win_error::insufficient_buffer));
    std::memcpy(buffer.data(), records.data(), records.size());
    return {};
}

}  // namespace cpu

}  // namespace zt
