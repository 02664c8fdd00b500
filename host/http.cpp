#include "host/http.h"

#include <algorithm>

namespace zt::http {

namespace {

using SteadyClock = std::chrono::steady_clock;

bool is_tchar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

ReadFailure fail(int status, std::string reason) { return {status, std::move(reason)}; }

// Splits the next CRLF-terminated line off text; a lone CR or LF inside it is an error.
bool next_line(std::string_view& text, std::string_view& line, bool& bad) {
    if (text.empty()) return false;
    const size_t crlf = text.find("\r\n");
    line = crlf == std::string_view::npos ? text : text.substr(0, crlf);
    text.remove_prefix(crlf == std::string_view::npos ? text.size() : crlf + 2);
    bad = line.find_first_of("\r\n") != std::string_view::npos;
    return true;
}

Result<Request, ReadFailure> parse_request_line(std::string_view line, const Limits& limits) {
    if (line.size() > limits.request_line) return err(fail(414, "request line too long"));
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return err(fail(400, "malformed request line"));
    Request r;
    r.method = std::string(line.substr(0, sp1));
    r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    const std::string_view version = line.substr(sp2 + 1);
    if (!is_token(r.method) || r.method.size() > 16) return err(fail(400, "malformed method"));
    if (r.target.empty() || r.target.front() != '/') return err(fail(400, "malformed target"));
    for (unsigned char c : r.target) {
        if (c <= 0x20 || c >= 0x7f) return err(fail(400, "malformed target"));
    }
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' || version[5] < '0' ||
        version[5] > '9' || version[7] < '0' || version[7] > '9')
        return err(fail(400, "malformed version"));
    if (version[5] != '1') return err(fail(505, "unsupported version"));
    r.minor_version = version[7] - '0';
    const size_t q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    return r;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

const std::string* Request::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (iequals(h.name, name)) return &h.value;
    }
    return nullptr;
}

size_t Request::count(std::string_view name) const {
    return static_cast<size_t>(
        std::count_if(headers.begin(), headers.end(), [&](const Header& h) { return iequals(h.name, name); }));
}

bool Request::keep_alive() const {
    // Connection is a comma-separated list of options.
    bool close = false, keep = false;
    for (const auto& h : headers) {
        if (!iequals(h.name, "connection")) continue;
        std::string_view v = h.value;
        while (!v.empty()) {
            const size_t comma = v.find(',');
            const std::string_view opt = trim_ows(v.substr(0, comma));
            if (iequals(opt, "close")) close = true;
            if (iequals(opt, "keep-alive")) keep = true;
            v.remove_prefix(comma == std::string_view::npos ? v.size() : comma + 1);
        }
    }
    if (close) return false;
    return minor_version >= 1 || keep;
}

std::optional<std::string_view> Request::query_param(std::string_view name) const {
    std::string_view q = query;
    while (!q.empty()) {
        const size_t amp = q.find('&');
        const std::string_view pair = q.substr(0, amp);
        const size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        q.remove_prefix(amp == std::string_view::npos ? q.size() : amp + 1);
    }
    return std::nullopt;
}

Result<Request, ReadFailure> parse_head(std::string_view head, const Limits& limits) {
    std::string_view line;
    bool bad = false;
    if (!next_line(head, line, bad) || bad) return err(fail(400, "malformed request line"));
    auto req = parse_request_line(line, limits);
    if (!req) return req;
    Request r = std::move(req).value();
    while (next_line(head, line, bad)) {
        if (bad) return err(fail(400, "malformed header line"));
        if (r.headers.size() >= limits.header_count) return err(fail(431, "too many headers"));
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return err(fail(400, "malformed header line"));
        const std::string_view name = line.substr(0, colon);
        if (!is_token(name)) return err(fail(400, "malformed header name"));  // also refuses folded lines
        const std::string_view value = trim_ows(line.substr(colon + 1));
        for (unsigned char c : value) {
            if ((c < 0x20 && c != '\t') || c == 0x7f) return err(fail(400, "malformed header value"));
        }
        r.headers.push_back({std::string(name), std::string(value)});
    }
    if (r.minor_version >= 1 && r.count("host") != 1) return err(fail(400, "missing or repeated Host"));
    if (r.count("host") > 1) return err(fail(400, "repeated Host"));
    return r;
}

bool RequestReader::fill(SteadyClock::time_point deadline, bool started, ReadFailure& f) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) {
        f = started ? fail(408, "request timed out") : fail(0, "idle");
        return false;
    }
    char chunk[16 * 1024];
    auto got = s_.read(chunk, sizeof chunk, left);
    if (!got) {
        const bool timeout = got.error().code == net::net_error::timed_out;
        f = started && timeout ? fail(408, "request timed out") : fail(0, got.error().text());
        return false;
    }
    if (*got == 0) {
        f = fail(0, "closed");
        return false;
    }
    buf_.append(chunk, *got);
    return true;
}

Result<Request, ReadFailure> RequestReader::next() {
    ReadFailure f;
    // Empty lines before a request are ignored.
    auto skip_blank_lines = [&] {
        size_t i = 0;
        while (i < buf_.size() && (buf_[i] == '\r' || buf_[i] == '\n')) ++i;
        if (i > 0) buf_.erase(0, i);
    };
    skip_blank_lines();
    auto deadline = SteadyClock::now() + lim_.idle;
    bool started = !buf_.empty();
    if (started) deadline = SteadyClock::now() + lim_.request;

    size_t scan = 0;  // where the searches for the line and head ends go on
    bool line_ended = false;
    size_t head_end = std::string::npos;
    while (true) {
        const size_t from = scan >= 3 ? scan - 3 : 0;
        head_end = buf_.find("\r\n\r\n", from);
        if (head_end != std::string::npos) break;
        if (!line_ended) line_ended = buf_.find("\r\n", scan >= 1 ? scan - 1 : 0) != std::string::npos;
        scan = buf_.size();
        if (!line_ended && buf_.size() > lim_.request_line) return err(fail(414, "request line too long"));
        if (buf_.size() > lim_.header_bytes) return err(fail(431, "headers too large"));
        if (!fill(deadline, started, f)) return err(f);
        if (!started) {
            skip_blank_lines();
            scan = 0;
            line_ended = false;
            if (!buf_.empty()) {
                started = true;
                deadline = SteadyClock::now() + lim_.request;
            }
        }
    }
    if (head_end > lim_.header_bytes) return err(fail(431, "headers too large"));
    auto parsed = parse_head(std::string_view(buf_).substr(0, head_end), lim_);
    if (!parsed) return parsed;
    Request r = std::move(parsed).value();
    buf_.erase(0, head_end + 4);
    if (!lim_.read_body) return r;

    if (r.header("transfer-encoding")) return err(fail(501, "transfer encodings are not supported"));
    size_t length = 0;
    if (const auto n = r.count("content-length"); n > 1) {
        return err(fail(400, "repeated Content-Length"));
    } else if (n == 1) {
        const std::string& v = *r.header("content-length");
        if (v.empty() || v.size() > 12 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return err(fail(400, "malformed Content-Length"));
        length = std::stoull(v);
        if (length > (lim_.body_for ? lim_.body_for(r) : lim_.body)) return err(fail(413, "body too large"));
    }
    while (buf_.size() < length) {
        if (!fill(deadline, true, f)) return err(f);
    }
    r.body = buf_.substr(0, length);
    buf_.erase(0, length);
    return r;
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "Unknown";
    }
}

std::string serialize(const Response& r, bool keep_alive, bool head_only) {
    std::string out;
    out.reserve(256 + (head_only ? 0 : r.body.size()));
    out += "HTTP/1.1 ";
    out += std::to_string(r.status);
    out += ' ';
    out += reason_phrase(r.status);
    out += "\r\n";
    for (const auto& h : r.headers) {
        out += h.name;
        out += ": ";
        out += h.value;
        out += "\r\n";
    }
    if (r.status != 204 && r.status != 304) {
        out += "Content-Length: ";
        out += std::to_string(r.body.size());
        out += "\r\n";
    }
    if (!keep_alive) out += "Connection: close\r\n";
    out += "\r\n";
    if (!head_only) out += r.body;
    return out;
}

}  // namespace zt::http
