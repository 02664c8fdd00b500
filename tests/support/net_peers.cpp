#include "tests/support/net_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/https_server.h"

extern char** environ;

namespace zt::testing {

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// After a bind to port 0 this is how the port the kernel picked becomes known.
uint16_t bound_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// args[0] must be a path, since posix_spawn does not search PATH. The child's stderr is dropped,
// and its stdout is inherited unless stdout_fd is given. The caller owns the returned pid and must
// reap it with end().
int spawn(const std::vector<std::string>& args, int stdout_fd = -1) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("não iniciou " + args[0]);
    return pid;
}

// The guard matters: kill() with -1 or 0 would signal whole groups of processes. SIGKILL cannot be
// caught, so the blocking waitpid() returns and no zombie stays.
void end(int pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
}

// Whether a resolver on the port answers a query for the test name within the limit.
bool answers(uint16_t port, std::chrono::milliseconds limit) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // id 0x1234, RD, one question: www.google.com A IN
    const unsigned char q[] = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 3, 'w', 'w', 'w', 6, 'g', 'o', 'o', 'g',
                               'l', 'e', 3, 'c', 'o', 'm', 0, 0, 1, 0, 1};
    bool ok = false;
    // The query is sent again on each round, because the server may not have bound its port when
    // the first ones go out.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ok && std::chrono::steady_clock::now() < until) {
        ::send(fd, q, sizeof q, 0);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[512];
            // 12 bytes is the length of a DNS header. A refused port makes recv() return -1, which
            // does not count; the content of a reply is not looked at.
            ok = ::recv(fd, buf, sizeof buf, 0) >= 12;
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace

UdpEcho::UdpEcho() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("eco: bind");
    port_ = bound_port(fd_);
    // Started last, because loop() uses fd_ at once.
    thread_ = std::thread([this] { loop(); });
}

UdpEcho::~UdpEcho() {
    // The order is flag, join, close: the thread may still be using fd_ until it has been joined.
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

void UdpEcho::loop() {
    char buf[2048];
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 20 ms timeout bounds how long an idle thread takes to notice stop_.
        if (::poll(&p, 1, 20) <= 0) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) continue;
        // Counted before the silent check, so received() also grows for datagrams that get no
        // echo.
        ++received_;
        if (silent_) continue;
        // The only thread sleeps here, so delays add up: at 50 ms, three datagrams arriving
        // together go back after about 50, 100 and 150 ms.
        if (delay_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_.load()));
        ::sendto(fd_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const uint16_t p = bound_port(fd);
    ::close(fd);
    return p;
}

uint16_t closed_tcp_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const uint16_t p = bound_port(fd);
    ::close(fd);  // bound, never listened: nothing takes connections there
    return p;
}

bool dnsmasq_available() { return ::access("/usr/sbin/dnsmasq", X_OK) == 0; }

Dnsmasq::Dnsmasq() {
    // free_port() has already released the port when dnsmasq binds it, so another process can get
    // there first; each attempt takes a new one.
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
        port_ = free_port();
        std::vector<std::string> args{"/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
                                      "--no-resolv", "--no-hosts", "--no-poll", "--listen-address=127.0.0.1",
                                      "--bind-interfaces", "--port=" + std::to_string(port_), "--pid-file=",
                                      "--address=/www.google.com/142.250.0.1", "--local=/#/"};
        if (::geteuid() == 0) args.push_back("--user=root");
        const int pid = spawn(args);
        // pid_ is set only after an answer, which also ends the loop; a child that stayed mute is
        // reaped before the next attempt.
        if (answers(port_, std::chrono::seconds(5))) {
            pid_ = pid;
        } else {
            end(pid);
        }
    }
    if (pid_ < 0) throw std::runtime_error("dnsmasq não respondeu");
}

Dnsmasq::~Dnsmasq() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    end(pid_);
}

// The stopped process keeps its socket, so queries sent meanwhile queue up and can be answered
// late, after resume().
void Dnsmasq::pause() { ::kill(pid_, SIGSTOP); }
void Dnsmasq::resume() { ::kill(pid_, SIGCONT); }

bool dnspython_available() {
    return std::system("/usr/bin/python3 -c 'import dns.message' >/dev/null 2>&1") == 0;
}

DnsPythonPeer::DnsPythonPeer(const std::string& mode) {
    char tmpl[] = "/tmp/zt-dnspeer-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    // The parent's write end is closed right after this, so a peer that dies early shows as end of
    // file below instead of a full timeout.
    pid_ = spawn({"/usr/bin/python3", std::string(ZT_TEST_SUPPORT_DIR) + "/dns_peer.py", mode, dir_ + "/log"}, fds[1]);
    ::close(fds[1]);
    std::string line;
    char c = 0;
    // The 10 s limit applies to each wait for a byte, not to the whole line.
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(fds[0]);
    // atoi() gives 0 for an empty or non-numeric line, so 0 serves as the failure sign.
    port_ = static_cast<uint16_t>(std::atoi(line.c_str()));
    if (port_ == 0) throw std::runtime_error("o par DNS em Python não começou");
}

DnsPythonPeer::~DnsPythonPeer() {
    end(pid_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::vector<std::string> DnsPythonPeer::log() const {
    std::vector<std::string> out;
    std::ifstream in(dir_ + "/log");
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace zt::testing
