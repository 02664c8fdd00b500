// A small HTTP/1.1 server: one accepting thread and one thread per connection, at most
// max_connections at a time. When full, the connection that has waited longest without a
// request in progress is closed to make room, so idle clients never lock others out.
#pragma once
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/http.h"
#include "platform/net.h"

namespace zt::http {

struct ServerOptions {
    Limits limits;
    size_t max_connections = 32;
    std::string thread_name = "zantor-http";
};

class Server;

// The connection a handler runs on; a handler that streams writes through it.
class Conn {
public:
    // Writes raw bytes; false when the peer is gone or the server stops.
    bool write(std::string_view bytes);
    // Marks the connection as holding a long-lived answer (an event stream): it may be closed
    // to make room, as an idle one may.
    void streaming();
    // True once the connection is being closed (server stopping or room made).
    bool closing() const;

private:
    friend class Server;
    struct State;
    explicit Conn(State& s) : s_(s) {}
    State& s_;
};

// The handler's answer: a response, or none when it wrote the whole answer itself through
// Conn (the connection then closes).
using Handler = std::function<std::optional<Response>(const Request&, Conn&)>;

class Server {
public:
    Server(ServerOptions options, Handler handler);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on 127.0.0.1 (port 0: any free port) and starts accepting.
    OsResult<void> start(uint16_t port = 0);
    uint16_t port() const { return port_; }
    // Closes every connection and waits for all threads. Idempotent.
    void stop();
    // Connections open now and not being closed: the ones the limit counts (tests).
    size_t connections() const;

private:
    void accept_loop();
    void serve(std::shared_ptr<Conn::State> st);
    void make_room_locked();
    void reap_locked();

    ServerOptions opt_;
    Handler handler_;
    std::unique_ptr<net::Listener> listener_;
    uint16_t port_ = 0;
    std::thread acceptor_;
    mutable std::mutex m_;
    std::list<std::shared_ptr<Conn::State>> conns_;
    std::atomic<bool> stopping_{false};
};

}  // namespace zt::http
