// The records of a profiles document ("pravik.profiles/2"), as read from TOML or JSON.
// Enumerations hold the index of their spelling in declared order; other code compares by it.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zt::profiles {

// Compile-time text only; ProfilesFile::schema keeps the document's own string, so the two can
// differ until something compares them.
inline constexpr std::string_view kSchema = "pravik.profiles/2";

// The numeric values double as array indexes, so adding or moving an enumerator here means making
// the same change in its name array below.
enum class AntiCheatPolicy : uint8_t { SkipForeground = 0, Limited = 1 };
enum class ProcessWatcherKind : uint8_t { Poll = 0, Wmi = 1 };
enum class TempTarget : uint8_t { UserTemp = 0, CrashDumps = 1 };
enum class RuleCategory : uint8_t { Foreground = 0, Companion = 1, Background = 2 };
enum class RulePriority : uint8_t { Idle = 0, BelowNormal = 1, Normal = 2, AboveNormal = 3, High = 4 };
// memory_priority_value adds one to these values, so VeryLow (0) gives 1 and Normal (4) gives 5.
// Reordering them would change the numbers as well as the names.
enum class RuleMemoryPriority : uint8_t { VeryLow = 0, Low = 1, Medium = 2, BelowNormal = 3, Normal = 4 };
enum class TrimMode : uint8_t { Leak = 0, Pressure = 1, LeakOrPressure = 2 };
enum class CpuSetAuto : uint8_t { Background = 0, Foreground = 1 };

// Spellings in declared order (index = enumeration value).
inline constexpr std::array<std::string_view, 2> kAntiCheatPolicyNames{"skip-foreground", "limited"};
inline constexpr std::array<std::string_view, 2> kProcessWatcherNames{"poll", "wmi"};
inline constexpr std::array<std::string_view, 2> kTempTargetNames{"user-temp", "crash-dumps"};
inline constexpr std::array<std::string_view, 3> kRuleCategoryNames{"foreground", "companion", "background"};
inline constexpr std::array<std::string_view, 5> kRulePriorityNames{"idle", "below-normal", "normal", "above-normal",
                                                                    "high"};
inline constexpr std::array<std::string_view, 5> kRuleMemoryPriorityNames{"very-low", "low", "medium", "below-normal",
                                                                          "normal"};
inline constexpr std::array<std::string_view, 3> kTrimModeNames{"leak", "pressure", "leak-or-pressure"};
inline constexpr std::array<std::string_view, 2> kCpuSetAutoNames{"background", "foreground"};

// The index is not range-checked, so v must be a declared enumerator; a value cast from an
// unchecked integer could read past the array. The returned view points at a string literal and
// stays valid for the whole run.
inline std::string_view name_of(AntiCheatPolicy v) { return kAntiCheatPolicyNames[static_cast<size_t>(v)]; }
inline std::string_view name_of(ProcessWatcherKind v) { return kProcessWatcherNames[static_cast<size_t>(v)]; }
inline std::string_view name_of(TempTarget v) { return kTempTargetNames[static_cast<size_t>(v)]; }
inline std::string_view name_of(RuleCategory v) { return kRuleCategoryNames[static_cast<size_t>(v)]; }
inline std::string_view name_of(RulePriority v) { return kRulePriorityNames[static_cast<size_t>(v)]; }
inline std::string_view name_of(RuleMemoryPriority v) { return kRuleMemoryPriorityNames[static_cast<size_t>(v)]; }
inline std::string_view name_of(TrimMode v) { return kTrimModeNames[static_cast<size_t>(v)]; }
inline std::string_view name_of(CpuSetAuto v) { return kCpuSetAutoNames[static_cast<size_t>(v)]; }

// Display title and Windows priority class of a rule priority.
inline constexpr std::array<std::string_view, 5> kRulePriorityTitles{"Ociosa", "Abaixo do normal", "Normal",
                                                                     "Acima do normal", "Alta"};
// Indexed by RulePriority, because the class values do not rise with priority: Normal is 0x20
// while Idle is 0x40. Compare the enumerators, not these numbers, to rank two priorities.
inline constexpr std::array<uint32_t, 5> kRulePriorityClasses{0x40, 0x4000, 0x20, 0x8000, 0x80};
// Windows memory priority (MEMORY_PRIORITY_*) of a rule memory priority.
inline constexpr uint32_t memory_priority_value(RuleMemoryPriority p) { return static_cast<uint32_t>(p) + 1; }

// Engine-wide settings ([defaults]); ranges are checked after reading.
struct Defaults {
    // The unit is in the suffix: this interval is in seconds, while poll_interval_ms is in
    // milliseconds.
    uint64_t reapply_interval_s = 30;
    AntiCheatPolicy anti_cheat_policy = AntiCheatPolicy::SkipForeground;
    ProcessWatcherKind process_watcher = ProcessWatcherKind::Poll;
    uint64_t poll_interval_ms = 1000;
    // The type admits values above 100, so a percentage is only certain after the range check.
    uint32_t memory_pressure_avail_pct = 10;
    uint64_t memory_pressure_sustain_s = 60;

    bool operator==(const Defaults&) const = default;
};

// A named set of logical processors (group * 64 + index), in one of five forms.
struct CpuSetDef {
    struct List {
        // Processor 3 of group 1 is written 1 * 64 + 3 = 67. Equality follows order and repeats,
        // so {0, 1} and {1, 0} differ although they name the same processors.
        std::vector<uint32_t> threads;  // as written, repeats kept
        bool operator==(const List&) const = default;
    };
    struct AllExcept {
        // Refers to another set by name, so copying or moving the records cannot leave it
        // dangling.
        std::string set;
        bool operator==(const AllExcept&) const = default;
    };
    struct LastCores {
        uint32_t n = 0;
        bool operator==(const LastCores&) const = default;
    };
    struct FirstCores {
        uint32_t n = 0;
        bool operator==(const FirstCores&) const = default;
    };
    struct Auto {
        CpuSetAuto which = CpuSetAuto::Background;
        bool operator==(const Auto&) const = default;
    };

    // A default-constructed definition holds an empty List, because that is the first alternative;
    // reordering the types changes this default. LastCores and FirstCores have the same layout,
    // but as separate alternatives they never compare equal, even with the same n.
    std::variant<List, AllExcept, LastCores, FirstCores, Auto> form;

    bool operator==(const CpuSetDef&) const = default;
};

struct Match {
    std::vector<std::string> image;
    std::vector<std::string> path_contains;
    std::vector<std::string> cmdline_contains;
    bool include_children = false;

    // Strings compare byte by byte, so two matches differing only in letter case are unequal.
    bool operator==(const Match&) const = default;
};

struct Rule {
    std::string id;
    RuleCategory category = RuleCategory::Foreground;
    Match match;
    // An empty optional means the rule says nothing about that setting, which differs from any set
    // value: eco_qos can be unset, false or true, and unset does not equal false.
    std::optional<RulePriority> priority;
    std::optional<bool> eco_qos;
    std::optional<std::string> cpu_set;
    std::optional<RuleMemoryPriority> memory_priority;
    std::optional<TrimMode> trim_working_set;

    bool operator==(const Rule&) const = default;
};

struct TempCleanup {
    // Off by default, so a section that is present but leaves this alone stays disabled.
    bool enabled = false;
    uint32_t older_than_days = 2;
    std::vector<TempTarget> targets;
    std::vector<std::string> extra_dirs;
    uint32_t max_files = 20000;

    bool operator==(const TempCleanup&) const = default;
};

struct Profile {
    std::string id;
    std::string name;
    std::string description;
    // Holds references as text, next to this profile's own rules; equality compares the lists as
    // written, including their order.
    std::vector<std::string> extends;
    std::optional<std::string> power_plan;
    bool game_mode = false;
    bool baixa_latencia = false;
    std::vector<std::string> stop_services;
    // Absent and present-but-disabled are distinct states, so test for a value before reading
    // enabled.
    std::optional<TempCleanup> temp_cleanup;
    std::vector<Rule> rules;

    bool operator==(const Profile&) const = default;
};

struct ProfilesFile {
    std::string schema;
    // Each name occurs once and iteration is sorted, so the order of sets in the document is lost.
    // Two files differing only in that order compare equal, whereas swapping two different
    // profiles makes them unequal.
    std::map<std::string, CpuSetDef> cpu_sets;  // by name, byte order
    Defaults defaults;
    std::vector<Profile> profiles;  // document order

    bool operator==(const ProfilesFile&) const = default;
};

}  // namespace zt::profiles
