/*
 * Runs the link to OBS as one endless loop: read the settings, connect to the local WebSocket
 * server, identify, then poll until something ends the connection. Each attempt comes back as an
 * outcome, which the loop turns into a published status and a pause before the next try. Other
 * threads steer it through the stop and settings_changed flags and read the results under
 * status_m, with status_cv announcing changes. Status and figures must therefore be written with
 * that mutex held.
 */
#include "agent/obs/obs_thread.h"

#include <fmt/format.h>

#include "agent/obs/ws.h"
#include "platform/timed_wait.h"
#include "platform/clock.h"
#include "platform/net.h"

namespace zt::obs {

namespace {

// Why a connection ended, which decides what obs_run does next. Interrupted retries at once, the
// others wait first, and AuthFailed also blocks the same port and password. Only AuthFailed and
// Failure carry a text for the page.
struct Outcome {
    enum class Kind : uint8_t { Interrupted, Unreachable, AuthFailed, Failure };
    Kind kind = Kind::Interrupted;
    std::string text;

    static Outcome interrupted() { return {Kind::Interrupted, {}}; }
    static Outcome unreachable() { return {Kind::Unreachable, {}}; }
    static Outcome auth_failed(std::string t) { return {Kind::AuthFailed, std::move(t)}; }
    static Outcome failure(std::string t) { return {Kind::Failure, std::move(t)}; }
};

bool told_to_leave(const ObsLink& link) { return link.stop || link.settings_changed; }

// Parks until the instant, stop or settings_changed; obs_wake ends a park early.
void wait_until(ObsLink& link, clk::MonoTime until) {
    std::unique_lock l(link.wake_m);
    clk::timed_wait_until(l, link.wake_cv, until, [&] { return told_to_leave(link); });
}

// How a WebSocket error ends a connection: the server's close codes of obs-websocket first.
Outcome outcome_of(const WsError& e) {
    // Only a close frame's status is compared with these codes; the same number in another kind of
    // error falls through to the general text.
    if (e.kind == WsError::Kind::Closed && e.status == 4009) return Outcome::auth_failed("senha recusada pelo OBS");
    if (e.kind == WsError::Kind::Closed && e.status == 4010)
        return Outcome::failure("versão do obs-websocket incompatível (o app usa o protocolo v5)");
    return Outcome::failure(ws_error_text(e));
}

// The state of one connection after identification.
struct Poll {
    uint64_t cycle = 0;
    std::string stats_id;
    std::string stream_id;
    // Each answer is kept with the cycle it belongs to, so that statistics and stream status are
    // paired only within one cycle.
    std::optional<std::pair<uint64_t, ObsStats>> stats;
    std::optional<std::pair<uint64_t, ObsStreamStatus>> stream;
    // True from the arrival of statistics until they are stored, so one set is not published
    // twice.
    bool stats_mark = false;
    std::optional<bool> elevated;
};

// Serves a single attempt: run is called once and the object is then dropped. It keeps references
// to the link, settings and elevation check, which must outlive it.
class Connection {
public:
    Connection(ObsLink& link, const ObsSettings& settings, const ObsElevationCheck& elevated)
        : link_(link), settings_(settings), elevated_(elevated) {}

    Outcome run() {
        auto socket = net::connect_loopback(settings_.port, kObsConnectLimit);
        if (!socket) {
            const uint32_t code = socket.error().code;
            // A refused or timed-out connect is the ordinary case of OBS being closed, shown as
            // waiting; other codes are shown as an error with their text.
            if (code == net::net_error::conn_refused || code == net::net_error::timed_out) return Outcome::unreachable();
            return Outcome::failure("conexão: " + socket.error().text());
        }
        WsOptions options;
        options.receive_limit = kObsHandshakeReceive;
        options.send_limit = kObsSendLimit;
        // The callback holds this, so the Connection has to stay in place while the WebSocket can
        // still call it.
        options.cancelled = [this] { return told_to_leave(link_); };
        auto ws = ws_handshake(std::move(*socket), "127.0.0.1", settings_.port, kObsSubprotocol, std::move(options));
        if (!ws) {
            // A handshake cut short by the flags also returns an error. Checking them first keeps
            // a stop or a settings change from being shown as a failure.
            if (told_to_leave(link_)) return Outcome::interrupted();
            return Outcome::failure(ws_error_text(ws.error()));
        }
        ws_.emplace(std::move(*ws));
        // Set before identify, so the waits for Hello and Identified already use the polling
        // limit.
        ws_->options.receive_limit = kObsPollReceive;
        if (auto o = identify()) return *o;
        return poll();
    }

private:
    // Waits for the next text message of the identification; an outcome ends the connection.
    Result<std::string, Outcome> wait_text(clk::MonoTime deadline) {
        // The flags and the deadline are looked at between receives, so the wait can overrun the
        // deadline by the length of one receive. Empty results and messages other than text just
        // go round again.
        while (true) {
            if (told_to_leave(link_)) return err(Outcome::interrupted());
            if (clk::mono() >= deadline) return err(Outcome::failure("OBS não respondeu ao handshake"));
            auto r = ws_receive(*ws_);
            if (!r) return err(outcome_of(r.error()));
            if (r->has_value() && (*r)->kind == WsMessage::Kind::Text) return std::move((*r)->payload);
        }
    }

    Result<void, Outcome> send(std::string_view text) {
        if (auto w = ws_frame_write(*ws_, ws_opcode::text, text); !w) return err(outcome_of(w.error()));
        return {};
    }

    std::optional<Outcome> identify() {
        // One deadline covers both the Hello and the answer to Identify; the second wait gets only
        // the time left.
        const auto deadline = clk::mono() + kObsIdentifyLimit;
        auto text = wait_text(deadline);
        if (!text) return text.error();
        auto hello = obs_parse_message(*text);
        if (!hello) return Outcome::failure(hello.error());
        if (hello->kind != ObsMessage::Kind::Hello) return Outcome::failure("OBS não enviou Hello");
        const ObsHello& h = hello->hello;
        if (h.rpc_version == 0) return Outcome::failure(fmt::format("obs-websocket {} sem RPC v1", h.ws_version));
        std::optional<std::string> auth;
        // Without a challenge in the Hello, auth stays empty and a stored password is not used.
        if (h.authentication) {
            if (settings_.password.empty()) return Outcome::auth_failed("o OBS exige senha e nenhuma foi salva");
            auth = obs_auth_string(settings_.password, h.authentication->salt, h.authentication->challenge);
        }
        std::string identify = obs_identify_json(auth);
        auto sent = send(identify);
        // Wiped before the send result is examined, so a failed send does not leave the
        // authentication string behind in these buffers.
        secret::wipe(identify);
        if (auth) secret::wipe(*auth);
        if (!sent) return sent.error();

        while (true) {
            auto next = wait_text(deadline);
            if (!next) return next.error();
            auto m = obs_parse_message(*next);
            if (!m) return Outcome::failure(m.error());
            if (m->kind == ObsMessage::Kind::Identified) break;
            // Other kinds, such as an event, are passed over and the wait goes on. A second Hello
            // or a response to a request never made ends the connection.
            if (m->kind == ObsMessage::Kind::Hello || m->kind == ObsMessage::Kind::RequestResponse)
                return Outcome::failure("resposta inesperada ao Identify");
        }

        {
            std::lock_guard l(link_.status_m);
            link_.status.state = ObsState::Connected;
            link_.status.message.reset();
            link_.status.port = settings_.port;
            link_.status.ws_version = h.ws_version;
            link_.connected = true;
            ++link_.status_changes;
        }
        link_.status_cv.notify_all();
        // Called after Connected is published and with the mutex released, so walking the process
        // table holds up no reader. It runs once per connection, and the value is repeated in
        // every later set of figures.
        poll_.elevated = elevated_ ? elevated_() : std::nullopt;
        {
            std::lock_guard l(link_.status_m);
            link_.status.elevated = poll_.elevated;
            ++link_.status_changes;
        }
        link_.status_cv.notify_all();
        // The fixed id "v" is enough, because handle recognises this answer by its request type
        // alone.
        if (auto s = send(obs_request_json("GetVersion", "v")); !s) return s.error();
        return std::nullopt;
    }

    Outcome poll() {
        // Starting at the present instant makes the first pass send its requests without waiting a
        // period.
        auto next_poll = clk::mono();
        auto last_frame = next_poll;
        while (true) {
            if (told_to_leave(link_)) {
                (void)ws_close(*ws_);
                return Outcome::interrupted();
            }
            const auto now = clk::mono();
            if (now >= next_poll) {
                // The first cycle is 1, with ids "s1" and "n1". Once cycle 2 has begun, a late
                // "s1" no longer matches and is ignored.
                ++poll_.cycle;
                poll_.stats_id = fmt::format("s{}", poll_.cycle);
                poll_.stream_id = fmt::format("n{}", poll_.cycle);
                if (auto s = send(obs_request_json("GetStats", poll_.stats_id)); !s) return s.error();
                if (auto s = send(obs_request_json("GetStreamStatus", poll_.stream_id)); !s) return s.error();
                // Counted from now and not from the planned time, so a delayed pass is not
                // followed by a burst of requests to catch up.
                next_poll = now + kObsPollPeriod;
            }
            // Whatever ws_receive delivers resets this measure, whether text or not, so it shows a
            // silent server and not merely missing statistics.
            if (now - last_frame > kObsSilenceLimit) return Outcome::failure("OBS parou de responder");
            // A frame counts from when its receive began: the receive answers a ping before it
            // returns, and the server must never hear that answer before the frame is dated.
            const auto receiving = clk::mono();
            auto r = ws_receive(*ws_);
            if (!r) return outcome_of(r.error());
            // Nothing arrived in this receive; going round lets the flags, the next poll and the
            // silence limit be checked.
            if (!r->has_value()) continue;
            last_frame = receiving;
            if ((*r)->kind != WsMessage::Kind::Text) continue;
            auto m = obs_parse_message((*r)->payload);
            // A message that cannot be parsed is dropped and the connection goes on, unlike during
            // identification, where it is fatal.
            if (m) handle(*m);
        }
    }

    void handle(ObsMessage& m) {
        if (m.kind == ObsMessage::Kind::Event) {
            // Publishes a start or end of streaming as soon as OBS announces it, without waiting
            // for the next poll to finish.
            if (m.event_type == "StreamStateChanged") {
                const bool active = obs_bool_field(m.event_data, "outputActive");
                link_.streaming = active;
                {
                    std::lock_guard l(link_.status_m);
                    link_.status.streaming = active;
                    ++link_.status_changes;
                }
                link_.status_cv.notify_all();
            } else if (m.event_type == "CurrentProgramSceneChanged") {
                link_.scene_changed = true;
            }
        } else if (m.kind == ObsMessage::Kind::RequestResponse) {
            if (m.request_type == "GetVersion") {
                if (m.result) {
                    // An accepted answer whose version is absent or not a string clears the old
                    // version; a refused one leaves it as it was.
                    const json::Json* v = m.response_data.is_object() && m.response_data.contains("obsVersion")
                                              ? &m.response_data["obsVersion"]
                                              : nullptr;
                    {
                        std::lock_guard l(link_.status_m);
                        if (v && v->is_string()) link_.status.obs_version = v->get<std::string>();
                        else link_.status.obs_version.reset();
                        ++link_.status_changes;
                    }
                    link_.status_cv.notify_all();
                }
            } else if (m.request_type == "GetStreamStatus" && m.request_id == poll_.stream_id) {
                // A refused request still fills its half, with a default-constructed value, so the
                // cycle can complete.
                poll_.stream.emplace(poll_.cycle, m.result ? obs_stream_status_parse(m.response_data) : ObsStreamStatus{});
            } else if (m.request_type == "GetStats" && m.request_id == poll_.stats_id) {
                poll_.stats.emplace(poll_.cycle, m.result ? obs_stats_parse(m.response_data) : ObsStats{});
                poll_.stats_mark = true;
            }
        }
        // The answers may come in either order. If "n3" comes first, the stored statistics are
        // still those of cycle 2 and unmarked, so nothing happens until "s3" arrives. If "n3"
        // never comes, "n4" does not match the statistics of cycle 3, and storing waits for "s4".
        if (poll_.stats_mark && poll_.stream && poll_.stats && poll_.stats->first == poll_.stream->first) {
            obs_figures_store(link_, poll_.stats->second, poll_.stream->second, poll_.elevated);
            poll_.stats_mark = false;
            poll_.stream.reset();
        }
    }

    ObsLink& link_;
    const ObsSettings& settings_;
    const ObsElevationCheck& elevated_;
    std::optional<WsConnection> ws_;
    Poll poll_;
};

}  // namespace

// Figures and status are filled under one lock, so a reader holding status_m sees both from the
// same cycle. Waiters are notified after the lock is released, so they do not wake only to block
// on it.
void obs_figures_store(ObsLink& link, const ObsStats& stats, const ObsStreamStatus& stream,
                       std::optional<bool> elevated) {
    {
        std::lock_guard l(link.status_m);
        ObsFigures& f = link.figures;
        // Dated when the cycle is complete, not when its requests were sent; freshness is measured
        // from here.
        f.received_at = clk::mono();
        f.render_skipped = stats.render_skipped;
        f.render_total = stats.render_total;
        f.encode_skipped = stats.encode_skipped;
        f.encode_total = stats.encode_total;
        f.net_skipped = stream.skipped;
        f.net_total = stream.total;
        f.congestion = stream.congestion;
        f.elevated = elevated;
        f.reconnecting = stream.reconnecting;
        f.streaming = stream.active;
        ObsStatus& s = link.status;
        s.active_fps = stats.active_fps;
        s.avg_render_ms = stats.avg_render_ms;
        s.render_skipped = stats.render_skipped;
        s.render_total = stats.render_total;
        s.encode_skipped = stats.encode_skipped;
        s.encode_total = stats.encode_total;
        s.net_skipped = stream.skipped;
        s.net_total = stream.total;
        s.congestion = stream.congestion;
        s.streaming = stream.active;
        s.reconnecting = stream.reconnecting;
        s.elevated = elevated;
        link.streaming = stream.active;
        ++link.status_changes;
    }
    link.status_cv.notify_all();
}

void obs_run(ObsLink& link, const ObsSettingsReader& settings, const ObsElevationCheck& elevated) {
    // The port and password of the last authentication failure: not tried again until they change.
    std::optional<ObsSettings> refused;
    while (true) {
        if (link.stop) {
            obs_set_status(link, ObsState::NotConfigured, "encerrado", std::nullopt);
            return;
        }
        // Cleared before the settings are read. A change that comes after this sets the flag again
        // and interrupts the wait or connection that follows, whereas clearing after the read
        // could lose it. Dropping refused also means that saving the same password again earns a
        // new attempt.
        if (link.settings_changed.exchange(false)) refused.reset();
        std::optional<ObsSettings> s = settings ? settings() : std::nullopt;
        if (!s) {
            obs_set_status(link, ObsState::NotConfigured, std::nullopt, std::nullopt);
            wait_until(link, clk::mono() + kObsIdleWait);
            continue;
        }
        // Waits without touching the status, so the page keeps showing the authentication failure.
        // A different port or password read on a later pass gets through even without the flag.
        if (refused && refused->port == s->port && refused->password.equals(s->password)) {
            wait_until(link, clk::mono() + kObsRetryWait);
            continue;
        }
        obs_set_status(link, ObsState::Connecting, std::nullopt, s->port);
        const Outcome o = Connection(link, *s, elevated).run();
        switch (o.kind) {
            // No pause here: the top of the loop deals at once with the stop or the new settings
            // that caused the interruption.
            case Outcome::Kind::Interrupted:
                obs_set_status(link, ObsState::Connecting, std::nullopt, s->port);
                continue;
            case Outcome::Kind::Unreachable:
                obs_set_status(link, ObsState::Waiting,
                               fmt::format("OBS fechado ou servidor WebSocket desligado (porta {})", s->port), s->port);
                break;
            case Outcome::Kind::AuthFailed:
                obs_set_status(link, ObsState::AuthFailed, o.text, s->port);
                // Moving empties the local copy's contents, so this has to follow the last use of
                // the port and come after run, which held a reference to the settings.
                refused = std::move(s);
                break;
            case Outcome::Kind::Failure:
                obs_set_status(link, ObsState::Error, o.text, s->port);
                break;
        }
        wait_until(link, clk::mono() + kObsRetryWait);
    }
}

// Takes its arguments by value, so the thread shares ownership of the link and keeps its own
// callables for as long as obs_run uses them by reference.
void obs_thread_main(std::shared_ptr<ObsLink> link, ObsSettingsReader settings, ObsElevationCheck elevated) {
    obs_run(*link, settings, elevated);
}

}  // namespace zt::obs
