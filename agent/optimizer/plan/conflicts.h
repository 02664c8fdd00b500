// Conflict detection for the view: another vendor's process tuner running beside the engine,
// and a power scheme switched by someone else while a profile is active. The program only
// warns; it never stops or changes the other program.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/profiles/inherit.h"

namespace zt::opt {

// A tuner found running.
struct ConflictProcess {
    std::string image;
    std::string vendor;
    std::optional<std::string> path;
    bool is_signed = false;
};

// A power-plan change seen from outside.
struct PlanChange {
    std::string guid;
    uint64_t at_unix = 0;
};

// What the two searches found, as the view carries it.
struct DetectedConflict {
    std::string severity;  // "info" or "warning"
    std::vector<ConflictProcess> processes;
    std::optional<PlanChange> plan_change;
    std::string detail;
};

// The latest switch of the active power scheme, as the power-setting notification reports it.
struct PowerSchemeChange {
    std::array<uint8_t, 16> scheme{};  // GUID in the Windows memory layout
    int64_t at_ms = 0;                 // milliseconds since 1970-01-01 UTC
    bool own = false;                  // within 5000 ms of this program's own last scheme write
};

// Process-wide record of the latest scheme switch, behind its own lock: written by the power
// notification handler (any thread), read by the conflict detection. Empty until the first switch.
void last_power_change_set(const PowerSchemeChange& change);
std::optional<PowerSchemeChange> last_power_change();
void last_power_change_clear();

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case, from the Windows memory layout.
std::string guid_text(const std::array<uint8_t, 16>& g);

inline constexpr std::string_view kTunerVendor = "Bitsum (ParkControl / Process Lasso)";
inline constexpr std::array<std::string_view, 4> kTunerImages = {
    "parkcontrol.exe", "processlasso.exe", "processgovernor.exe", "bitsumsessionagent.exe"};
inline constexpr std::string_view kTunerPathMarker = "\\bitsum\\";
inline constexpr std::string_view kTunerSigner = "Bitsum LLC";

// The tuner search's results are reused for this long (whole seconds on the monotonic clock).
inline constexpr int64_t kTunerCacheSeconds = 10;

// The running tuners, sorted by image, one per image: through the process-wide cache, or a new
// scan of the process table with path and signature checks when the cache is empty or 10 s old.
std::vector<ConflictProcess> tuner_processes();
// Empties the tuner cache (tests).
void tuner_cache_clear();
// Scans done by tuner_processes since the program started.
uint64_t tuner_scans();

// Both searches for the given active profile (its power plan) and activation time; none when
// nothing conflicts. Cannot fail.
std::optional<DetectedConflict> detect_conflict(const profiles::ResolvedProfile* active, int64_t activation_time_ms);

}  // namespace zt::opt
