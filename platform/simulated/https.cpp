// The workbench's HTTPS client: libcurl (multi interface) with our own time limits on the
// injectable clock, so tests can run a 20-second limit in an instant. The machine's certificate
// store: the PEM roots in machine.json "trustedRootsPem" when present (and then only those),
// else the system's bundle. Failure injection: "https.get" with the address as its path.
#include <curl/curl.h>

#include <fmt/format.h>

#include "common/text.h"
#include "platform/https.h"
#include "platform/error.h"
#include "platform/simulated/curl_sim.h"
#include "platform/simulated/machine.h"

namespace zt::https::detail {

namespace {

struct Transfer {
    uint64_t max_body = 0;
    std::string body;
    bool too_large = false;
    std::optional<std::string> location;
    uint64_t received = 0;  // head and body bytes, for the stall limit
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    t->received += len;
    if (t->body.size() + len > t->max_body) {
        t->too_large = true;
        return 0;  // aborts the transfer
    }
    t->body.append(data, len);
    return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    t->received += len;
    std::string_view line(data, len);
    if (line.substr(0, 5) == "HTTP/") t->location.reset();  // a new response's head (after a 1xx)
    if (text::istarts_with_ascii(line, "location:")) t->location = text::trim(line.substr(9));
    return len;
}

struct EasyDeleter {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

}  // namespace

Result<Exchange, std::string> exchange(const url::Url& u, const Limits& limits, clk::MonoTime deadline) {
    if (!u.is_https()) return err(not_https_text(u));
    if (auto code = sim::injected("https.get", u.text()))
        return err(fmt::format("não consegui conectar a {}: {}", u.host, os_error(*code).text()));
    sim_curl::global_init();

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return err(std::string("não consegui preparar a conexão"));
    CURL* e = easy.get();
    Transfer t;
    t.max_body = limits.max_body;
    char errbuf[CURL_ERROR_SIZE] = {};
    const std::string address = u.text();
    const auto roots = sim_curl::machine_roots();

    sim_curl::secure_options(e, address, roots);
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_multi_add_handle(multi.get(), e);

    // The limits are checked on the injectable clock between short waits on the sockets.
    auto last_activity = clk::mono();
    uint64_t seen = 0;
    std::optional<std::string> timed_out;
    int running = 1;
    while (running) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        if (!running) break;
        if (t.received != seen) {
            seen = t.received;
            if (limits.on_progress) limits.on_progress(seen);
            last_activity = clk::mono();
        }
        const auto now = clk::mono();
        if (limits.parar && limits.parar->requested()) {
            timed_out = std::string(cancel::kEncerrando);
            break;
        }
        if (now >= deadline) {
            timed_out = timeout_text(u, limits.total);
            break;
        }
        if (limits.stall.count() > 0 && now - last_activity >= limits.stall) {
            timed_out = timeout_text(u, limits.stall);
            break;
        }
        curl_multi_poll(multi.get(), nullptr, 0, 20, nullptr);
    }
    CURLcode result = CURLE_OK;
    if (!timed_out) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
            if (msg->msg == CURLMSG_DONE) result = msg->data.result;
        }
    }
    curl_multi_remove_handle(multi.get(), e);
    if (timed_out) return err(*timed_out);
    if (t.too_large || result == CURLE_FILESIZE_EXCEEDED) return err(too_large_text(limits.max_body));
    if (result != CURLE_OK) {
        const std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
        switch (result) {
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CACERT_BADFILE:
                return err(fmt::format("falha na conexão segura com {}: {}", u.host, detail));
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_CONNECT:
                return err(fmt::format("não consegui conectar a {}: {}", u.host, detail));
            default: return err(fmt::format("falha ao consultar {}: {}", address, detail));
        }
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    Exchange ex;
    ex.status = static_cast<uint32_t>(status);
    ex.location = std::move(t.location);
    ex.body = std::move(t.body);
    return ex;
}

}  // namespace zt::https::detail
