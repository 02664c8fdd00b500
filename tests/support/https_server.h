// What the update and network tests need from outside the program, made at test time: a
// certificate authority and a server certificate for 127.0.0.1 and speed.cloudflare.com (openssl), a small HTTPS server on loopback
// that the tests script (OpenSSL), and minisign key pairs and signatures (Debian's minisign).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zt::testing {

// Made once per test process in a temporary folder.
struct TestPki {
    std::string dir;
    std::string ca_pem;  // the authority's certificate, as text
    std::string cert_file;
    std::string key_file;
    // A second authority that signed nothing this server shows.
    std::string other_ca_pem;
};
const TestPki& test_pki();

class HttpsServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        // Reads the request, then says nothing until the server stops.
        bool stall = false;
        // The body in parts: the head and the first part at once, each next part only after
        // open_gate() was called once more.
        std::vector<std::string> parts;
    };

    HttpsServer();
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    void route(const std::string& path, Reply reply);
    // The speed-test endpoints: GET "/__down?bytes=N" answers N bytes (at most 1 GiB), POST
    // "/__up" reads the body and answers 200. Their hits count under "/__down" and "/__up".
    void speed_test(bool on);
    uint16_t port() const { return port_; }
    std::string url(const std::string& path) const;
    int hits(const std::string& path) const;
    int connections() const;
    // Lets the next part of a body in parts go out.
    void open_gate();
    // Waits until n requests for path have arrived (or the limit passes).
    bool wait_hits(const std::string& path, int n, std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    void accept_loop();
    void serve(int fd);
    void serve_speed(void* ssl, const std::string& head, const std::string& path);

    void* ctx_ = nullptr;  // SSL_CTX
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::map<std::string, Reply> routes_;
    std::map<std::string, int> hits_;
    int connections_ = 0;
    int gates_ = 0;
    bool speed_test_ = false;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A minisign key pair made at test time (no password).
class MinisignKey {
public:
    MinisignKey();
    ~MinisignKey();
    // The base64 text of the two-line public-key file: the form the settings take.
    std::string setting() const;
    const std::string& public_file_text() const { return pub_text_; }
    // The .minisig file text for data; legacy: Ed25519 over the data itself instead of its hash.
    std::string sign(const std::string& data, const std::string& trusted_comment, bool legacy = false) const;

private:
    std::string dir_;
    std::string pub_text_;
};

bool tool_available(const char* name);

}  // namespace zt::testing
