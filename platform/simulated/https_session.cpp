// Repeated transfers on the workbench: one libcurl handle kept for the session, so that its
// connection is reused. Outside hosts reach only the loopback port machine.json names for them.
#include <curl/curl.h>

#include <fmt/format.h>

#include "common/text.h"
#include "platform/error.h"
#include "platform/https.h"
#include "platform/simulated/curl_sim.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/network_sim.h"

namespace zt::https {

namespace {

struct Sink {
    const std::function<bool(std::span<const char>)>* on_data = nullptr;
    bool stopped = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<Sink*>(user);
    const size_t len = size * n;
    if (!s->on_data) return len;
    if (!(*s->on_data)(std::span<const char>(data, len))) {
        s->stopped = true;
        return 0;  // ends the transfer
    }
    return len;
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// Called often while bytes move and about once a second while they do not: a set token ends the
// transfer.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const cancel::Token*>(user)->requested() ? 1 : 0;
}

bool is_loopback(std::string_view host) { return host == "127.0.0.1" || text::iequals_ascii(host, "localhost"); }

}  // namespace

struct Session::Impl {
    CURL* easy = nullptr;
    std::chrono::milliseconds timeout{20'000};
    const cancel::Token* parar = &cancel::never();
    std::optional<std::string> roots;
    ~Impl() {
        if (easy) curl_easy_cleanup(easy);
    }

    // Options of one request; the handle's connections survive curl_easy_reset.
    Result<void, std::string> prepare(const url::Url& u, std::string& address, curl_slist*& connect_to, char* errbuf) {
        if (!u.is_https()) return err(not_https_text(u));
        if (parar->requested()) return err(std::string(cancel::kEncerrando));
        if (auto code = sim::injected("https.session", u.text()))
            return err(fmt::format("não consegui conectar a {}: {}", u.host, os_error(*code).text()));
        std::string target;
        if (!is_loopback(u.host)) {
            const auto port = sim::host_port(u.host);
            if (!port) return err(fmt::format("não consegui conectar a {}: o endereço não está ao alcance", u.host));
            target = fmt::format("{}:{}:127.0.0.1:{}", u.host, u.effective_port(), *port);
            connect_to = curl_slist_append(nullptr, target.c_str());
        }
        curl_easy_reset(easy);
        address = u.text();
        sim_curl::secure_options(easy, address, roots);
        if (connect_to) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
        // Abandoned when no byte moves for the time-out.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>((timeout.count() + 999) / 1000));
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, progress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, const_cast<cancel::Token*>(parar));
        return {};
    }

    Result<uint32_t, std::string> perform(const url::Url& u, const std::string& address, curl_slist* connect_to,
                                          const char* errbuf, const bool* stopped_by_caller) {
        const CURLcode rc = curl_easy_perform(easy);
        if (connect_to) curl_slist_free_all(connect_to);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (rc == CURLE_WRITE_ERROR && stopped_by_caller && *stopped_by_caller) return static_cast<uint32_t>(status);
        if (rc == CURLE_ABORTED_BY_CALLBACK) return err(std::string(cancel::kEncerrando));
        if (rc != CURLE_OK) {
            const std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
            switch (rc) {
                case CURLE_OPERATION_TIMEDOUT: return err(timeout_text(u, timeout));
                case CURLE_SSL_CONNECT_ERROR:
                case CURLE_PEER_FAILED_VERIFICATION:
                    return err(fmt::format("falha na conexão segura com {}: {}", u.host, detail));
                case CURLE_COULDNT_CONNECT: return err(fmt::format("não consegui conectar a {}: {}", u.host, detail));
                default: return err(fmt::format("falha ao consultar {}: {}", address, detail));
            }
        }
        return static_cast<uint32_t>(status);
    }
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

Result<Session, std::string> Session::open(std::chrono::milliseconds timeout, const cancel::Token& parar) {
    sim_curl::global_init();
    auto impl = std::make_unique<Impl>();
    impl->easy = curl_easy_init();
    if (!impl->easy) return err(std::string("não consegui preparar a conexão"));
    impl->timeout = timeout;
    impl->parar = &parar;
    impl->roots = sim_curl::machine_roots();
    return Session(std::move(impl));
}

Result<uint32_t, std::string> Session::get(const url::Url& u, size_t buffer_size,
                                           const std::function<bool(std::span<const char>)>& on_data) {
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string address;
    curl_slist* connect_to = nullptr;
    if (auto r = impl_->prepare(u, address, connect_to, errbuf); !r) return err(std::move(r).error());
    Sink sink{&on_data};
    curl_easy_setopt(impl_->easy, CURLOPT_BUFFERSIZE, static_cast<long>(buffer_size));
    curl_easy_setopt(impl_->easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(impl_->easy, CURLOPT_WRITEDATA, &sink);
    return impl_->perform(u, address, connect_to, errbuf, &sink.stopped);
}

Result<uint32_t, std::string> Session::post(const url::Url& u, std::string_view body) {
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string address;
    curl_slist* connect_to = nullptr;
    if (auto r = impl_->prepare(u, address, connect_to, errbuf); !r) return err(std::move(r).error());
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(impl_->easy, CURLOPT_POST, 1L);
    curl_easy_setopt(impl_->easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(impl_->easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(impl_->easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(impl_->easy, CURLOPT_WRITEFUNCTION, discard);
    auto r = impl_->perform(u, address, connect_to, errbuf, nullptr);
    curl_slist_free_all(headers);
    return r;
}

}  // namespace zt::https
