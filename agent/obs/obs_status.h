// The OBS link's status as the page is shown it. Until the link runs it stays at its start: not
// configured, no port, versions or message, every figure 0, elevation undetermined.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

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

// The status object ("state" ... "elevated"), as the obs_status answer carries it in "view".
json::Json obs_status_view_json(const ObsStatus& s);

}  // namespace zt::obs
