// What the OBS link publishes: its status as the page is shown it, and the raw frame counters of
// its last complete poll for the live monitor's OBS rules. Until the link runs the status stays at
// its start: not configured, no port, versions or message, every figure 0, elevation undetermined.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_fwd.h"
#include "platform/clock.h"

namespace zt::obs {

enum class ObsState : uint8_t { NotConfigured, Waiting, Connecting, Connected, AuthFailed, Error };

// "notConfigured", "waiting", "connecting", "connected", "authFailed", "error".
std::string_view obs_state_name(ObsState s);

struct ObsStatus {
    ObsState state = ObsState::NotConfigured;
    std::optional<std::string> message;
    std::optional<uint16_t> port;
    std::optional<std::string> ws_version;
    std::optional<std::string> obs_version;
    bool streaming = false;
    bool reconnecting = false;
    double active_fps = 0;
    double avg_render_ms = 0;
    uint64_t render_skipped = 0;
    uint64_t render_total = 0;
    uint64_t encode_skipped = 0;
    uint64_t encode_total = 0;
    uint64_t net_skipped = 0;
    uint64_t net_total = 0;
    double congestion = 0;
    std::optional<bool> elevated;  // undetermined until measured
};

// The counters of the last complete poll cycle, as OBS reports them (cumulative; the live rules
// compute their ratios). The monitor uses them only while received_at is at most 6 s old.
struct ObsFigures {
    std::optional<clk::MonoTime> received_at;  // none: no cycle completed on this connection
    uint64_t render_skipped = 0;
    uint64_t render_total = 0;
    uint64_t encode_skipped = 0;
    uint64_t encode_total = 0;
    uint64_t net_skipped = 0;
    uint64_t net_total = 0;
    double congestion = 0;
    std::optional<bool> elevated;
    bool reconnecting = false;
    bool streaming = false;
};

// The figures count as fresh this long after their cycle completed.
inline constexpr std::chrono::seconds kObsFiguresFresh{6};

// The status object ("state" ... "elevated"), as the obs_status answer carries it in "view".
json::Json obs_status_view_json(const ObsStatus& s);

// The answer of obs_status, obs_save and obs_forget: {"configured": a credential exists, "view": ...}.
json::Json obs_status_json(bool configured, const ObsStatus& s);

}  // namespace zt::obs
