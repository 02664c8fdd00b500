// A raw HTTP client for the host's tests: sends bytes as given, reads the answer.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/http.h"
#include "platform/net.h"

namespace zt::testing {

struct RawResponse {
    int status = 0;  // 0: no answer (connection closed without one)
    std::vector<http::Header> headers;
    std::string body;
    const std::string* header(std::string_view name) const {
        for (const auto& h : headers) {
            if (http::iequals(h.name, name)) return &h.value;
        }
        return nullptr;
    }
};

// Reads until the peer closes or the limit passes.
inline std::string read_all(net::Stream& s, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string out;
    char buf[8192];
    while (true) {
        auto got = s.read(buf, sizeof buf, limit);
        if (!got || *got == 0) return out;
        out.append(buf, *got);
    }
}

inline RawResponse parse_response(const std::string& raw) {
    RawResponse r;
    const size_t end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return r;
    r.status = std::stoi(raw.substr(9, 3));
    size_t pos = raw.find("\r\n") + 2;
    while (pos < end) {
        const size_t eol = raw.find("\r\n", pos);
        const std::string line = raw.substr(pos, eol - pos);
        const size_t colon = line.find(':');
        r.headers.push_back({line.substr(0, colon), line.substr(colon + 2)});
        pos = eol + 2;
    }
    r.body = raw.substr(end + 4);
    return r;
}

// Sends the bytes on a new connection and reads everything the server sends until it closes.
inline RawResponse send_raw(uint16_t port, const std::string& bytes,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto s = net::connect_loopback(port, std::chrono::seconds(5));
    if (!s) return {};
    if (!s->write_all(bytes, std::chrono::seconds(5))) return {};
    return parse_response(read_all(*s, limit));
}

// One request with "Connection: close"; Host is 127.0.0.1:<port> unless given in headers. `limit`
// bounds each wait for the answer's bytes.
inline RawResponse request(uint16_t port, const std::string& method, const std::string& target,
                           std::vector<http::Header> headers = {}, const std::string& body = {},
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string raw = method + " " + target + " HTTP/1.1\r\n";
    bool has_host = false;
    for (const auto& h : headers) has_host = has_host || http::iequals(h.name, "host");
    if (!has_host) raw += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& h : headers) raw += h.name + ": " + h.value + "\r\n";
    if (!body.empty() || method == "POST") raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "Connection: close\r\n\r\n" + body;
    return send_raw(port, raw, limit);
}

}  // namespace zt::testing
