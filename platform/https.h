// HTTPS requests (GET): TLS 1.2 or later, certificates checked against the system's trusted
// roots (the Windows certificate store; on the simulated machine, its own roots when it lists
// any). Nothing but an https address is ever requested, redirects included.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/url.h"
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
