// The hardware catalogue: reference facts the scan cannot read from the machine (official memory
// speeds and graphics lanes of processors, rated profiles of memory kits, native PCI Express links
// of graphics chips). One built-in JSON document, read afresh by every scan.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.h"

namespace zt::scan {

struct CpuEntry {
    std::unordered_map<std::string, uint32_t> official_mts;  // rank key ("2x1R") -> MT/s
    std::optional<uint32_t> max_gpu_lanes;
    std::optional<bool> igpu;
    std::optional<uint32_t> max_gpu_gen;
};

struct KitProfile {
    std::string name;  // "XMP #1", "EXPO #1"
    uint32_t mts = 0;
    std::optional<std::string> timings;
    std::optional<float> vdd;
};

struct KitEntry {
    std::vector<KitProfile> profiles;
};

struct GpuEntry {
    std::string name;
    std::optional<uint32_t> native_lanes;
    std::optional<uint32_t> native_gen;
    bool board_switch = false;
};

// Maps keep no order; nothing may depend on the order their entries are visited in.
struct HwCatalog {
    std::string catalog_version;
    std::unordered_map<std::string, CpuEntry> cpu_db;  // name found inside a processor's name
    std::unordered_map<std::string, KitEntry> kit_db;  // module part number
    std::unordered_map<std::string, GpuEntry> gpu_db;  // "1002:73FF"
};

// Reads the built-in document; "hw_db.json inválido: ..." when it cannot be read.
Result<HwCatalog> hw_catalog_load();
// Reads a catalogue document (the built-in one, or a test's).
Result<HwCatalog> hw_catalog_parse(std::string_view text);

struct CpuMatch {
    const std::string* name;  // as the catalogue writes it
    const CpuEntry* entry;
};

// The entry whose name the processor's name contains (ASCII case ignored), the longest such name.
std::optional<CpuMatch> catalog_find_cpu(const HwCatalog& c, std::string_view processor_name);
// The kit of a part number (trimmed): exact key first, then one equal ignoring ASCII case.
const KitEntry* catalog_find_kit(const HwCatalog& c, std::string_view part_number);
// The chip of a PCI vendor and device id ("VVVV:DDDD", upper-case hexadecimal, exact).
const GpuEntry* catalog_find_gpu(const HwCatalog& c, uint32_t vendor_id, uint32_t device_id);
// The official speed for a rank key (exact, case-sensitive).
std::optional<uint32_t> catalog_official_mts(const CpuEntry& e, std::string_view rank_key);

}  // namespace zt::scan
