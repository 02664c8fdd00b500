// Loopback TCP on the workbench: real sockets of the host system (the simulated machine's
// loopback is the host's). "net.listen" can be made to fail by failure injection.
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

#include "common/json.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/network_sim.h"

namespace zt::net {

namespace {

// EPIPE counts as a reset: it is what a send gets once the connection can no longer carry data.
uint32_t code_of(int e) {
    switch (e) {
        case EADDRINUSE: return net_error::addr_in_use;
        case ECONNABORTED: return net_error::conn_aborted;
        case ECONNRESET:
        case EPIPE: return net_error::conn_reset;
        case ETIMEDOUT: return net_error::timed_out;
        case ECONNREFUSED: return net_error::conn_refused;
        default: return sim::win_code_from_errno(e);
    }
}

// Call it directly after the failing call, before anything else can change errno. In a return
// statement the error is built before a local Impl closes its descriptor, so that close cannot
// disturb it.
OsError last_error() { return os_error(code_of(errno)); }

// poll takes an int and reads a negative value as "no limit". A negative limit therefore becomes
// 0, a check without waiting, and a huge one is cut to 1,000,000,000 ms, about 11.5 days.
int poll_ms(std::chrono::milliseconds limit) {
    if (limit.count() < 0) return 0;
    if (limit.count() > 1'000'000'000) return 1'000'000'000;
    return static_cast<int>(limit.count());
}

// Waits until fd is ready for events, at most limit (negative: no limit).
// 1 ready, 0 time-out, -1 error in errno.
int wait_ready(int fd, short events, int ms) {
    // A hang-up or socket error also makes poll return 1, even though it was not asked for; the
    // recv, send or accept that follows then reports it.
    pollfd p{fd, events, 0};
    while (true) {
        int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// Guards g_after_write. The atomic flag beside it lets writes skip the lock as long as no hook is
// set.
std::mutex g_after_write_m;
std::function<void(std::string_view)> g_after_write;
std::atomic<bool> g_has_after_write{false};

void after_write(std::string_view sent) {
    if (!g_has_after_write.load(std::memory_order_acquire)) return;
    std::function<void(std::string_view)> f;
    {
        // The hook is copied under the lock and called outside it, so it may itself replace the
        // hook without a deadlock. A copy already taken can still run after the hook was replaced.
        std::lock_guard l(g_after_write_m);
        f = g_after_write;
    }
    if (f) f(sent);
}

// machine.json "network"."answerDelayMs": every write on a connection that a listener of this
// machine accepted waits that long first, as on a busy machine that schedules the answering
// thread late (as this process last saw the machine when the connection is taken: the accepting
// thread never waits for the machine's lock, which the program's own work holds at times).
std::chrono::milliseconds answer_delay() { return sim::answer_delay_seen(); }

}  // namespace

// Owns the descriptor and closes it when destroyed, which covers the early error returns too. The
// flag is atomic because interrupt() sets it from another thread while a read or write may be
// waiting.
struct Stream::Impl {
    int fd = -1;
    std::atomic<bool> interrupted{false};
    std::chrono::milliseconds write_delay{0};  // before each write (machine.json "answerDelayMs")
    ~Impl() {
        if (fd >= 0) ::close(fd);
    }
};

// The constructors, assignment and destructor are defined here, after Impl, because unique_ptr
// needs the complete type to delete it.
Stream::Stream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

// Returns the bytes received, at most n; 0 means that the peer has ended its sending. A stream
// that was closed or moved from answers "interrupted".
OsResult<size_t> Stream::read(char* buf, size_t n, std::chrono::milliseconds limit) {
    if (!impl_ || impl_->interrupted) return err(os_error(net_error::interrupted));
    const int r = wait_ready(impl_->fd, POLLIN, poll_ms(limit));
    if (r < 0) return err(last_error());
    // Checked again after the wait: interrupt() shuts the socket down, and recv would then return
    // 0 and look like an ordinary end of the stream.
    if (impl_->interrupted) return err(os_error(net_error::interrupted));
    if (r == 0) return err(os_error(net_error::timed_out));
    while (true) {
        // Accepted sockets are blocking and connected ones are not. MSG_DONTWAIT treats both
        // alike, so a poll that reported data too early cannot leave the call hanging past its
        // limit.
        const ssize_t got = ::recv(impl_->fd, buf, n, MSG_DONTWAIT);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return err(os_error(net_error::timed_out));
        return err(last_error());
    }
}

// Sends first and waits only when the socket buffer is full. The limit holds for each such wait,
// not for the whole call, so a slow reader that keeps taking data can stretch it. After an error
// part of the data may already have gone out.
OsResult<void> Stream::write_all(std::string_view data, std::chrono::milliseconds limit) {
    if (!impl_ || impl_->interrupted) return err(os_error(net_error::interrupted));
    if (impl_->write_delay.count() > 0) std::this_thread::sleep_for(impl_->write_delay);
    const int ms = poll_ms(limit);
    // data shrinks with each send; the hook gets the whole text.
    const std::string_view sent = data;
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write on a broken connection into EPIPE; without it SIGPIPE would
        // end the process by default.
        const ssize_t put = ::send(impl_->fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (put >= 0) {
            data.remove_prefix(static_cast<size_t>(put));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return err(last_error());
        const int r = wait_ready(impl_->fd, POLLOUT, ms);
        if (r < 0) return err(last_error());
        if (impl_->interrupted) return err(os_error(net_error::interrupted));
        if (r == 0) return err(os_error(net_error::timed_out));
    }
    after_write(sent);
    return {};
}

// Frees Impl, so no other thread may still be inside a call on this stream; interrupt() is the
// call for waking one. Later reads and writes answer "interrupted".
void Stream::close() { impl_.reset(); }

// Closes the sending direction only: the peer sees the end of the data, and this side can go on
// reading its answer.
void Stream::end_sending() {
    if (impl_) ::shutdown(impl_->fd, SHUT_WR);
}

void Stream::interrupt() {
    if (!impl_) return;
    // Set before the shutdown, so that the thread it wakes finds the flag. The descriptor stays
    // open until Impl goes, which keeps its number from being reused under a waiting thread.
    impl_->interrupted = true;
    ::shutdown(impl_->fd, SHUT_RDWR);  // wakes a poll waiting in another thread
}

// port holds the number really bound, which matters when the caller asked for port 0.
struct Listener::Impl {
    int fd = -1;
    uint16_t port = 0;
    std::atomic<bool> interrupted{false};
    ~Impl() {
        if (fd >= 0) ::close(fd);
    }
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

namespace {

// Declared ahead for the two functions below.
OsResult<Listener> bind_loopback(uint16_t port);

}  // namespace

OsResult<Listener> Listener::loopback(uint16_t port) {
    // Without a simulated machine the listener still works; only failure injection is skipped.
    if (sim::has_machine()) {
        if (auto c = sim::injected("net.listen")) return err(os_error(*c));
    }
    return bind_loopback(port);
}

// Binds to loopback just as loopback() does, so other hosts cannot reach it. It differs in the
// injected call's name and in passing the port, which lets a failure be tied to one port.
OsResult<Listener> Listener::lan(uint16_t port) {
    if (sim::has_machine()) {
        if (auto c = sim::injected("net.listen_lan", std::to_string(port))) return err(os_error(*c));
    }
    return bind_loopback(port);
}

namespace {

OsResult<Listener> bind_loopback(uint16_t port) {
    using Impl = Listener::Impl;
    auto impl = std::make_unique<Impl>();
    impl->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl->fd < 0) return err(last_error());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(impl->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return err(last_error());
    if (::listen(impl->fd, 64) != 0) return err(last_error());
    socklen_t len = sizeof addr;
    // With port 0 the system picks a free port at bind, and this is how its number is learned.
    if (::getsockname(impl->fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return err(last_error());
    impl->port = ntohs(addr.sin_port);
    return Listener(std::move(impl));
}

}  // namespace

uint16_t Listener::port() const { return impl_ ? impl_->port : 0; }

OsResult<Stream> Listener::accept() {
    Peer ignored;
    return accept(ignored);
}

// Waits without a limit until a connection, an interrupt or an error comes. peer is written only
// once a connection has been taken.
OsResult<Stream> Listener::accept(Peer& peer) {
    if (!impl_) return err(os_error(net_error::interrupted));
    while (true) {
        if (impl_->interrupted) return err(os_error(net_error::interrupted));
        const int r = wait_ready(impl_->fd, POLLIN, -1);
        // Comes before the error check and accept4: after the shutdown the poll reports ready, and
        // accept4 would fail with an error that hides the interrupt.
        if (impl_->interrupted) return err(os_error(net_error::interrupted));
        if (r < 0) return err(last_error());
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        const int fd = ::accept4(impl_->fd, reinterpret_cast<sockaddr*>(&from), &from_len, SOCK_CLOEXEC);
        if (fd < 0) {
            // The connection went away before it was taken, or the system is short of descriptors.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            return err(last_error());
        }
        // Cleared first so that a Peer used for several calls keeps nothing from the connection
        // before.
        peer = Peer{};
        if (from.ss_family == AF_INET) {
            peer.family = 4;
            peer.ipv4 = ntohl(reinterpret_cast<const sockaddr_in*>(&from)->sin_addr.s_addr);
        } else if (from.ss_family == AF_INET6) {
            peer.family = 6;
            peer.ipv6_loopback = IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr);
        }
        // Small writes go out at once instead of being held back to be joined with later ones.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto s = std::make_unique<Stream::Impl>();
        s->fd = fd;
        // Only accepted streams get a delay; those made by connect_to keep 0.
        s->write_delay = answer_delay();
        return Stream(std::move(s));
    }
}

void Listener::interrupt() {
    if (!impl_) return;
    impl_->interrupted = true;
    ::shutdown(impl_->fd, SHUT_RDWR);  // wakes the poll in accept()
}

namespace {

OsResult<Stream> connect_to(uint16_t port, std::chrono::milliseconds limit) {
    auto impl = std::make_unique<Stream::Impl>();
    // Non-blocking, so that connect returns at once and the poll below can apply the limit.
    impl->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (impl->fd < 0) return err(last_error());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(impl->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) return err(last_error());
        const int r = wait_ready(impl->fd, POLLOUT, poll_ms(limit));
        if (r < 0) return err(last_error());
        if (r == 0) return err(os_error(net_error::timed_out));
        // The socket turns writable when the attempt fails as well; SO_ERROR tells a refused
        // connection from a made one.
        int e = 0;
        socklen_t len = sizeof e;
        ::getsockopt(impl->fd, SOL_SOCKET, SO_ERROR, &e, &len);
        if (e != 0) return err(os_error(code_of(e)));
    }
    int one = 1;
    ::setsockopt(impl->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return Stream(std::move(impl));
}

}  // namespace

// Asks for no injected failure, unlike connect_ipv4.
OsResult<Stream> connect_loopback(uint16_t port, std::chrono::milliseconds limit) { return connect_to(port, limit); }

// Call "net.connect". An outside address reaches only the loopback port standing for it.
OsResult<Stream> connect_ipv4(Ipv4 address, uint16_t port, std::chrono::milliseconds limit) {
    if (sim::has_machine()) {
        if (auto c = sim::injected("net.connect", address.text() + ":" + std::to_string(port))) return err(os_error(*c));
    }
    if (address.o[0] == 127) return connect_to(port, limit);
    const auto local = sim::peer_port(address, "tcp", port);
    if (!local) return err(os_error(net_error::host_unreachable));
    return connect_to(*local, limit);
}

struct Udp::Impl {
    int fd = -1;
    ~Impl() {
        if (fd >= 0) ::close(fd);
    }
};

Udp::Udp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Udp::Udp(Udp&&) noexcept = default;
Udp& Udp::operator=(Udp&&) noexcept = default;
Udp::~Udp() = default;

// Call "net.udp". Bound to the loopback address: nothing it sends can leave the machine.
OsResult<Udp> Udp::open() {
    if (auto c = sim::injected("net.udp")) return err(os_error(*c));
    auto impl = std::make_unique<Impl>();
    impl->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (impl->fd < 0) return err(last_error());
    // The port stays 0, so the system picks a free one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(impl->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return err(last_error());
    return Udp(std::move(impl));
}

// Call "net.udp.connect": an outside address without a loopback port standing for it is unreachable.
OsResult<void> Udp::connect(Ipv4 address, uint16_t port) {
    // Sends nothing: connecting a UDP socket fixes where send() goes and lets in only datagrams
    // from that endpoint.
    if (!impl_) return err(os_error(net_error::interrupted));
    if (auto c = sim::injected("net.udp.connect", address.text() + ":" + std::to_string(port))) return err(os_error(*c));
    uint16_t target = port;
    if (address.o[0] != 127) {
        const auto local = sim::peer_port(address, "udp", port);
        if (!local) return err(os_error(net_error::net_unreachable));
        target = *local;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(target);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(impl_->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return err(last_error());
    return {};
}

// A datagram goes out whole or not at all, so there is no loop over a remainder. On a connected
// socket an error may stem from an earlier datagram that nobody took.
OsResult<void> Udp::send(std::string_view datagram) {
    if (!impl_) return err(os_error(net_error::interrupted));
    while (true) {
        const ssize_t n = ::send(impl_->fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
        if (n >= 0) return {};
        if (errno != EINTR) return err(last_error());
    }
}

OsResult<size_t> Udp::receive(char* buf, size_t n, std::chrono::milliseconds limit) {
    if (!impl_) return err(os_error(net_error::interrupted));
    const int r = wait_ready(impl_->fd, POLLIN, poll_ms(limit));
    if (r < 0) return err(last_error());
    if (r == 0) return err(os_error(net_error::timed_out));
    while (true) {
        // MSG_TRUNC makes recv return the datagram's full length even when buf is shorter, hence
        // the cap: 600 bytes into a 512-byte buffer give 512, and the rest is lost.
        const ssize_t got = ::recv(impl_->fd, buf, n, MSG_DONTWAIT | MSG_TRUNC);
        if (got >= 0) return std::min(static_cast<size_t>(got), n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return err(os_error(net_error::timed_out));
        return err(last_error());
    }
}

std::optional<uint32_t> route_local_ipv4() {
    if (!sim::has_machine()) return std::nullopt;
    const json::Json st = sim::read_state();
    std::string text = "192.168.0.42";
    if (auto n = st.find("network"); n != st.end() && n->is_object()) {
        if (auto a = n->find("localAddress"); a != n->end()) {
            if (!a->is_string()) return std::nullopt;
            text = a->get<std::string>();
        }
    }
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return ntohl(a.s_addr);
}

}  // namespace zt::net

namespace zt::sim {

void set_after_stream_write(std::function<void(std::string_view sent)> f) {
    std::lock_guard l(net::g_after_write_m);
    // Read from f before the move empties it. A write that sees the flag early waits for the mutex
    // in after_write and so finds the new hook.
    net::g_has_after_write.store(static_cast<bool>(f), std::memory_order_release);
    net::g_after_write = std::move(f);
}

}  // namespace zt::sim
