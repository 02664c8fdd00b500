// HTTPS requests (GET): TLS 1.2 or later, certificates checked against the system's trusted
// roots (the Windows certificate store; on the simulated machine, its own roots when it lists
// any). Nothing but an https address is ever requested, redirects included.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/url.h"
#include "platform/cancel.h"
#include "platform/clock.h"

namespace zt::https {

struct Limits {
    // The whole request, redirects included, ends within this time (zero: no such limit).
    std::chrono::milliseconds total{20'000};
    // Abandoned when no byte arrives for this long (zero: no such limit).
    std::chrono::milliseconds stall{0};
    // A body longer than this is refused (and not read further).
    uint64_t max_body = 1u << 20;
    int max_redirects = 5;
    // Called on the requesting thread with the bytes received so far, as they arrive.
    std::function<void(uint64_t)> on_progress;
    // Set (the program ends): the request is given up with cancel::kEncerrando (on the workbench
    // within 20 ms; on Windows before the request and between pieces of the body).
    const cancel::Token* parar = nullptr;
};

struct Response {
    uint32_t status = 0;
    std::string body;
    url::Url url;  // the address that answered, after redirects
};

// GET of an https address. Any status is a response (the caller decides what it means); a
// refusal, a failed connection or TLS handshake, a time limit or an oversized body is an
// error, as one Portuguese text. Redirects (301, 302, 303, 307, 308) are followed to https
// addresses only, at most max_redirects of them.
Result<Response, std::string> get(const url::Url& address, const Limits& limits);

// Repeated transfers to one server (the network load test): the connection is kept between
// requests where the server allows it; redirects are not followed. `timeout` bounds the
// connection, each send, and each wait for the next bytes. Simulated call name: https.session
// (matched against the address); the simulated machine connects a host only to the loopback port
// machine.json "network"."hosts" gives it ({"speed.cloudflare.com": 8443}), keeping its name for
// the certificate check, and refuses any other outside host.
class Session {
public:
    struct Impl;
    explicit Session(std::unique_ptr<Impl> impl);
    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    ~Session();

    // With `parar` set, no request starts and one under way is let go (on the workbench at once;
    // WinHTTP has no safe way to interrupt a synchronous call, so there a transfer ends with its
    // next piece of data or its time-out). The token must outlive the session.
    static Result<Session, std::string> open(std::chrono::milliseconds timeout,
                                             const cancel::Token& parar = cancel::never());
    // GET. The body goes to on_data piece by piece as it arrives (at most buffer_size bytes a
    // piece); on_data answering false lets the response go at once, which is not a failure.
    // The answer is the status.
    Result<uint32_t, std::string> get(const url::Url& u, size_t buffer_size,
                                      const std::function<bool(std::span<const char>)>& on_data);
    // POST of the body (application/octet-stream); the answer's body is not read.
    Result<uint32_t, std::string> post(const url::Url& u, std::string_view body);

private:
    std::unique_ptr<Impl> impl_;
};

// The texts shared by both machines' exchanges.
std::string not_https_text(const url::Url& u);
std::string timeout_text(const url::Url& u, std::chrono::milliseconds limit);
std::string too_large_text(uint64_t max_body);

namespace detail {

// One exchange, without following redirects. Each machine has its own.
struct Exchange {
    uint32_t status = 0;
    std::optional<std::string> location;
    std::string body;
};
Result<Exchange, std::string> exchange(const url::Url& u, const Limits& limits, clk::MonoTime deadline);

}  // namespace detail

}  // namespace zt::https
