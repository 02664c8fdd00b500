#include "tests/support/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "common/base64.h"

namespace zt::testing {

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void run(const std::string& cmd) {
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("falhou: " + cmd);
}

std::string make_temp_dir(const char* name) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    return tmpl;
}

void make_ca(const std::string& dir, const std::string& name) {
    run(fmt::format("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout {0}/{1}.key "
                    "-out {0}/{1}.pem -days 3 -subj '/CN=Zantor {1}' "
                    "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign",
                    dir, name));
}

TestPki build_pki() {
    TestPki p;
    p.dir = make_temp_dir("zt-pki");
    make_ca(p.dir, "ca");
    make_ca(p.dir, "outra-ca");
    {
        std::ofstream ext(p.dir + "/ext.cnf");
        ext << "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:speed.cloudflare.com\nbasicConstraints=CA:FALSE\n"
               "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";
    }
    run(fmt::format("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout {0}/srv.key "
                    "-out {0}/srv.csr -subj '/CN=127.0.0.1'",
                    p.dir));
    run(fmt::format("openssl x509 -req -in {0}/srv.csr -CA {0}/ca.pem -CAkey {0}/ca.key -CAcreateserial "
                    "-out {0}/srv.pem -days 3 -extfile {0}/ext.cnf",
                    p.dir));
    p.ca_pem = read_text(p.dir + "/ca.pem");
    p.other_ca_pem = read_text(p.dir + "/outra-ca.pem");
    p.cert_file = p.dir + "/srv.pem";
    p.key_file = p.dir + "/srv.key";
    return p;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace

bool tool_available(const char* name) {
    return std::system(fmt::format("command -v {} >/dev/null 2>&1", name).c_str()) == 0;
}

const TestPki& test_pki() {
    static const TestPki pki = build_pki();
    return pki;
}

HttpsServer::HttpsServer() {
    // A client that lets a response go closes its end while the server still writes.
    ::signal(SIGPIPE, SIG_IGN);
    const TestPki& pki = test_pki();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, pki.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, pki.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("servidor de teste: certificado");
    ctx_ = ctx;
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0)
        throw std::runtime_error("servidor de teste: bind");
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsServer::~HttpsServer() {
    {
        std::lock_guard l(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    acceptor_.join();
    for (auto& w : workers_) w.join();
    ::close(listen_fd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void HttpsServer::route(const std::string& path, Reply reply) {
    std::lock_guard l(m_);
    routes_[path] = std::move(reply);
}

void HttpsServer::speed_test(bool on) {
    std::lock_guard l(m_);
    speed_test_ = on;
}

std::string HttpsServer::url(const std::string& path) const { return fmt::format("https://127.0.0.1:{}{}", port_, path); }

int HttpsServer::hits(const std::string& path) const {
    std::lock_guard l(m_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

int HttpsServer::connections() const {
    std::lock_guard l(m_);
    return connections_;
}

void HttpsServer::open_gate() {
    {
        std::lock_guard l(m_);
        ++gates_;
    }
    cv_.notify_all();
}

bool HttpsServer::wait_hits(const std::string& path, int n, std::chrono::milliseconds limit) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limit, [&] {
        auto it = hits_.find(path);
        return it != hits_.end() && it->second >= n;
    });
}

void HttpsServer::accept_loop() {
    while (true) {
        {
            std::lock_guard l(m_);
            if (stopping_) return;
        }
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard l(m_);
        ++connections_;
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpsServer::serve(int fd) {
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) break;
            head.append(buf, static_cast<size_t>(n));
        }
        std::string path;
        if (head.rfind("GET ", 0) == 0) {
            const size_t end = head.find(' ', 4);
            if (end != std::string::npos) path = head.substr(4, end - 4);
        }
        bool speed = false;
        {
            std::lock_guard l(m_);
            speed = speed_test_;
        }
        if (speed && (head.rfind("POST /__up ", 0) == 0 || path.rfind("/__down?bytes=", 0) == 0)) {
            serve_speed(ssl, head, path);
            SSL_free(ssl);
            ::close(fd);
            return;
        }
        Reply reply{404, "não encontrado", {}, false, {}};
        int gates_seen = 0;
        {
            std::lock_guard l(m_);
            ++hits_[path];
            gates_seen = gates_;
            if (auto it = routes_.find(path); it != routes_.end()) reply = it->second;
        }
        cv_.notify_all();
        if (reply.stall) {
            std::unique_lock l(m_);
            cv_.wait(l, [&] { return stopping_; });
        } else {
            if (reply.parts.empty()) reply.parts.push_back(reply.body);
            size_t length = 0;
            for (const auto& p : reply.parts) length += p.size();
            std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n", reply.status,
                                          reason(reply.status), length);
            for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
            out += "\r\n";
            auto send = [&](const std::string& data) {
                size_t sent = 0;
                while (sent < data.size()) {
                    const int n = SSL_write(ssl, data.data() + sent, static_cast<int>(std::min<size_t>(data.size() - sent, 1 << 20)));
                    if (n <= 0) return false;
                    sent += static_cast<size_t>(n);
                }
                return true;
            };
            bool ok = send(out + reply.parts[0]);
            for (size_t i = 1; ok && i < reply.parts.size(); ++i) {
                {
                    std::unique_lock l(m_);
                    cv_.wait(l, [&] { return stopping_ || gates_ > gates_seen; });
                    if (stopping_) break;
                    ++gates_seen;
                }
                ok = send(reply.parts[i]);
            }
            SSL_shutdown(ssl);
        }
    }
    SSL_free(ssl);
    ::close(fd);
}

void HttpsServer::serve_speed(void* ssl_ptr, const std::string& head, const std::string& path) {
    SSL* ssl = static_cast<SSL*>(ssl_ptr);
    auto send = [&](const char* data, size_t n) {
        size_t sent = 0;
        while (sent < n) {
            const int w = SSL_write(ssl, data + sent, static_cast<int>(std::min<size_t>(n - sent, 1 << 20)));
            if (w <= 0) return false;
            sent += static_cast<size_t>(w);
        }
        return true;
    };
    const size_t head_end = head.find("\r\n\r\n") + 4;
    if (head.rfind("POST ", 0) == 0) {
        {
            std::lock_guard l(m_);
            ++hits_["/__up"];
        }
        cv_.notify_all();
        uint64_t length = 0;
        const size_t at = head.find("Content-Length: ");
        if (at != std::string::npos) length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
        uint64_t got = head.size() - head_end;
        char buf[65536];
        while (got < length) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) return;
            got += static_cast<uint64_t>(n);
        }
        const std::string out = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (send(out.data(), out.size())) SSL_shutdown(ssl);
        return;
    }
    {
        std::lock_guard l(m_);
        ++hits_["/__down"];
    }
    cv_.notify_all();
    const uint64_t length = std::min<uint64_t>(std::strtoull(path.c_str() + 14, nullptr, 10), 1ull << 30);
    const std::string out =
        fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n", length);
    if (!send(out.data(), out.size())) return;
    static const std::string zeros(1 << 20, '\0');
    uint64_t left = length;
    while (left > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
        if (!send(zeros.data(), n)) return;
        left -= n;
    }
    SSL_shutdown(ssl);
}

MinisignKey::MinisignKey() {
    dir_ = make_temp_dir("zt-minisign");
    run(fmt::format("minisign -G -W -p {0}/chave.pub -s {0}/chave.key", dir_));
    pub_text_ = read_text(dir_ + "/chave.pub");
}

MinisignKey::~MinisignKey() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string MinisignKey::setting() const { return base64::encode(pub_text_); }

std::string MinisignKey::sign(const std::string& data, const std::string& trusted_comment, bool legacy) const {
    static int serial = 0;
    const std::string file = fmt::format("{}/dados-{}", dir_, ++serial);
    {
        std::ofstream out(file, std::ios::binary);
        out << data;
    }
    run(fmt::format("minisign -S {} -s {}/chave.key -m {} -x {}.minisig -t '{}'", legacy ? "-l" : "", dir_, file, file,
                    trusted_comment));
    return read_text(file + ".minisig");
}

}  // namespace zt::testing
