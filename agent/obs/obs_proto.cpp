/*
 * Turns the texts received from obs-websocket into typed messages and writes the texts the link
 * sends. A received text goes through obs_parse_message, which picks the fields by op and moves
 * the event or response data out of the document; that data is then read by the stats, stream
 * status and field functions. Only broken JSON or an unusable op is an error: other members that
 * are missing or of the wrong type become empty, 0, false or null. In the other direction, the
 * Hello's salt and challenge go through obs_auth_string into obs_identify_json. Nothing is kept
 * between calls.
 */
#include "agent/obs/obs_proto.h"

#include <cmath>

#include "common/base64.h"
#include "common/sha256.h"

namespace zt::obs {

namespace {

using json::Json;

// Null for a missing key and also when obj is no object, so lookups can follow one another without
// checking the parent first. The pointer leads into obj and is good only as long as obj stays
// unchanged.
const Json* member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::string text_or_empty(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Stricter than obs_counter_field: 1.0 and -1 both give 0 here, because a version or code has to
// be written as an unsigned integer.
uint64_t unsigned_or_zero(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    return v && v->is_number_unsigned() ? v->get<uint64_t>() : 0;
}

// Moves the member out (the message owns its document).
Json take_or_null(Json& obj, std::string_view key) {
    // The key stays in obj with a moved-from value, so each member can be taken only once.
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? Json(nullptr) : std::move(*it);
}

// Base64 of the SHA-256 of the secret's bytes; the digest is wiped.
secret::Text hashed_base64(const secret::Text& input) {
    // The raw 32 bytes of the digest are encoded, not their hex form, which gives 44 characters.
    sha256::Digest d = sha256::of(input.view());
    std::string b64 = base64::encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
    secret::wipe_bytes(d.data(), d.size());
    return secret::Text::take(b64);
}

}  // namespace

Result<ObsMessage> obs_parse_message(std::string_view text) {
    auto doc = json::parse_document_keeping_duplicates(text);
    if (!doc) return err("JSON inválido do OBS: " + doc.error());
    Json& root = doc->root;
    const Json* op = member(root, "op");
    // Also catches a document that is no object, such as [1], since member() then gives null. -1,
    // 1.5 and "0" are refused as well.
    if (!op || !op->is_number_unsigned()) return err(std::string("mensagem sem op"));
    const uint64_t opcode = op->get<uint64_t>();
    // Without a d this is null, and each lookup below then gives its default: {"op":7} is a reply
    // with result false and null data.
    Json d = take_or_null(root, "d");
    ObsMessage m;
    switch (opcode) {
        case 0: {
            m.kind = ObsMessage::Kind::Hello;
            // Set only when both texts are there; a challenge without a salt leaves authentication
            // unset.
            if (const Json* a = member(d, "authentication"); a && a->is_object()) {
                const Json* ch = member(*a, "challenge");
                const Json* salt = member(*a, "salt");
                if (ch && ch->is_string() && salt && salt->is_string())
                    m.hello.authentication = ObsHello::Auth{ch->get<std::string>(), salt->get<std::string>()};
            }
            m.hello.ws_version = text_or_empty(d, "obsWebSocketVersion");
            m.hello.rpc_version = unsigned_or_zero(d, "rpcVersion");
            break;
        }
        case 2: m.kind = ObsMessage::Kind::Identified; break;
        case 5:
            m.kind = ObsMessage::Kind::Event;
            m.event_type = text_or_empty(d, "eventType");
            m.event_data = take_or_null(d, "eventData");
            break;
        case 7: {
            m.kind = ObsMessage::Kind::RequestResponse;
            m.request_type = text_or_empty(d, "requestType");
            m.request_id = text_or_empty(d, "requestId");
            if (const Json* st = member(d, "requestStatus"); st && st->is_object()) {
                const Json* r = member(*st, "result");
                // Only a JSON true counts as success. With no requestStatus at all, result stays
                // false and code 0.
                m.result = r && r->is_boolean() && r->get<bool>();
                m.code = unsigned_or_zero(*st, "code");
                if (const Json* c = member(*st, "comment"); c && c->is_string()) m.comment = c->get<std::string>();
            }
            m.response_data = take_or_null(d, "responseData");
            break;
        }
        // An unknown op is not an error, so a message such as op 9 can be passed over without
        // ending the connection.
        default: m.kind = ObsMessage::Kind::Other; break;
    }
    return m;
}

std::string obs_auth_string(const secret::Text& password, std::string_view salt, std::string_view challenge) {
    // A copy, so the caller's password is not changed by the append. The order counts: password
    // first, then salt.
    secret::Text joined = password;
    joined.append(salt);
    secret::Text secret_b64 = hashed_base64(joined);
    // The challenge is joined to the Base64 text of the first hash, not to its bytes.
    secret_b64.append(challenge);
    const secret::Text auth = hashed_base64(secret_b64);
    return std::string(auth.view());
}

// The caller passes nullopt when there is nothing to authenticate, and the member is then left out
// rather than sent empty or null.
std::string obs_identify_json(const std::optional<std::string>& authentication) {
    Json d = Json::object();
    if (authentication) d["authentication"] = *authentication;
    d["eventSubscriptions"] = kEventSubscriptions;
    d["rpcVersion"] = 1;
    Json msg = Json::object();
    msg["d"] = std::move(d);
    msg["op"] = 1;
    return json::dump(msg);
}

// The id comes back as requestId in the op 7 reply, which is how a reply can be matched to its
// request.
std::string obs_request_json(std::string_view type, std::string_view id) {
    Json d = Json::object();
    d["requestId"] = std::string(id);
    d["requestType"] = std::string(type);
    Json msg = Json::object();
    msg["d"] = std::move(d);
    msg["op"] = 6;
    return json::dump(msg);
}

double obs_float_field(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    return v && v->is_number() ? v->get<double>() : 0.0;
}

uint64_t obs_counter_field(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    if (!v || !v->is_number()) return 0;
    // Has to come before the next test: is_number_integer is true for unsigned values too, and
    // would turn every ordinary counter into 0.
    if (v->is_number_unsigned()) return v->get<uint64_t>();
    if (v->is_number_integer()) return 0;  // a negative integer
    const double f = v->get<double>();
    if (!(f > 0)) return 0;  // negative or not a number
    // The constant is 2^64, the first double too large for the result; casting it or more would be
    // undefined. 1e30 therefore gives UINT64_MAX, while 12.9 goes on to the cast and becomes 12.
    if (f >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(f);
}

bool obs_bool_field(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    return v && v->is_boolean() && v->get<bool>();
}

ObsStats obs_stats_parse(const Json& data) {
    ObsStats s;
    s.active_fps = obs_float_field(data, "activeFps");
    s.avg_render_ms = obs_float_field(data, "averageFrameRenderTime");
    s.render_skipped = obs_counter_field(data, "renderSkippedFrames");
    s.render_total = obs_counter_field(data, "renderTotalFrames");
    // In this reply the output frames are the encoder's; the stream status reply uses the same two
    // names for the stream's own frames.
    s.encode_skipped = obs_counter_field(data, "outputSkippedFrames");
    s.encode_total = obs_counter_field(data, "outputTotalFrames");
    s.cpu_usage = obs_float_field(data, "cpuUsage");
    return s;
}

// Null data, as after a failed request, gives an inactive stream with all figures 0.
ObsStreamStatus obs_stream_status_parse(const Json& data) {
    ObsStreamStatus s;
    s.active = obs_bool_field(data, "outputActive");
    s.reconnecting = obs_bool_field(data, "outputReconnecting");
    s.congestion = obs_float_field(data, "outputCongestion");
    s.skipped = obs_counter_field(data, "outputSkippedFrames");
    s.total = obs_counter_field(data, "outputTotalFrames");
    s.duration = obs_counter_field(data, "outputDuration");
    return s;
}

}  // namespace zt::obs
