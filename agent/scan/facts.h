// The machine facts behind the set-up report, one record per topic. Field names follow the keys
// under which the report document writes them; optional fields are written as null.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_box.h"

namespace zt::scan {

// Processor.
struct CpuFacts {
    std::string brand = "Desconhecido";  // whitespace-normalised model name
    std::string vendor;                  // "AuthenticAMD", "GenuineIntel", ... may be empty
    uint32_t packages = 0;
    uint32_t cores = 0;
    uint32_t threads = 1;  // logical processors, at least 1
    uint64_t l3_bytes = 0;
    uint32_t l3_instances = 0;
    bool hybrid = false;
    uint32_t performance_cores = 0;
};

// One installed memory module.
struct MemoryModule {
    std::string device_locator;
    std::string bank_locator;
    std::optional<char> channel;  // 'A' .. 'H'
    uint64_t size_mb = 0;
    std::string memory_type = "Outro";
    uint8_t memory_type_code = 0;
    uint32_t speed_mts = 0;
    uint32_t configured_mts = 0;
    std::string manufacturer;
    std::string part_number;
    uint8_t rank = 0;
};

struct MemoryFacts {
    std::vector<MemoryModule> modules;
    std::optional<uint16_t> slots;
    uint64_t total_mb = 0;
    std::optional<uint32_t> channels;
};

// Each field is optional by itself, so one missing firmware string does not hide the others.
struct BoardFacts {
    std::optional<std::string> system_manufacturer;
    std::optional<std::string> system_product;
    std::optional<std::string> board_manufacturer;
    std::optional<std::string> board_product;
    std::optional<std::string> bios_vendor;
    std::optional<std::string> bios_version;
    std::optional<std::string> bios_date;  // "YYYY-MM-DD"
    // Signed, so a firmware date later than the day of the scan still fits, as a negative number.
    std::optional<int64_t> bios_age_days;
};

struct FirmwareFacts {
    std::optional<std::string> smbios_version;  // "3.5"
    MemoryFacts memory;
    BoardFacts board;
    std::optional<std::string> error;  // why the table could not be read
};

// Graphics.
struct PcieLink {
    std::optional<uint32_t> current_gen;
    std::optional<uint32_t> current_width;
    std::optional<uint32_t> max_gen;
    std::optional<uint32_t> max_width;
    bool via_board_switch = false;
    bool behind_board_switch = false;
};

// The flags have three states: an empty one means unknown and must not be read as off.
struct HagsState {
    std::optional<bool> supported;
    std::optional<bool> enabled;
    std::optional<bool> enabled_by_default;
    std::optional<uint32_t> registry_mode;
};

struct GpuAdapter {
    std::string description;
    uint32_t vendor_id = 0;
    uint32_t device_id = 0;
    std::string vendor_name = "Outro";
    uint64_t dedicated_vram_bytes = 0;
    // The two halves of the adapter's 64-bit LUID. Windows guarantees such a value only until the
    // next restart, so it is no lasting key.
    uint32_t luid_high = 0;
    uint32_t luid_low = 0;
    std::optional<std::string> driver_version;
    // Text in the form "2026-03-05", as the tests of R-GPU-DRIVER supply it.
    std::optional<std::string> driver_date;
    std::optional<std::string> driver_provider;
    PcieLink pcie;
    HagsState hags;
};

struct GpuFacts {
    std::vector<GpuAdapter> adapters;
    bool single_adapter = false;
    std::optional<std::string> error;
};

// Disks.
struct NvmeHealth {
    uint8_t critical_warning = 0;
    int32_t temperature_c = 0;
    uint8_t available_spare_pct = 0;
    uint8_t available_spare_threshold_pct = 0;
    // Under the NVMe standard this wear estimate may pass 100 and stops at 255, so 100 minus this
    // value can be negative.
    uint8_t percentage_used = 0;
    double data_written_tb = 0;
    uint64_t power_on_hours = 0;
    uint64_t power_cycles = 0;
    uint64_t unsafe_shutdowns = 0;
    uint64_t media_errors = 0;
};

// A tagged record: kind tells which other member means anything. Under the other kinds nvme keeps
// its zeros unless something fills it, and those must not be taken for readings such as 0 °C.
struct DiskHealth {
    enum class Kind : uint8_t { Nvme, RequiresAdmin, NotNvme, Unavailable };
    Kind kind = Kind::NotNvme;
    NvmeHealth nvme;     // kind Nvme
    std::string reason;  // kind Unavailable
};
std::string_view disk_health_kind_name(DiskHealth::Kind k);  // "nvme", "requiresAdmin", ...

struct DiskFacts {
    uint32_t index = 0;
    std::string model;
    std::string vendor;
    std::string firmware;
    std::string bus = "Outro";
    uint64_t size_bytes = 0;
    bool removable = false;
    DiskHealth smart;
    std::optional<uint16_t> cim_health;
    std::optional<uint16_t> cim_media_type;
};

// Windows.
struct OsFacts {
    std::string product = "Windows 10";
    std::optional<std::string> edition;
    std::optional<std::string> display_version;
    // Windows 11 also reports 10 as its major version, so the build tells the two apart: 22000 and
    // up is Windows 11.
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    std::optional<uint32_t> ubr;
    std::string rules_profile = "23H2";
    bool untested = false;
    bool supported = false;
};

enum class PowerPlanKind : uint8_t { Balanced, HighPerformance, PowerSaver, Ultimate, Custom };
std::string_view power_plan_kind_name(PowerPlanKind k);  // "balanced", "highPerformance", ...

struct WindowsFacts {
    std::optional<std::string> power_plan_guid;
    std::optional<std::string> power_plan_name;
    std::optional<PowerPlanKind> power_plan_kind;
    std::optional<uint32_t> pcie_aspm_ac;
    std::optional<std::string> power_plan_personality;
    std::optional<uint32_t> cpu_min_cores_ac;
    std::optional<uint32_t> cpu_min_cores_ac_default;
    // Not optional, so there is no unknown state: it reads as on until something clears it.
    bool game_mode_enabled = true;
    // Empty and 0 are different answers: no value at all, as against a value that is 0.
    std::optional<uint32_t> game_dvr_app_capture;
    std::optional<uint32_t> game_dvr_enabled;
    std::optional<uint32_t> game_dvr_policy_allow;
    std::optional<bool> hvci_enabled;
    std::optional<uint32_t> vbs_status;
    std::vector<uint32_t> vbs_services_running;
    std::optional<json::JsonBox> memory_management;  // as the Memory Management values render
};

// Displays.
struct DisplayFacts {
    std::string name;
    // Stays 0, as does height, when the path has no usable target mode; the report then shows 0×0.
    uint32_t width = 0;
    uint32_t height = 0;
    // Rounded to hundredths by display_config_probe; 0 stands for a rate that could not be worked
    // out.
    double refresh_hz = 0;
    // display_config_probe sets this and the next two from one colour query, so there they are all
    // present or all empty.
    std::optional<bool> hdr_supported;
    std::optional<bool> hdr_enabled;
    std::optional<uint32_t> bits_per_channel;
};

struct SetupFacts {
    CpuFacts cpu;
    GpuFacts gpu;
    FirmwareFacts firmware;
    std::vector<DiskFacts> disks;
    OsFacts os;
    WindowsFacts windows;
    // display_config_probe gives an empty list both when no path is active and when it fails; only
    // its note tells the two apart.
    std::vector<DisplayFacts> displays;
    std::optional<std::string> catalog_version;
};

}  // namespace zt::scan
