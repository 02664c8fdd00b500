// HTTP/1.1 requests and responses over a stream: a bounded request reader (request line,
// headers and body each have a limit, a request must arrive within a time limit) and the
// response writer. Shared by the window host and the phone panel.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/net.h"

namespace zt::http {

struct Request;

struct Limits {
    size_t request_line = 8 * 1024;
    size_t header_bytes = 16 * 1024;  // request line and headers together
    size_t header_count = 64;
    size_t body = 1024 * 1024;
    // The body limit of one request, decided from its head (empty: `body` for every request).
    std::function<size_t(const Request& head)> body_for;
    // false: a request ends with its head; a body is neither checked nor read (for a server that
    // answers one request and closes).
    bool read_body = true;
    // Waiting for the first byte of the next request on an open connection.
    std::chrono::milliseconds idle{30'000};
    // From the first byte of a request until its last.
    std::chrono::milliseconds request{10'000};
    // Each write of an answer.
    std::chrono::milliseconds write{10'000};
};

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // target up to "?"
    std::string query;   // after "?", without it
    int minor_version = 1;
    std::vector<Header> headers;
    std::string body;

    // The first header of that name (ASCII case ignored), or none.
    const std::string* header(std::string_view name) const;
    size_t count(std::string_view name) const;
    // Whether the client keeps the connection open after this request.
    bool keep_alive() const;
    // The value of a query parameter (no percent-decoding), or none.
    std::optional<std::string_view> query_param(std::string_view name) const;
};

// Why no request was read. status 0: the connection ended quietly (closed, timed out or
// interrupted between requests); otherwise the 4xx/5xx status to answer before closing.
struct ReadFailure {
    int status = 0;
    std::string reason;
};

// Reads requests one after another from one connection (bytes past a request stay for the next).
// Linear in the bytes received.
class RequestReader {
public:
    RequestReader(net::Stream& stream, const Limits& limits) : s_(stream), lim_(limits) {}
    Result<Request, ReadFailure> next();

private:
    // Reads more bytes until deadline; false with the failure set.
    bool fill(std::chrono::steady_clock::time_point deadline, bool started, ReadFailure& f);

    net::Stream& s_;
    Limits lim_;
    std::string buf_;
};

// Parses a request head (request line and header lines, without the blank line).
Result<Request, ReadFailure> parse_head(std::string_view head, const Limits& limits);

struct Response {
    int status = 200;
    std::vector<Header> headers;
    std::string body;

    Response& set(std::string name, std::string value) {
        headers.push_back({std::move(name), std::move(value)});
        return *this;
    }
};

std::string_view reason_phrase(int status);
// The whole response as bytes, with Content-Length and, when the connection ends after it,
// "Connection: close". A HEAD answer carries the length but no body.
std::string serialize(const Response& r, bool keep_alive, bool head_only = false);

bool iequals(std::string_view a, std::string_view b);

}  // namespace zt::http
