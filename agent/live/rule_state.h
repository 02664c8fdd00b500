// What every alert rule of the live monitor keeps: its id, its state as the alert list reads it,
// and the timer of how long its condition has held.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace zt::live {

// The rules' ids: an alert's rule_id is one of these constants (or a growth kind's, kLeakKinds).
inline constexpr std::string_view kCommit = "R-MEM-COMMIT";
inline constexpr std::string_view kPressure = "R-MEM-REAL-PRESSURE";
inline constexpr std::string_view kPaging = "R-MEM-PAGING";
inline constexpr std::string_view kGpuSat = "R-GPU-3D-SAT";
inline constexpr std::string_view kDwm = "R-DWM-HP3D";
inline constexpr std::string_view kVramSat = "R-VRAM-SAT";
inline constexpr std::string_view kVramGame = "R-VRAM-SAT-GAME";
inline constexpr std::string_view kObsRender = "R-OBS-RENDER-LAG";
inline constexpr std::string_view kObsEncode = "R-OBS-ENCODE-LAG";
inline constexpr std::string_view kObsNet = "R-OBS-NET-DROP";
inline constexpr std::string_view kObsElev = "R-OBS-NOT-ELEVATED";

// A rule's state after a tick. level: 0 quiet, 1 info, 2 warning, 3 critical (the alert's
// severity is one more).
struct RuleState {
    double value = 0;
    double held = 0;
    uint32_t ctx = 0;
    uint8_t level = 0;
};

// How long a condition has held without a break (awake seconds).
struct HoldTimer {
    std::optional<double> since;
    double held = 0;
    void update(bool condition, double now);
    void clear() {
        since.reset();
        held = 0;
    }
};

}  // namespace zt::live
