// Loopback TCP over Windows Sockets. Waits run in short slices so that interrupt() from
// another thread is seen promptly without closing a socket that a waiting call still uses.
#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace zt::net {

namespace {

constexpr int kSliceMs = 200;

struct WinsockInit {
    int rc = 0;
    WinsockInit() {
        WSADATA data{};
        rc = ::WSAStartup(MAKEWORD(2, 2), &data);
    }
};

OsResult<void> ensure_winsock() {
    static WinsockInit init;
    if (init.rc != 0) return err(os_error(static_cast<uint32_t>(init.rc)));
    return {};
}

OsError last_error() { return os_error(static_cast<uint32_t>(::WSAGetLastError())); }

using Clock = std::chrono::steady_clock;

// Waits until s is ready for events or the flag is raised, at most limit (negative: no limit).
// 1 ready, 0 time-out, -1 error (WSAGetLastError), -2 interrupted.
int wait_ready(SOCKET s, SHORT events, std::chrono::milliseconds limit, const std::atomic<bool>& flag) {
    const bool forever = limit.count() < 0;
    const auto deadline = Clock::now() + (forever ? std::chrono::milliseconds(0) : limit);
    while (true) {
        if (flag) return -2;
        int slice = kSliceMs;
        if (!forever) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) slice = 0;
            else slice = static_cast<int>(std::min<long long>(left, kSliceMs));
        }
        WSAPOLLFD p{};
        p.fd = s;
        p.events = events;
        const int r = ::WSAPoll(&p, 1, slice);
        if (r == SOCKET_ERROR) return -1;
        if (flag) return -2;
        if (r > 0) return 1;
        if (!forever && Clock::now() >= deadline) return 0;
    }
}

}  // namespace

struct Stream::Impl {
    SOCKET s = INVALID_SOCKET;
    std::atomic<bool> interrupted{false};
    ~Impl() {
        if (s != INVALID_SOCKET) ::closesocket(s);
    }
};

Stream::Stream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

OsResult<size_t> Stream::read(char* buf, size_t n, std::chrono::milliseconds limit) {
    if (!impl_ || impl_->interrupted) return err(os_error(net_error::interrupted));
    const int r = wait_ready(impl_->s, POLLRDNORM, std::max(limit, std::chrono::milliseconds(0)), impl_->interrupted);
    if (r == -2) return err(os_error(net_error::interrupted));
    if (r < 0) return err(last_error());
    if (r == 0) return err(os_error(net_error::timed_out));
    const int want = static_cast<int>(std::min<size_t>(n, 1 << 30));
    const int got = ::recv(impl_->s, buf, want, 0);
    if (got == SOCKET_ERROR) return err(last_error());
    return static_cast<size_t>(got);
}

OsResult<void> Stream::write_all(std::string_view data, std::chrono::milliseconds limit) {
    if (!impl_ || impl_->interrupted) return err(os_error(net_error::interrupted));
    while (!data.empty()) {
        const int r = wait_ready(impl_->s, POLLWRNORM, std::max(limit, std::chrono::milliseconds(0)), impl_->interrupted);
        if (r == -2) return err(os_error(net_error::interrupted));
        if (r < 0) return err(last_error());
        if (r == 0) return err(os_error(net_error::timed_out));
        const int want = static_cast<int>(std::min<size_t>(data.size(), 1 << 16));
        const int put = ::send(impl_->s, data.data(), want, 0);
        if (put == SOCKET_ERROR) {
            if (::WSAGetLastError() == WSAEWOULDBLOCK) continue;
            return err(last_error());
        }
        data.remove_prefix(static_cast<size_t>(put));
    }
    return {};
}

void Stream::close() { impl_.reset(); }

void Stream::end_sending() {
    if (impl_) ::shutdown(impl_->s, SD_SEND);
}

void Stream::interrupt() {
    if (!impl_) return;
    impl_->interrupted = true;
    ::shutdown(impl_->s, SD_BOTH);
}

struct Listener::Impl {
    SOCKET s = INVALID_SOCKET;
    uint16_t port = 0;
    std::atomic<bool> interrupted{false};
    ~Impl() {
        if (s != INVALID_SOCKET) ::closesocket(s);
    }
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

namespace {

OsResult<Listener> bind_listener(uint32_t address, uint16_t port);

}  // namespace

OsResult<Listener> Listener::loopback(uint16_t port) { return bind_listener(INADDR_LOOPBACK, port); }

OsResult<Listener> Listener::lan(uint16_t port) { return bind_listener(INADDR_ANY, port); }

namespace {

OsResult<Listener> bind_listener(uint32_t address, uint16_t port) {
    using Impl = Listener::Impl;
    if (auto r = ensure_winsock(); !r) return err(r.error());
    auto impl = std::make_unique<Impl>();
    impl->s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (impl->s == INVALID_SOCKET) return err(last_error());
    // No other socket may take over this port while we listen on it.
    BOOL excl = TRUE;
    ::setsockopt(impl->s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&excl), sizeof excl);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(address);
    if (::bind(impl->s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR) return err(last_error());
    if (::listen(impl->s, 64) == SOCKET_ERROR) return err(last_error());
    int len = sizeof addr;
    if (::getsockname(impl->s, reinterpret_cast<sockaddr*>(&addr), &len) == SOCKET_ERROR) return err(last_error());
    impl->port = ntohs(addr.sin_port);
    return Listener(std::move(impl));
}

}  // namespace

uint16_t Listener::port() const { return impl_ ? impl_->port : 0; }

OsResult<Stream> Listener::accept() {
    Peer ignored;
    return accept(ignored);
}

OsResult<Stream> Listener::accept(Peer& peer) {
    if (!impl_) return err(os_error(net_error::interrupted));
    while (true) {
        const int r = wait_ready(impl_->s, POLLRDNORM, std::chrono::milliseconds(-1), impl_->interrupted);
        if (r == -2) return err(os_error(net_error::interrupted));
        if (r < 0) return err(last_error());
        sockaddr_storage from{};
        int from_len = sizeof from;
        SOCKET c = ::accept(impl_->s, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (c == INVALID_SOCKET) {
            const int e = ::WSAGetLastError();
            if (e == WSAEWOULDBLOCK || e == WSAECONNRESET || e == WSAEINTR) continue;
            return err(os_error(static_cast<uint32_t>(e)));
        }
        ::SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
        peer = Peer{};
        if (from.ss_family == AF_INET) {
            peer.family = 4;
            peer.ipv4 = ntohl(reinterpret_cast<const sockaddr_in*>(&from)->sin_addr.s_addr);
        } else if (from.ss_family == AF_INET6) {
            peer.family = 6;
            peer.ipv6_loopback = IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr);
        }
        BOOL one = TRUE;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        auto s = std::make_unique<Stream::Impl>();
        s->s = c;
        return Stream(std::move(s));
    }
}

void Listener::interrupt() {
    if (!impl_) return;
    impl_->interrupted = true;
}

namespace {

OsResult<Stream> connect_to(uint32_t address_dword, uint16_t port, std::chrono::milliseconds limit) {
    if (auto r = ensure_winsock(); !r) return err(r.error());
    auto impl = std::make_unique<Stream::Impl>();
    impl->s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (impl->s == INVALID_SOCKET) return err(last_error());
    u_long nonblocking = 1;
    ::ioctlsocket(impl->s, FIONBIO, &nonblocking);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = address_dword;
    if (::connect(impl->s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return err(last_error());
        const int r = wait_ready(impl->s, POLLWRNORM, std::max(limit, std::chrono::milliseconds(0)), impl->interrupted);
        if (r < 0) return err(last_error());
        if (r == 0) return err(os_error(net_error::timed_out));
        int e = 0;
        int len = sizeof e;
        ::getsockopt(impl->s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&e), &len);
        if (e != 0) return err(os_error(static_cast<uint32_t>(e)));
    }
    BOOL one = TRUE;
    ::setsockopt(impl->s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return Stream(std::move(impl));
}

}  // namespace

OsResult<Stream> connect_loopback(uint16_t port, std::chrono::milliseconds limit) {
    return connect_to(htonl(INADDR_LOOPBACK), port, limit);
}

OsResult<Stream> connect_ipv4(Ipv4 address, uint16_t port, std::chrono::milliseconds limit) {
    return connect_to(address.network_dword(), port, limit);
}

struct Udp::Impl {
    SOCKET s = INVALID_SOCKET;
    std::atomic<bool> interrupted{false};
    ~Impl() {
        if (s != INVALID_SOCKET) ::closesocket(s);
    }
};

Udp::Udp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Udp::Udp(Udp&&) noexcept = default;
Udp& Udp::operator=(Udp&&) noexcept = default;
Udp::~Udp() = default;

OsResult<Udp> Udp::open() {
    if (auto r = ensure_winsock(); !r) return err(r.error());
    auto impl = std::make_unique<Impl>();
    impl->s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (impl->s == INVALID_SOCKET) return err(last_error());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(impl->s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR) return err(last_error());
    return Udp(std::move(impl));
}

OsResult<void> Udp::connect(Ipv4 address, uint16_t port) {
    if (!impl_) return err(os_error(net_error::interrupted));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = address.network_dword();
    if (::connect(impl_->s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR) return err(last_error());
    return {};
}

OsResult<void> Udp::send(std::string_view datagram) {
    if (!impl_) return err(os_error(net_error::interrupted));
    const int put = ::send(impl_->s, datagram.data(), static_cast<int>(datagram.size()), 0);
    if (put == SOCKET_ERROR) return err(last_error());
    return {};
}

OsResult<size_t> Udp::receive(char* buf, size_t n, std::chrono::milliseconds limit) {
    if (!impl_) return err(os_error(net_error::interrupted));
    const int r = wait_ready(impl_->s, POLLRDNORM, std::max(limit, std::chrono::milliseconds(0)), impl_->interrupted);
    if (r == -2) return err(os_error(net_error::interrupted));
    if (r < 0) return err(last_error());
    if (r == 0) return err(os_error(net_error::timed_out));
    const int got = ::recv(impl_->s, buf, static_cast<int>(std::min<size_t>(n, 1 << 16)), 0);
    if (got == SOCKET_ERROR) {
        if (::WSAGetLastError() == WSAEMSGSIZE) return n;  // cut to the buffer
        return err(last_error());
    }
    return static_cast<size_t>(got);
}

std::optional<uint32_t> route_local_ipv4() {
    if (!ensure_winsock()) return std::nullopt;
    SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return std::nullopt;
    std::optional<uint32_t> out;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(80);
    remote.sin_addr.s_addr = htonl(0x01010101u);  // 1.1.1.1
    int len = sizeof local;
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != SOCKET_ERROR &&
        ::connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != SOCKET_ERROR &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) != SOCKET_ERROR && local.sin_family == AF_INET)
        out = ntohl(local.sin_addr.s_addr);
    ::closesocket(s);
    return out;
}

}  // namespace zt::net
