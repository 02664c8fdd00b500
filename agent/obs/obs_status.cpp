/*
 * Turns the link's status into the JSON shown to the page. The outer answer wraps the status
 * object and adds whether a credential exists, which the status itself does not know. These
 * functions take no lock, so a caller passes a status that nobody is changing meanwhile.
 */
#include "agent/obs/obs_status.h"

#include "common/json.h"

namespace zt::obs {

namespace {

// An empty optional becomes an explicit null, so its key is present in the object either way.
template <class T>
json::Json opt(const std::optional<T>& v) {
    return v ? json::Json(*v) : json::Json(nullptr);
}

}  // namespace

std::string_view obs_state_name(ObsState s) {
    switch (s) {
        case ObsState::NotConfigured: return "notConfigured";
        case ObsState::Waiting: return "waiting";
        case ObsState::Connecting: return "connecting";
        case ObsState::Connected: return "connected";
        case ObsState::AuthFailed: return "authFailed";
        case ObsState::Error: return "error";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "notConfigured";
}

json::Json obs_status_view_json(const ObsStatus& s) {
    json::Json j = json::Json::object();
    j["state"] = std::string(obs_state_name(s.state));
    j["message"] = opt(s.message);
    j["port"] = opt(s.port);
    j["wsVersion"] = opt(s.ws_version);
    j["obsVersion"] = opt(s.obs_version);
    j["streaming"] = s.streaming;
    j["reconnecting"] = s.reconnecting;
    j["activeFps"] = json::number_or_null(s.active_fps);
    j["avgRenderMs"] = json::number_or_null(s.avg_render_ms);
    j["renderSkipped"] = s.render_skipped;
    j["renderTotal"] = s.render_total;
    j["encodeSkipped"] = s.encode_skipped;
    j["encodeTotal"] = s.encode_total;
    j["netSkipped"] = s.net_skipped;
    j["netTotal"] = s.net_total;
    j["congestion"] = json::number_or_null(s.congestion);
    j["elevated"] = opt(s.elevated);
    return j;
}

json::Json obs_status_json(bool configured, const ObsStatus& s) {
    json::Json j = json::Json::object();
    // Can be true while the state still says notConfigured, for instance before the link has read
    // the credential.
    j["configured"] = configured;
    j["view"] = obs_status_view_json(s);
    return j;
}

}  // namespace zt::obs
