#include "agent/processes/process_records.h"

#include <array>

#include "common/text.h"

namespace zt::processes {

namespace {

struct GroupName {
    std::string_view name;
    ImageGroup group;
};

constexpr std::array<GroupName, 11> kGroups{{
    {"chrome.exe", ImageGroup::Browser},
    {"msedge.exe", ImageGroup::Browser},
    {"firefox.exe", ImageGroup::Browser},
    {"opera.exe", ImageGroup::Browser},
    {"brave.exe", ImageGroup::Browser},
    {"vivaldi.exe", ImageGroup::Browser},
    {"opera_gx.exe", ImageGroup::Browser},
    {"msedgewebview2.exe", ImageGroup::Webview},
    {"obs64.exe", ImageGroup::Obs},
    {"obs32.exe", ImageGroup::Obs},
    {"dwm.exe", ImageGroup::Dwm},
}};

}  // namespace

ImageGroup image_group(std::string_view exe_name) {
    // The longest listed name has 18 bytes; anything longer is other.
    char lower[24];
    if (exe_name.empty() || exe_name.size() > sizeof lower) return ImageGroup::Other;
    for (size_t i = 0; i < exe_name.size(); ++i) lower[i] = text::ascii_lower(exe_name[i]);
    const std::string_view folded(lower, exe_name.size());
    for (const auto& g : kGroups)
        if (g.name == folded) return g.group;
    return ImageGroup::Other;
}

std::string utf16le_to_utf8(std::span<const std::byte> bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        const auto lo = static_cast<uint8_t>(bytes[2 * i]);
        const auto hi = static_cast<uint8_t>(bytes[2 * i + 1]);
        units[i] = static_cast<char16_t>(lo | (hi << 8));
    }
    return text::utf16_to_utf8(units);
}

ProcessRecord new_process_record(uint32_t pid, const ProcessInfo& info, int64_t cpu_time, uint64_t scan_number) {
    std::string name;
    if (info.name_utf16.size() >= 2)
        name = utf16le_to_utf8(info.name_utf16);
    else
        name = pid == 4 ? "System" : "?";
    ProcessRecord r;
    r.group = image_group(name);
    r.name = std::make_shared<const std::string>(std::move(name));
    r.create_time = info.create_time;
    r.cpu_time = cpu_time;
    r.private_bytes = info.private_bytes;
    r.working_set = info.working_set;
    r.generation = scan_number;
    r.pid = pid;
    r.parent_pid = info.parent_pid;
    r.handles = info.handles;
    r.threads = info.threads;
    return r;
}

}  // namespace zt::processes
