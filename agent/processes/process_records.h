// One record per running process, as the process scanner keeps them, and the image groups.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zt::processes {

enum class ImageGroup : uint8_t { Browser = 0, Webview = 1, Obs = 2, Dwm = 3, Other = 4 };

// Classifies a bare executable file name, ignoring ASCII case. A path never matches.
ImageGroup image_group(std::string_view exe_name);

// The fields of one entry of the system's process information that the scanner reads.
struct ProcessInfo {
    uint32_t pid = 0;
    uint32_t parent_pid = 0;
    uint32_t threads = 0;
    uint32_t handles = 0;
    int64_t create_time = 0;  // FILETIME
    int64_t user_time = 0;    // 100 ns
    int64_t kernel_time = 0;  // 100 ns
    uint64_t working_set = 0;
    uint64_t private_bytes = 0;
    uint32_t session_id = 0;  // the Windows session the process runs in
    // The image name's UTF-16LE bytes inside the returned data (empty: no name).
    std::span<const std::byte> name_utf16;
};

struct ProcessRecord {
    std::shared_ptr<const std::string> name;  // shared, never changed
    int64_t create_time = 0;                  // FILETIME
    int64_t cpu_time = 0;                     // user + kernel, 100 ns, saturating
    uint64_t private_bytes = 0;
    uint64_t working_set = 0;
    uint64_t reserved_counter = 0;
    uint64_t generation = 0;  // number of the last scan that saw the process
    uint32_t pid = 0;
    uint32_t parent_pid = 0;
    float cpu_share = 0;  // percent of the whole machine since the previous scan
    uint32_t handles = 0;
    uint32_t threads = 0;
    uint64_t reserved_value = 0;
    uint8_t state = 5;
    ImageGroup group = ImageGroup::Other;
    // Written by the live monitor: the busiest GPU engine's use and kind, the 3D and high-priority
    // 3D use on the watched adapter (percent), the dedicated graphics memory (bytes).
    float gpu_pct = 0;
    float gpu_3d = 0;
    float gpu_prio3d = 0;
    uint8_t gpu_engine = 5;
    uint64_t vram_dedicated = 0;

    const std::string& image() const { return *name; }
};

// Converts UTF-16LE bytes (an odd last byte is ignored), unpaired surrogates as U+FFFD.
std::string utf16le_to_utf8(std::span<const std::byte> bytes);

// The record of a process seen for the first time (or again under a reused pid).
ProcessRecord new_process_record(uint32_t pid, const ProcessInfo& info, int64_t cpu_time, uint64_t scan_number);

}  // namespace zt::processes
