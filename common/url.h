// Web addresses (scheme://host[:port]/path?query) as the program's network clients take them:
// parsed strictly, with Portuguese error texts, and resolved against a base for redirects.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zt::url {

struct Url {
    std::string scheme;  // lower case
    std::string host;    // lower case; an IPv6 address without its brackets
    std::optional<uint16_t> port;
    std::string target = "/";  // path and query, starting with "/"; no fragment

    bool is_https() const { return scheme == "https"; }
    // The port, or the scheme's usual one (443 for https, 80 for http, 0 when unknown).
    uint16_t effective_port() const;
    // The path without the query.
    std::string path() const;
    // The address as text.
    std::string text() const;
};

// Parses an absolute address. Refused: no scheme, no host, user names or passwords in the
// address, spaces, control characters and backslashes, non-ASCII host names, bad ports, more
// than 4096 bytes. The fragment is dropped; bytes beyond ASCII in the path are percent-encoded.
Result<Url, std::string> parse(std::string_view text);

// A reference (absolute, "//host/...", "/path", "?query" or a relative path) resolved against
// base, as a Location header is.
Result<Url, std::string> resolve(const Url& base, std::string_view reference);

}  // namespace zt::url
