// The OBS link's thread ("pravik-obs"): started once by the desktop start-up, it keeps one
// connection to OBS Studio's obs-websocket server (protocol 5) on 127.0.0.1, polls its statistics
// every 2 s, follows its stream and scene events, and publishes what it learns in the ObsLink.
// It ends when the link is told to stop.
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "agent/obs/obs_link.h"
#include "agent/obs/obs_proto.h"

namespace zt::obs {

inline constexpr std::string_view kObsThreadName = "pravik-obs";
inline constexpr std::string_view kObsSubprotocol = "obswebsocket.json";

// Waits of the loop after each outcome, the poll period and the connection's limits.
inline constexpr std::chrono::seconds kObsIdleWait{600};
inline constexpr std::chrono::seconds kObsRetryWait{5};
inline constexpr std::chrono::seconds kObsPollPeriod{2};
inline constexpr std::chrono::seconds kObsIdentifyLimit{5};
inline constexpr std::chrono::seconds kObsSilenceLimit{10};
inline constexpr std::chrono::milliseconds kObsConnectLimit{3000};
inline constexpr std::chrono::milliseconds kObsHandshakeReceive{5000};
inline constexpr std::chrono::milliseconds kObsSendLimit{2000};
inline constexpr std::chrono::milliseconds kObsPollReceive{200};

// The body of the thread: runs obs_run until stop.
void obs_thread_main(std::shared_ptr<ObsLink> link, ObsSettingsReader settings, ObsElevationCheck elevated);

// The link's loop; returns only after it has seen stop (the status is then notConfigured,
// "encerrado").
void obs_run(ObsLink& link, const ObsSettingsReader& settings, const ObsElevationCheck& elevated);

// Stores one complete poll cycle: the figures for the live monitor (stamped now) and the
// figures of the status.
void obs_figures_store(ObsLink& link, const ObsStats& stats, const ObsStreamStatus& stream,
                       std::optional<bool> elevated);

}  // namespace zt::obs
