// The program's own WebSocket client (RFC 6455), used by the OBS link over a TCP connection to
// 127.0.0.1: the opening handshake on a connected socket, masked client frames, and every check
// a client owes the frames it reads. No threads or timers of its own: every wait is bounded by
// the connection's receive and send limits, which the caller sets.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/net.h"

namespace zt::obs {

// One message (a frame, or all fragments together) holds at most this many bytes.
inline constexpr size_t kWsMaxMessage = 1048576;
// The handshake response's header may pass this size only in the chunk that completes it.
inline constexpr size_t kWsMaxResponseHeader = 8192;
inline constexpr size_t kWsHandshakeChunk = 1024;
inline constexpr size_t kWsFrameChunk = 8192;

namespace ws_opcode {
inline constexpr uint8_t continuation = 0;
inline constexpr uint8_t text = 1;
inline constexpr uint8_t binary = 2;
inline constexpr uint8_t close = 8;
inline constexpr uint8_t ping = 9;
inline constexpr uint8_t pong = 10;
}  // namespace ws_opcode

struct WsError {
    enum class Kind : uint8_t { Io, Handshake, Protocol, TooBig, Closed };
    Kind kind = Kind::Io;
    std::string text;      // Io: the system's description; Handshake, Protocol: the reason; Closed: the reason
    uint32_t os_code = 0;  // Io: the system's error code
    uint16_t status = 0;   // Closed: the status code

    static WsError io(const OsError& e) { return {Kind::Io, e.text(), e.code, 0}; }
    static WsError handshake(std::string t) { return {Kind::Handshake, std::move(t), 0, 0}; }
    static WsError protocol(std::string t) { return {Kind::Protocol, std::move(t), 0, 0}; }
    static WsError too_big() { return {Kind::TooBig, {}, 0, 0}; }
    static WsError closed(uint16_t status, std::string reason) { return {Kind::Closed, std::move(reason), 0, status}; }
};

// "E/S: {}", "handshake: {}", "protocolo WebSocket: {}", "mensagem grande demais",
// "conexão fechada pelo servidor (código {}: {})" or "(código {})" without a reason.
std::string ws_error_text(const WsError& e);

struct WsMessage {
    enum class Kind : uint8_t { Text, Data, Pong };
    Kind kind = Kind::Text;
    std::string payload;  // Text: the UTF-8 text; Data: the payload of a ping already answered
};

// A message, no message (nothing complete yet, or the receive limit passed), or an error.
using WsReceived = Result<std::optional<WsMessage>, WsError>;

struct WsOptions {
    std::chrono::milliseconds receive_limit{5000};
    std::chrono::milliseconds send_limit{2000};
    // Looked at between short waits of the handshake: true ends it at once (an Io error with
    // net_error::interrupted), so a silent or slow server never holds the caller up.
    std::function<bool()> cancelled;
};

// One connection, owned by the OBS link's thread; dropping it closes the socket.
struct WsConnection {
    net::Stream socket;
    // Read buffer: bytes [pos, size) are unread. The consumed front is dropped only once it is at
    // least as long as what follows it, so reading stays linear in the bytes received.
    std::string buffer;
    size_t pos = 0;
    // The payload gathered so far of a message sent in several frames.
    std::optional<std::string> fragment;
    // The xorshift generator that masks every outgoing frame.
    uint64_t mask_state = 0;
    // The waits of receives and writes (the link shortens the receive limit once connected).
    WsOptions options;
    std::string out;  // the frame being written, reused
    uint64_t compacted = 0;  // bytes moved to the front so far (they never exceed those received)

    size_t buffered() const { return buffer.size() - pos; }
};

// The handshake key (16 bytes as Base64) and the masking generator's state after it.
struct WsKey {
    std::string key;
    uint64_t mask_state = 0;
};
// From a 64-bit seed (bit 0 forced on): four xorshift64 steps, the upper 32 bits of each.
WsKey ws_key_from_seed(uint64_t seed);
// Seeds with SipHash-1-3 over the time and the process id, keyed from the system's random source.
Result<WsKey, WsError> ws_key_new();
// One xorshift64 step.
uint64_t ws_mask_step(uint64_t x);

Result<WsConnection, WsError> ws_handshake(net::Stream socket, std::string_view host, uint16_t port,
                                           std::string_view subprotocol, WsOptions options = {});
// The same with a given key (tests).
Result<WsConnection, WsError> ws_handshake_with_key(net::Stream socket, std::string_view host, uint16_t port,
                                                    std::string_view subprotocol, WsKey key, WsOptions options);

// One complete, masked frame (FIN set; the client never fragments).
Result<void, WsError> ws_frame_write(WsConnection& c, uint8_t opcode, std::string_view payload);
// A Close frame with status 1000 and no reason; the caller ignores the result.
Result<void, WsError> ws_close(WsConnection& c);
// Builds the frame bytes for a payload with the given mask (tests and the writer).
void ws_frame_build(std::string& out, uint8_t opcode, std::string_view payload, uint32_t mask);

// Takes at most one message out of the read buffer, answering pings and closes.
WsReceived ws_frame_read(WsConnection& c);
// ws_frame_read, and when it has nothing, one receive of at most 8192 bytes and again.
WsReceived ws_receive(WsConnection& c);

// Base64 of SHA-1 over the key followed by the protocol's GUID.
std::string ws_accept_check(std::string_view key);
// The trimmed value of the first header line (after the status line) with that name, ignoring
// ASCII case in the name.
std::optional<std::string> ws_header_value(std::string_view header, std::string_view name);

}  // namespace zt::obs
