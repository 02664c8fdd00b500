// Test helper: a raw, scripted TCP server on loopback for what a real WebSocket library never
// sends (bad handshakes, masked or reserved frames, hostile lengths). The accept value it answers
// with is computed with OpenSSL, not with the client's code.
#pragma once
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "agent/obs/ws.h"
#include "platform/net.h"

namespace zt::obs::testing {

inline std::string openssl_accept(const std::string& key) {
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), d);
    unsigned char out[64] = {};
    const int n = EVP_EncodeBlock(out, d, sizeof d);
    return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

// A server frame as raw bytes: FIN and opcode in the first byte (plus rsv bits), the length in
// its shortest form (or the form forced by len_form 126/127), unmasked unless a mask is given.
inline std::string raw_frame(uint8_t opcode, std::string_view payload, bool fin = true, uint8_t rsv = 0,
                             std::optional<uint32_t> mask = std::nullopt, int len_form = 0) {
    std::string f;
    f += static_cast<char>((fin ? 0x80 : 0) | rsv | opcode);
    const uint64_t n = payload.size();
    const uint8_t m = mask ? 0x80 : 0;
    if ((n <= 125 && len_form == 0) || len_form == 7) {
        f += static_cast<char>(m | n);
    } else if ((n <= 65535 && len_form == 0) || len_form == 126) {
        f += static_cast<char>(m | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n);
    } else {
        f += static_cast<char>(m | 127);
        for (int i = 7; i >= 0; --i) f += static_cast<char>(n >> (8 * i));
    }
    std::string body(payload);
    if (mask) {
        for (int i = 0; i < 4; ++i) f += static_cast<char>(*mask >> (8 * i));
        for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ (*mask >> (8 * (i & 3))));
    }
    return f + body;
}

// A 64-bit length header alone (no payload): for lengths that must fail before the payload.
inline std::string raw_header64(uint8_t opcode, uint64_t len, bool fin = true) {
    std::string f;
    f += static_cast<char>((fin ? 0x80 : 0) | opcode);
    f += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>(len >> (8 * i));
    return f;
}

// One client frame as the server reads it (the mask removed).
struct ClientFrame {
    uint8_t first = 0;
    bool masked = false;
    std::string payload;
    uint8_t opcode() const { return first & 0x0F; }
};

// The server's side of one connection.
class PeerConn {
public:
    explicit PeerConn(net::Stream s) : s_(std::move(s)) {}

    // Reads the request head (up to the empty line); its text.
    std::string read_request() {
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) head += read_some();
        const size_t end = head.find("\r\n\r\n") + 4;
        rest_ = head.substr(end);
        head.resize(end);
        return head;
    }
    static std::string key_of(const std::string& request) {
        return ws_header_value(request, "Sec-WebSocket-Key").value_or("");
    }
    // The usual good answer to a request, with extra header lines or in place of the usual ones.
    static std::string good_response(const std::string& request, const std::string& protocol = "obswebsocket.json") {
        std::string r = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " + openssl_accept(key_of(request)) + "\r\n";
        if (!protocol.empty()) r += "Sec-WebSocket-Protocol: " + protocol + "\r\n";
        return r + "\r\n";
    }
    void send(std::string_view bytes) {
        if (!s_.write_all(bytes, std::chrono::seconds(10))) throw std::runtime_error("peer write");
    }
    ClientFrame read_frame() {
        auto need = [&](size_t n) {
            while (rest_.size() < n) rest_ += read_some();
        };
        need(2);
        ClientFrame f;
        f.first = static_cast<uint8_t>(rest_[0]);
        f.masked = (static_cast<uint8_t>(rest_[1]) & 0x80) != 0;
        uint64_t len = static_cast<uint8_t>(rest_[1]) & 0x7F;
        size_t at = 2;
        if (len == 126) {
            need(4);
            len = (uint64_t(uint8_t(rest_[2])) << 8) | uint8_t(rest_[3]);
            at = 4;
        } else if (len == 127) {
            need(10);
            len = 0;
            for (int i = 0; i < 8; ++i) len = (len << 8) | uint8_t(rest_[2 + i]);
            at = 10;
        }
        uint8_t m[4] = {};
        if (f.masked) {
            need(at + 4);
            for (int i = 0; i < 4; ++i) m[i] = static_cast<uint8_t>(rest_[at + i]);
            at += 4;
        }
        need(at + len);
        f.payload = rest_.substr(at, len);
        for (size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ m[i & 3]);
        rest_.erase(0, at + len);
        return f;
    }
    // True when the client closed its side (reads 0 bytes) within the limit.
    bool sees_end(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        char c;
        auto r = s_.read(&c, 1, limit);
        return r && *r == 0;
    }
    void close() { s_.close(); }

private:
    std::string read_some() {
        char buf[4096];
        auto r = s_.read(buf, sizeof buf, std::chrono::seconds(10));
        if (!r || *r == 0) throw std::runtime_error("peer read");
        return std::string(buf, *r);
    }
    net::Stream s_;
    std::string rest_;
};

// Listens on a free loopback port; serve() runs a script on the next connection in a thread.
class RawPeer {
public:
    RawPeer() {
        auto l = net::Listener::loopback(0);
        if (!l) throw std::runtime_error("listen");
        listener_.emplace(std::move(*l));
    }
    ~RawPeer() { join(); }
    uint16_t port() const { return listener_->port(); }
    void serve(std::function<void(PeerConn&)> script) {
        join();
        thread_ = std::thread([this, script = std::move(script)] {
            auto s = listener_->accept();
            if (!s) return;
            PeerConn c(std::move(*s));
            try {
                script(c);
            } catch (const std::exception& e) {
                failure_ = e.what();
            }
        });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // What went wrong in the script, if anything.
    const std::string& failure() const { return failure_; }

private:
    std::optional<net::Listener> listener_;
    std::thread thread_;
    std::string failure_;
};

}  // namespace zt::obs::testing
