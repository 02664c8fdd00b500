// What the OBS link says and hears over the WebSocket (obs-websocket protocol version 5): the
// messages it parses, the two it writes, the authentication string, and the reply fields it reads.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "common/secret.h"

namespace zt::obs {

// The event categories the link subscribes to: Scenes (4) and Outputs (64).
inline constexpr uint32_t kEventSubscriptions = 68;

struct ObsHello {
    struct Auth {
        std::string challenge;
        std::string salt;
    };
    std::optional<Auth> authentication;  // only when both are texts
    std::string ws_version;              // "obsWebSocketVersion", empty when missing
    uint64_t rpc_version = 0;            // 0 when missing or not an unsigned integer
};

struct ObsMessage {
    enum class Kind : uint8_t { Hello, Identified, Event, RequestResponse, Other };
    Kind kind = Kind::Other;
    ObsHello hello;
    // Event
    std::string event_type;
    json::Json event_data;  // null when missing
    // RequestResponse
    std::string request_type;
    std::string request_id;
    bool result = false;
    uint64_t code = 0;
    std::optional<std::string> comment;
    json::Json response_data;  // null when missing
};

// "JSON inválido do OBS: {}" or "mensagem sem op" on failure.
Result<ObsMessage> obs_parse_message(std::string_view text);

// secret = Base64(SHA-256(password + salt)); authentication = Base64(SHA-256(secret + challenge)).
// The intermediate copies are wiped.
std::string obs_auth_string(const secret::Text& password, std::string_view salt, std::string_view challenge);

// {"d":{"authentication":…,"eventSubscriptions":68,"rpcVersion":1},"op":1}, without the member
// when there is no authentication.
std::string obs_identify_json(const std::optional<std::string>& authentication);
// {"d":{"requestId":…,"requestType":…},"op":6}
std::string obs_request_json(std::string_view type, std::string_view id);

struct ObsStats {
    double active_fps = 0;
    double avg_render_ms = 0;
    uint64_t render_skipped = 0;
    uint64_t render_total = 0;
    uint64_t encode_skipped = 0;
    uint64_t encode_total = 0;
    double cpu_usage = 0;  // read, kept nowhere
};

struct ObsStreamStatus {
    bool active = false;
    bool reconnecting = false;
    double congestion = 0;
    uint64_t skipped = 0;
    uint64_t total = 0;
    uint64_t duration = 0;  // read, kept nowhere
};

ObsStats obs_stats_parse(const json::Json& data);
ObsStreamStatus obs_stream_status_parse(const json::Json& data);

// Reply fields: any number as a float (else 0); an unsigned integer as is, a negative or
// fractional number saturated into 0..2^64-1 (not a number: 0); a bool or false.
double obs_float_field(const json::Json& obj, std::string_view key);
uint64_t obs_counter_field(const json::Json& obj, std::string_view key);
bool obs_bool_field(const json::Json& obj, std::string_view key);

}  // namespace zt::obs
