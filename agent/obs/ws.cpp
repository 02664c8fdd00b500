#include "agent/obs/ws.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/base64.h"
#include "common/sha1.h"
#include "common/siphash.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/processes.h"
#include "platform/random.h"

namespace zt::obs {

namespace {

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// net_error has no name for it: the socket was shut down for reading (WSAESHUTDOWN).
constexpr uint32_t kSocketShutDown = 10058;
// The handshake waits in slices this short, so a cancel is seen promptly.
constexpr std::chrono::milliseconds kHandshakeSlice{200};

std::string lossy_utf8(std::string_view s) {
    if (text::is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 16);
    for (char32_t cp : text::decode_utf8(s)) text::append_utf8(cp, out);
    return out;
}

uint64_t be_read(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

bool is_reserved_opcode(uint8_t op) { return (op >= 3 && op <= 7) || op >= 11; }

WsReceived text_message(std::string payload) {
    if (!text::is_valid_utf8(payload)) return err(WsError::protocol("texto não é UTF-8"));
    return std::optional<WsMessage>(WsMessage{WsMessage::Kind::Text, std::move(payload)});
}

}  // namespace

std::string ws_error_text(const WsError& e) {
    switch (e.kind) {
        case WsError::Kind::Io: return "E/S: " + e.text;
        case WsError::Kind::Handshake: return "handshake: " + e.text;
        case WsError::Kind::Protocol: return "protocolo WebSocket: " + e.text;
        case WsError::Kind::TooBig: return "mensagem grande demais";
        case WsError::Kind::Closed:
            if (e.text.empty()) return fmt::format("conexão fechada pelo servidor (código {})", e.status);
            return fmt::format("conexão fechada pelo servidor (código {}: {})", e.status, e.text);
    }
    return e.text;
}

uint64_t ws_mask_step(uint64_t x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

WsKey ws_key_from_seed(uint64_t seed) {
    uint64_t x = seed | 1;
    std::string raw;
    for (int i = 0; i < 4; ++i) {
        x = ws_mask_step(x);
        const auto upper = static_cast<uint32_t>(x >> 32);
        for (int b = 0; b < 4; ++b) raw += static_cast<char>(upper >> (8 * b));
    }
    return WsKey{base64::encode(raw), x};
}

Result<WsKey, WsError> ws_key_new() {
    siphash::Key k{};
    if (auto r = rnd::fill(k.data(), k.size()); !r) return err(WsError::io(r.error()));
    const auto since = clk::wall().time_since_epoch();
    const uint64_t nanos =
        since.count() < 0 ? 0 : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    // The time as an unsigned 128-bit little-endian number, then the process id (32-bit little-endian).
    std::string data(20, '\0');
    for (int i = 0; i < 8; ++i) data[i] = static_cast<char>(nanos >> (8 * i));
    const uint32_t pid = proc::current_pid();
    for (int i = 0; i < 4; ++i) data[16 + i] = static_cast<char>(pid >> (8 * i));
    return ws_key_from_seed(siphash::hash13(k, data));
}

std::string ws_accept_check(std::string_view key) {
    std::string joined(key);
    joined += kAcceptGuid;
    const auto d = sha1::of(joined);
    return base64::encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::optional<std::string> ws_header_value(std::string_view header, std::string_view name) {
    size_t start = header.find('\n');
    while (start != std::string_view::npos) {
        ++start;
        const size_t end = header.find('\n', start);
        const std::string_view line = header.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && text::iequals_ascii(text::trim(line.substr(0, colon)), name))
            return text::trim(line.substr(colon + 1));
        start = end;
    }
    return std::nullopt;
}

Result<WsConnection, WsError> ws_handshake(net::Stream socket, std::string_view host, uint16_t port,
                                           std::string_view subprotocol, WsOptions options) {
    auto key = ws_key_new();
    if (!key) return err(key.error());
    return ws_handshake_with_key(std::move(socket), host, port, subprotocol, std::move(*key), std::move(options));
}

Result<WsConnection, WsError> ws_handshake_with_key(net::Stream socket, std::string_view host, uint16_t port,
                                                    std::string_view subprotocol, WsKey key, WsOptions options) {
    const std::string expected = ws_accept_check(key.key);
    const std::string request = fmt::format(
        "GET / HTTP/1.1\r\nHost: {}:{}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {}\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: {}\r\nUser-Agent: pravik-setup\r\n\r\n",
        host, port, key.key, subprotocol);
    if (auto w = socket.write_all(request, options.send_limit); !w) return err(WsError::io(w.error()));

    // The response must be whole within one receive limit, however slowly its bytes come.
    const auto deadline = std::chrono::steady_clock::now() + options.receive_limit;
    std::string buf;
    size_t scanned = 0;
    size_t end = std::string::npos;
    char chunk[kWsHandshakeChunk];
    while (true) {
        if (buf.size() > 3) {
            end = buf.find("\r\n\r\n", scanned > 3 ? scanned - 3 : 0);
            if (end != std::string::npos) break;
            scanned = buf.size();
            if (buf.size() > kWsMaxResponseHeader) return err(WsError::handshake("resposta HTTP grande demais"));
        }
        while (true) {
            if (options.cancelled && options.cancelled()) return err(WsError::io(os_error(net::net_error::interrupted)));
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return err(WsError::handshake("tempo esgotado no handshake"));
            auto got = socket.read(chunk, sizeof chunk, std::min(left, kHandshakeSlice));
            if (got) {
                if (*got == 0) return err(WsError::handshake("conexão fechada durante o handshake"));
                buf.append(chunk, *got);
                break;
            }
            if (got.error().code == net::net_error::timed_out) continue;
            if (got.error().code == kSocketShutDown)
                return err(WsError::handshake("conexão fechada durante o handshake"));
            return err(WsError::io(got.error()));
        }
    }

    const std::string header = lossy_utf8(std::string_view(buf).substr(0, end + 4));
    std::string status_line = header.substr(0, header.find('\n'));
    if (!status_line.empty() && status_line.back() == '\r') status_line.pop_back();
    {
        // The second whitespace-separated token.
        std::string_view rest = status_line;
        auto token = [&rest]() {
            const size_t b = rest.find_first_not_of(" \t");
            if (b == std::string_view::npos) {
                rest = {};
                return std::string_view();
            }
            rest.remove_prefix(b);
            const size_t e = std::min(rest.find_first_of(" \t"), rest.size());
            const std::string_view t = rest.substr(0, e);
            rest.remove_prefix(e);
            return t;
        };
        (void)token();
        if (token() != "101") return err(WsError::handshake("resposta inesperada: " + status_line));
    }
    const auto upgrade = ws_header_value(header, "Upgrade");
    if (!upgrade || !text::iequals_ascii(*upgrade, "websocket")) return err(WsError::handshake("sem Upgrade: websocket"));
    const auto accept = ws_header_value(header, "Sec-WebSocket-Accept");
    if (!accept || *accept != expected) return err(WsError::handshake("Sec-WebSocket-Accept inválido"));
    if (const auto proto = ws_header_value(header, "Sec-WebSocket-Protocol");
        proto && !text::iequals_ascii(*proto, subprotocol))
        return err(WsError::handshake("subprotocolo inesperado: " + *proto));

    WsConnection c{std::move(socket), buf.substr(end + 4), 0, std::nullopt, key.mask_state, std::move(options), {}, 0};
    return c;
}

void ws_frame_build(std::string& out, uint8_t opcode, std::string_view payload, uint32_t mask) {
    out.clear();
    out.reserve(payload.size() + 14);
    out += static_cast<char>(0x80 | opcode);
    const uint64_t n = payload.size();
    if (n <= 125) {
        out += static_cast<char>(0x80 | n);
    } else if (n <= 65535) {
        out += static_cast<char>(0x80 | 126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n);
    } else {
        out += static_cast<char>(0x80 | 127);
        for (int i = 7; i >= 0; --i) out += static_cast<char>(n >> (8 * i));
    }
    const std::array<uint8_t, 4> m{static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8),
                                   static_cast<uint8_t>(mask >> 16), static_cast<uint8_t>(mask >> 24)};
    for (uint8_t b : m) out += static_cast<char>(b);
    const size_t at = out.size();
    out.resize(at + payload.size());
    for (size_t i = 0; i < payload.size(); ++i) out[at + i] = static_cast<char>(static_cast<uint8_t>(payload[i]) ^ m[i & 3]);
}

Result<void, WsError> ws_frame_write(WsConnection& c, uint8_t opcode, std::string_view payload) {
    c.mask_state = ws_mask_step(c.mask_state);
    ws_frame_build(c.out, opcode, payload, static_cast<uint32_t>(c.mask_state >> 32));
    if (auto w = c.socket.write_all(c.out, c.options.send_limit); !w) return err(WsError::io(w.error()));
    return {};
}

Result<void, WsError> ws_close(WsConnection& c) {
    static constexpr char kNormal[] = {'\x03', '\xE8'};
    return ws_frame_write(c, ws_opcode::close, std::string_view(kNormal, 2));
}

WsReceived ws_frame_read(WsConnection& c) {
    while (c.buffered() >= 2) {
        const auto* p = reinterpret_cast<const uint8_t*>(c.buffer.data() + c.pos);
        const size_t avail = c.buffered();
        const uint8_t b0 = p[0], b1 = p[1];
        if (b0 & 0x70) return err(WsError::protocol("bits RSV sem extensão negociada"));
        if (b1 & 0x80) return err(WsError::protocol("quadro do servidor mascarado"));
        const bool fin = (b0 & 0x80) != 0;
        const uint8_t op = b0 & 0x0F;
        const uint8_t len7 = b1 & 0x7F;
        uint64_t len = len7;
        size_t head = 2;
        if (len7 == 126) {
            if (avail < 4) return std::optional<WsMessage>();
            len = be_read(p + 2, 2);
            head = 4;
        } else if (len7 == 127) {
            if (avail < 10) return std::optional<WsMessage>();
            len = be_read(p + 2, 8);
            head = 10;
            if (len > kWsMaxMessage) return err(WsError::too_big());
        }
        if (op >= 8 && (!fin || len7 >= 126)) return err(WsError::protocol("quadro de controle inválido"));
        // What the header alone decides is decided before the payload arrives.
        if (is_reserved_opcode(op)) return err(WsError::protocol("opcode reservado"));
        if (op == ws_opcode::continuation) {
            if (!c.fragment) return err(WsError::protocol("continuação sem mensagem inicial"));
            if (c.fragment->size() + len > kWsMaxMessage) {
                c.fragment.reset();
                return err(WsError::too_big());
            }
        } else if ((op == ws_opcode::text || op == ws_opcode::binary) && c.fragment) {
            return err(WsError::protocol("mensagem nova antes de terminar a fragmentada"));
        }
        if (avail - head < len) return std::optional<WsMessage>();
        const std::string_view payload(c.buffer.data() + c.pos + head, static_cast<size_t>(len));
        c.pos += head + static_cast<size_t>(len);

        switch (op) {
            case ws_opcode::continuation:
                c.fragment->append(payload);
                if (!fin) continue;
                {
                    std::string whole = std::move(*c.fragment);
                    c.fragment.reset();
                    return text_message(std::move(whole));
                }
            case ws_opcode::text:
            case ws_opcode::binary:
                if (!fin) {
                    c.fragment.emplace(payload);
                    continue;
                }
                return text_message(std::string(payload));
            case ws_opcode::close: {
                const bool has_status = payload.size() >= 2;
                const auto status = static_cast<uint16_t>(has_status ? be_read(reinterpret_cast<const uint8_t*>(payload.data()), 2) : 1005);
                std::string reason = has_status ? lossy_utf8(payload.substr(2)) : std::string();
                const std::string echo(has_status ? payload.substr(0, 2) : std::string_view());
                (void)ws_frame_write(c, ws_opcode::close, echo);
                return err(WsError::closed(status, std::move(reason)));
            }
            case ws_opcode::ping: {
                std::string data(payload);
                if (auto w = ws_frame_write(c, ws_opcode::pong, data); !w) return err(w.error());
                return std::optional<WsMessage>(WsMessage{WsMessage::Kind::Data, std::move(data)});
            }
            default:  // pong
                return std::optional<WsMessage>(WsMessage{WsMessage::Kind::Pong, {}});
        }
    }
    return std::optional<WsMessage>();
}

WsReceived ws_receive(WsConnection& c) {
    auto r = ws_frame_read(c);
    if (!r || r->has_value()) return r;
    if (c.pos > 0 && c.pos >= c.buffer.size() - c.pos) {
        c.compacted += c.buffer.size() - c.pos;
        c.buffer.erase(0, c.pos);
        c.pos = 0;
    }
    const size_t old = c.buffer.size();
    c.buffer.resize(old + kWsFrameChunk);
    auto got = c.socket.read(c.buffer.data() + old, kWsFrameChunk, c.options.receive_limit);
    c.buffer.resize(old + (got ? *got : 0));
    if (!got) {
        if (got.error().code == net::net_error::timed_out) return std::optional<WsMessage>();
        if (got.error().code == kSocketShutDown) return err(WsError::closed(1006, "conexão encerrada"));
        return err(WsError::io(got.error()));
    }
    if (*got == 0) return err(WsError::closed(1006, "conexão encerrada"));
    return ws_frame_read(c);
}

}  // namespace zt::obs
