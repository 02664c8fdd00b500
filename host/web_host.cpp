#include "host/web_host.h"

#include <algorithm>

#include "common/json.h"
#include "host/assets.h"
#include "platform/dialogs.h"
#include "platform/random.h"

namespace zt::host {

namespace {

constexpr const char* kCsp =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

http::Response empty(int status) {
    http::Response r{status, {}, {}};
    add_security_headers(r);
    return r;
}

http::Response json_answer(int status, std::string body) {
    http::Response r{status, {}, std::move(body)};
    r.set("Content-Type", "application/json; charset=utf-8");
    r.set("Cache-Control", "no-store");
    add_security_headers(r);
    return r;
}

std::string hex(const uint8_t* p, size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::optional<uint64_t> parse_event_id(const std::string* v) {
    if (!v || v->empty() || v->size() > 19) return std::nullopt;
    uint64_t n = 0;
    for (char c : *v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

bool is_json_type(const std::string* ct) {
    if (!ct) return false;
    std::string_view v = *ct;
    v = v.substr(0, v.find(';'));
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    return http::iequals(v, "application/json");
}

}  // namespace

// A command waiting for its answer on the connection's thread.
struct WebHost::Pending {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Answer> answer;
    void give(Answer a) {
        {
            std::lock_guard l(m);
            if (answer) return;
            answer = std::move(a);
        }
        cv.notify_all();
    }
    Answer wait() {
        std::unique_lock l(m);
        cv.wait(l, [&] { return answer.has_value(); });
        return *answer;
    }
};

void add_security_headers(http::Response& r) {
    r.set("Content-Security-Policy", kCsp);
    r.set("X-Content-Type-Options", "nosniff");
    r.set("Referrer-Policy", "no-referrer");
    r.set("X-Frame-Options", "DENY");
    r.set("Cross-Origin-Opener-Policy", "same-origin");
    r.set("Cross-Origin-Resource-Policy", "same-origin");
}

bool equal_secret(std::string_view a, std::string_view b) {
    // Every byte of the expected text is looked at, whatever the other text holds.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

http::ServerOptions WebHost::server_options() {
    http::ServerOptions o{opt_.limits, opt_.max_connections, "zantor-host"};
    // Only the page's own picture, with the key, may be larger than any other request.
    o.limits.body_for = [this, body = opt_.limits.body](const http::Request& head) {
        return head.path == "/ipc/salvar_arquivo" && from_page(head) && authorised(head)
                   ? std::max(body, kSaveFileBodyLimit)
                   : body;
    };
    o.trusted = [this](const http::Request& req) { return from_page(req) && authorised(req); };
    return o;
}

WebHost::WebHost(WebHostOptions options)
    : opt_(std::move(options)),
      server_(server_options(), [this](const http::Request& req, http::Conn& conn) { return handle(req, conn); }) {}

WebHost::~WebHost() { (void)stop(); }

OsResult<void> WebHost::start() {
    uint8_t secret[32];
    if (auto r = rnd::fill(secret, sizeof secret); !r) return err(r.error());
    token_ = hex(secret, sizeof secret);
    return server_.start(0);
}

bool WebHost::stop(std::string_view unanswered, const std::function<bool(std::thread::id)>& held) {
    // The page is waited for at most this long: the streams send what the program said last
    // (that it is ending), and the answers under way, the cancelled commands' among them, go out.
    const auto flush = std::chrono::steady_clock::now() + kFlushLimit;
    server_.stop_accepting();
    {
        std::lock_guard l(m_);
        stopping_ = true;
        for (const auto& w : waiting_) w->give({false, std::string(unanswered)});
    }
    hub_.close();
    {
        std::unique_lock l(m_);
        streams_cv_.wait_until(l, flush, [this] { return streams_ == 0; });
    }
    return server_.stop_until(flush, held);
}

WebHost::StreamCount::StreamCount(WebHost& h) : h_(h) {
    std::lock_guard l(h_.m_);
    ++h_.streams_;
}

WebHost::StreamCount::~StreamCount() {
    {
        std::lock_guard l(h_.m_);
        --h_.streams_;
    }
    h_.streams_cv_.notify_all();
}

std::string WebHost::page_url() const {
    return "http://127.0.0.1:" + std::to_string(port()) + "/#t=" + token_;
}

bool WebHost::from_page(const http::Request& req) const {
    const std::string host = "127.0.0.1:" + std::to_string(port());
    const std::string* h = req.header("host");
    if (!h || *h != host) return false;
    if (req.count("origin") > 1) return false;
    const std::string* origin = req.header("origin");
    return !origin || *origin == "http://" + host;
}

bool WebHost::authorised(const http::Request& req) const {
    if (token_.empty()) return false;
    std::string_view given;
    if (req.path == "/events") {
        auto t = req.query_param("t");
        if (!t) return false;
        given = *t;
    } else {
        if (req.count("authorization") != 1) return false;
        std::string_view v = *req.header("authorization");
        constexpr std::string_view kBearer = "Bearer ";
        if (v.substr(0, kBearer.size()) != kBearer) return false;
        given = v.substr(kBearer.size());
    }
    return equal_secret(token_, given);
}

std::optional<http::Response> WebHost::handle(const http::Request& req, http::Conn& conn) {
    if (!from_page(req)) return empty(403);
    const bool is_ipc = req.path.rfind("/ipc/", 0) == 0;
    const bool is_window = req.path.rfind("/janela/", 0) == 0;
    const bool is_events = req.path == "/events";
    const bool is_dialog = req.path == "/dialogo/salvar";
    if (is_ipc || is_window || is_events || is_dialog) {
        if (!authorised(req)) return empty(403);
        if (is_events) {
            if (req.method != "GET") return empty(405);
            return event_stream(req, conn);
        }
        if (req.method != "POST") return empty(405);
        if (is_dialog) return save_dialog(req);
        return is_ipc ? command(req) : window_event(req);
    }
    return asset(req);
}

http::Response WebHost::command(const http::Request& req) {
    const std::string name = req.path.substr(5);
    if (!is_json_type(req.header("content-type"))) return empty(415);
    json::Json args = json::Json::object();
    if (!std::all_of(req.body.begin(), req.body.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; })) {
        auto parsed = json::parse_strict(req.body);
        if (!parsed) {
            return json_answer(400, json::dump(json::Json("invalid args for command `" + name + "`: " + parsed.error())));
        }
        args = std::move(parsed).value();
    }
    if (!args.is_object()) {
        return json_answer(400, json::dump(json::Json("invalid args for command `" + name +
                                                      "`: expected an object of named arguments")));
    }
    if (!opt_.on_command) return json_answer(400, json::dump(json::Json(command_not_found_text(name))));

    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard l(m_);
        if (stopping_) return empty(503);
        waiting_.insert(pending);
    }
    Invocation inv;
    inv.command = name;
    inv.args = std::move(args);
    inv.resolver = Resolver([pending](Answer a) { pending->give(std::move(a)); });
    opt_.on_command(std::move(inv));
    const Answer a = pending->wait();
    {
        std::lock_guard l(m_);
        waiting_.erase(pending);
    }
    if (a.ok) return json_answer(200, a.body);
    return json_answer(400, json::dump(json::Json(a.body)));
}

std::optional<http::Response> WebHost::event_stream(const http::Request& req, http::Conn& conn) {
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n";
    http::Response sec;
    add_security_headers(sec);
    for (const auto& h : sec.headers) head += h.name + ": " + h.value + "\r\n";
    head += "\r\nretry: 1000\n\n";
    if (!conn.write(head)) return std::nullopt;
    conn.streaming();
    StreamCount counted(*this);

    // The browser's own reconnection names the last event in a header; a page that opens a new
    // stream after the browser gave up names it in the address.
    auto last_seen = parse_event_id(req.header("last-event-id"));
    if (!last_seen) {
        if (auto q = req.query_param("ultimo")) {
            const std::string v(*q);
            last_seen = parse_event_id(&v);
        }
    }
    uint64_t last = last_seen.value_or(0);
    auto send = [&](const std::vector<Event>& events) {
        std::string out;
        for (const auto& e : events) {
            out += sse_block(e);
            last = e.id;
        }
        return out.empty() || conn.write(out);
    };
    auto backlog = hub_.backlog(last_seen);
    if (!send(backlog.events)) return std::nullopt;
    last = backlog.last;
    while (!conn.closing()) {
        auto events = hub_.wait_after(last, opt_.heartbeat);
        if (!events.empty()) {
            if (!send(events)) break;
            continue;
        }
        if (hub_.closed() || !conn.write(":\n\n")) break;
    }
    return std::nullopt;
}

http::Response WebHost::window_event(const http::Request& req) {
    const std::string_view what = std::string_view(req.path).substr(8);
    WindowEvent e;
    if (what == "fechar") e = WindowEvent::CloseRequested;
    else if (what == "minimizar") e = WindowEvent::Minimized;
    else if (what == "restaurar") e = WindowEvent::Restored;
    else return empty(404);
    if (opt_.on_window_event) opt_.on_window_event(e);
    return empty(204);
}

// The page proposes the dialog's texts; the dialog, not the page, decides the path.
http::Response WebHost::save_dialog(const http::Request& req) {
    if (!is_json_type(req.header("content-type"))) return empty(415);
    auto refused = [] { return json_answer(400, json::dump(json::Json("pedido inválido para a janela de salvar"))); };
    auto parsed = json::parse_strict(req.body);
    if (!parsed || !parsed->is_object()) return refused();
    const json::Json& a = *parsed;
    auto text = [&a](const char* key, size_t max) -> std::optional<std::string> {
        auto it = a.find(key);
        if (it == a.end() || !it->is_string()) return std::nullopt;
        std::string v = it->get<std::string>();
        if (v.size() > max) return std::nullopt;
        return v;
    };
    auto title = text("titulo", 120);
    auto name = text("nome", 200);
    auto label = text("tipo", 80);
    auto ext = text("extensao", 10);
    if (!title || !name || !label || !ext || ext->empty() ||
        !std::all_of(ext->begin(), ext->end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        }))
        return refused();
    // Only a file name is proposed: nothing that names a folder or a drive.
    const size_t cut = name->find_last_of("\\/:");
    if (cut != std::string::npos) name->erase(0, cut + 1);

    const cancel::Token& ending = opt_.shutdown ? *opt_.shutdown : cancel::never();
    auto chosen = dialogs::save_file({*title, *name, *label, *ext}, ending);
    if (chosen && !*chosen && ending.requested())
        return json_answer(400, json::dump(json::Json(std::string(cancel::kEncerrando))));
    if (!chosen) {
        return json_answer(400, json::dump(json::Json("não consegui abrir a janela de salvar: " + chosen.error().text())));
    }
    return json_answer(200, *chosen ? json::dump(json::Json(**chosen)) : std::string("null"));
}

http::Response WebHost::asset(const http::Request& req) const {
    if (req.method != "GET" && req.method != "HEAD") return empty(405);
    const Asset* a = find_asset(req.path);
    if (!a) return empty(404);
    const std::string* accept = req.header("accept-encoding");
    const bool gzip = accept && accepts_gzip(*accept);
    http::Response r{200, {}, gzip ? std::string(reinterpret_cast<const char*>(a->gzip), a->size)
                                   : std::string(reinterpret_cast<const char*>(a->plain), a->plain_size)};
    r.set("Content-Type", a->content_type);
    if (gzip) r.set("Content-Encoding", "gzip");
    r.set("Vary", "Accept-Encoding");
    r.set("Cache-Control", "no-cache");
    add_security_headers(r);
    return r;
}

}  // namespace zt::host
