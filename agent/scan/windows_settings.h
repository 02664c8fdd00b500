// The scan's view of Windows itself: the build and whether the rules were written for it, the
// active power plan and what it does to core parking and PCI Express power saving, Game Mode and
// background capture, memory integrity and VBS, and the Memory Management values that tweak
// packs change. The probe fills the "os" and "windows" facts; the section builder turns them into
// the "windows" section with the findings R-PWR-THIRDPARTY and R-SEC-TWEAKPACK.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/optimizer/plan/tweakpack.h"
#include "agent/scan/report.h"
#include "agent/scan/text_forms.h"
#include "common/result.h"
#include "platform/system_info.h"

namespace zt::scan {

// The version facts of the kernel's version and the CurrentVersion registry values.
OsFacts os_facts_from(const sysinfo::OsVersion& v, std::optional<std::string> edition,
                      std::optional<std::string> display_version, std::optional<uint32_t> ubr);

// The kind of a scheme by its GUID: the four schemes Windows installs, else custom.
PowerPlanKind power_plan_kind(const Guid& scheme);
// "high", "saver" or "balanced" for a scheme personality holding one of those schemes' GUIDs.
std::optional<std::string> power_personality_name(const Guid& personality);

struct WindowsRead {
    OsFacts os;
    WindowsFacts windows;  // VBS still empty: the CIM worker fills it
    Result<opt::MmSnapshot> memory_management = opt::MmSnapshot{};  // or why it was not read
    bool workstation = true;                                                    // a client edition
};

// Reads every value afresh; never fails (what cannot be read stays absent). A Memory Management
// read that fails adds the note "D-32: <error>".
WindowsRead windows_facts_read(std::vector<std::string>& notes);

// One difference from the Windows default that a tweak pack leaves, with its level (1 info,
// 2 warning, 3 critical).
struct TweakEffect {
    std::string text;
    int level = 1;
};
// In order: the CPU mitigations the override pair switches off, LargeSystemCache = 1 on a client
// edition, DisablePagingExecutive = 1, ClearPageFileAtShutdown = 1.
std::vector<TweakEffect> tweak_pack_effects(const opt::MmSnapshot& values, bool workstation,
                                            std::string_view cpu_vendor);

// Parking is forced off: 100% minimum cores on mains power on a processor that is not hybrid,
// where the scheme's own default is absent or below 100.
bool parking_forced(const WindowsFacts& w, const CpuFacts& cpu);

// The "windows" section; appends R-PWR-THIRDPARTY and R-SEC-TWEAKPACK to findings as they arise.
// The silence list is read (at the wall clock's now) only when the tweak pack has effects.
ReportSection windows_section(const OsFacts& os, const WindowsFacts& w, const CpuFacts& cpu,
                              const Result<opt::MmSnapshot>& memory_management, bool workstation,
                              std::vector<Finding>& findings);

}  // namespace zt::scan
