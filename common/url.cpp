#include "common/url.h"

#include <vector>

#include "common/text.h"

namespace zt::url {

namespace {

constexpr size_t kMaxLength = 4096;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "scheme:" at the start, as RFC 3986 defines a scheme.
std::optional<size_t> scheme_end(std::string_view s) {
    if (s.empty() || !is_alpha(s[0])) return std::nullopt;
    for (size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ':') return i;
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return std::nullopt;
}

Result<void, std::string> check_characters(std::string_view s) {
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F || c == '\\') return err(std::string("caractere não permitido no endereço"));
    }
    return {};
}

// Path and query: bytes beyond ASCII percent-encoded; the fragment dropped.
std::string clean_target(std::string_view rest) {
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    std::string out;
    out.reserve(rest.size());
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : rest) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

// RFC 3986 5.2.4, on the path part of a target (the query is kept as it is). One pass over the
// segments, so the work stays linear in the path's length.
std::string remove_dot_segments(std::string_view target) {
    std::string_view path = target;
    std::string_view query;
    if (auto q = target.find('?'); q != std::string_view::npos) {
        path = target.substr(0, q);
        query = target.substr(q);
    }
    std::vector<std::string_view> out;
    bool trailing_slash = false;
    size_t i = 0;
    // path starts with '/'
    while (i < path.size()) {
        size_t j = path.find('/', i + 1);
        if (j == std::string_view::npos) j = path.size();
        std::string_view seg = path.substr(i + 1, j - i - 1);
        trailing_slash = false;
        if (seg == ".") {
            trailing_slash = true;
        } else if (seg == "..") {
            if (!out.empty()) out.pop_back();
            trailing_slash = true;
        } else {
            out.push_back(seg);
        }
        i = j;
    }
    std::string result;
    for (auto seg : out) {
        result.push_back('/');
        result.append(seg);
    }
    if (trailing_slash || result.empty()) result.push_back('/');
    result.append(query);
    return result;
}

Result<std::string, std::string> parse_host(std::string_view h) {
    if (h.empty()) return err(std::string("servidor vazio no endereço"));
    if (h.front() == '[') {
        if (h.size() < 3 || h.back() != ']') return err(std::string("nome de servidor inválido"));
        std::string_view inner = h.substr(1, h.size() - 2);
        for (char c : inner) {
            const bool hex = is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex && c != ':' && c != '.') return err(std::string("nome de servidor inválido"));
        }
        if (inner.find(':') == std::string_view::npos) return err(std::string("nome de servidor inválido"));
        return text::ascii_lower(inner);
    }
    if (h.size() > 253) return err(std::string("nome de servidor inválido"));
    size_t label = 0;
    for (size_t i = 0; i < h.size(); ++i) {
        const char c = h[i];
        if (c == '.') {
            if (label == 0) return err(std::string("nome de servidor inválido"));
            label = 0;
            continue;
        }
        if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '_') return err(std::string("nome de servidor inválido"));
        if (++label > 63) return err(std::string("nome de servidor inválido"));
    }
    return text::ascii_lower(h);
}

}  // namespace

uint16_t Url::effective_port() const {
    if (port) return *port;
    if (scheme == "https") return 443;
    if (scheme == "http") return 80;
    return 0;
}

std::string Url::path() const {
    auto q = target.find('?');
    return q == std::string::npos ? target : target.substr(0, q);
}

std::string Url::text() const {
    std::string out = scheme + "://";
    if (host.find(':') != std::string::npos) out += "[" + host + "]";
    else out += host;
    if (port) out += ":" + std::to_string(*port);
    out += target;
    return out;
}

Result<Url, std::string> parse(std::string_view s) {
    if (s.empty()) return err(std::string("endereço vazio"));
    if (s.size() > kMaxLength) return err(std::string("endereço longo demais"));
    if (auto r = check_characters(s); !r) return err(r.error());
    auto colon = scheme_end(s);
    if (!colon) return err(std::string("falta o esquema do endereço (como https://)"));
    Url u;
    u.scheme = text::ascii_lower(s.substr(0, *colon));
    std::string_view rest = s.substr(*colon + 1);
    if (rest.substr(0, 2) != "//") return err(std::string("falta o servidor no endereço"));
    rest.remove_prefix(2);
    const size_t auth_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, auth_end);
    rest = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);
    if (authority.find('@') != std::string_view::npos)
        return err(std::string("o endereço não pode trazer usuário ou senha"));
    if (authority.find('%') != std::string_view::npos) return err(std::string("nome de servidor inválido"));

    std::string_view host = authority;
    std::optional<std::string_view> port_text;
    const size_t close = authority.rfind(']');
    const size_t pc = authority.rfind(':');
    if (pc != std::string_view::npos && (close == std::string_view::npos || pc > close)) {
        host = authority.substr(0, pc);
        port_text = authority.substr(pc + 1);
    }
    auto h = parse_host(host);
    if (!h) return err(h.error());
    u.host = std::move(*h);
    if (port_text && !port_text->empty()) {
        if (port_text->size() > 5) return err(std::string("porta inválida no endereço"));
        uint32_t p = 0;
        for (char c : *port_text) {
            if (!is_digit(c)) return err(std::string("porta inválida no endereço"));
            p = p * 10 + static_cast<uint32_t>(c - '0');
        }
        if (p == 0 || p > 65535) return err(std::string("porta inválida no endereço"));
        if (p != Url{u.scheme, "", std::nullopt, "/"}.effective_port()) u.port = static_cast<uint16_t>(p);
    }
    std::string target = clean_target(rest);
    if (target.empty() || target[0] == '?') target.insert(target.begin(), '/');
    u.target = remove_dot_segments(target);
    return u;
}

Result<Url, std::string> resolve(const Url& base, std::string_view ref) {
    if (ref.size() > kMaxLength) return err(std::string("endereço longo demais"));
    if (scheme_end(ref)) return parse(ref);
    if (auto r = check_characters(ref); !r) return err(r.error());
    if (ref.substr(0, 2) == "//") return parse(base.scheme + ":" + std::string(ref));
    Url u = base;
    std::string target = clean_target(ref);
    if (target.empty()) return u;  // the same document
    if (target[0] == '/') {
        u.target = remove_dot_segments(target);
    } else if (target[0] == '?') {
        u.target = base.path() + target;
    } else {
        std::string dir = base.path();
        dir.resize(dir.rfind('/') + 1);
        u.target = remove_dot_segments(dir + target);
    }
    return u;
}

}  // namespace zt::url
