// The benchmarks' desktop program: the real program started as a child process on the bench's
// simulated machine, and its page's commands called as the page calls them.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/test_http_client.h"

// POSIX leaves this declaration to the program; the child's environment starts as a copy of it.
extern char** environ;

namespace zt::bench {

// A child process of the bench with its stdout drained on a thread of its own.
class Child {
public:
    // If the pipe cannot be made, pid_ and fd_ stay -1 and no thread starts, so the other methods
    // find nothing to wait for or close.
    Child(const std::string& exe, const std::vector<std::string>& env_extra) {
        int out[2];
        // Close-on-exec keeps both pipe ends out of the spawned program; the copy that adddup2
        // places on descriptor 1 does not carry the flag and survives.
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        for (const auto& e : env_extra) env.push_back(e);
        std::vector<char*> envp;
        // Pointers are taken only once env has its last entry, because growing the vector could
        // move the strings they point into.
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string arg0 = exe;
        char* argv[] = {arg0.data(), nullptr};
        // posix_spawn returns an error number rather than setting pid_ reliably, so a failure puts
        // back the "no child" value.
        if (::posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        fd_ = out[0];
        // Reading goes on after the first line, because a full pipe would block the child at its
        // next write.
        drain_ = std::thread([this] {
            char buf[4096];
            std::string line;
            bool first = true;
            for (;;) {
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                // Read gives 0 once no write end is open; that is why the parent's own end was
                // closed above.
                if (n <= 0) break;
                // The partial line is kept between reads, so a first line that arrives in two
                // pieces is still joined whole.
                for (ssize_t i = 0; i < n && first; ++i) {
                    if (buf[i] == '\n') {
                        std::lock_guard l(m_);
                        first_line_ = line;
                        first = false;
                    } else {
                        line += buf[i];
                    }
                }
            }
        });
    }
    // The order matters: ending the child closes its end of the pipe, which lets the thread
    // finish; the descriptor is closed only when the thread no longer reads it.
    ~Child() {
        stop();
        if (drain_.joinable()) drain_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    pid_t pid() const { return pid_; }
    // Empty until a whole line, newline included, has arrived; the lock is needed because the
    // drain thread writes it.
    std::optional<std::string> first_line() {
        std::lock_guard l(m_);
        return first_line_;
    }
    // Waits for the process to end by itself, at most `limit`.
    bool wait_end(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                // The child is reaped here, so its pid may be reused; clearing it keeps stop()
                // from signalling another process.
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // True also when there was no child to wait for; false means the limit passed and the
        // child is still held.
        return pid_ <= 0;
    }
    // SIGTERM, then SIGKILL after 60 s.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // 600 tries, 100 ms apart, make the 60 seconds.
        for (int i = 0; i < 600; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread drain_;
    std::mutex m_;
    std::optional<std::string> first_line_;
};


// The page's address as the program prints it first ("Zantor: http://127.0.0.1:<port>/#t=<token>").
struct PageAddress {
    uint16_t port = 0;
    std::string token;

    static std::optional<PageAddress> from_line(const std::string& line) {
        const auto at = line.find("127.0.0.1:");
        const auto token = line.find("#t=");
        if (at == std::string::npos || token == std::string::npos) return std::nullopt;
        PageAddress out;
        // Skips the ten characters of the match; atoi then stops at the slash, so "8080/" gives
        // 8080.
        out.port = static_cast<uint16_t>(std::atoi(line.c_str() + at + 10));
        out.token = line.substr(token + 3);
        while (!out.token.empty() && (out.token.back() == '\n' || out.token.back() == '\r')) out.token.pop_back();
        // atoi gives 0 when no digits follow, so a line without a port is refused like one with an
        // empty token.
        if (out.port == 0 || out.token.empty()) return std::nullopt;
        return out;
    }

    // One command; `limit` bounds each wait for the answer's bytes.
    testing::RawResponse call(const std::string& command, const std::string& args = "{}",
                              std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return testing::request(port, "POST", "/ipc/" + command,
                                {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}}, args,
                                limit);
    }
};

}  // namespace zt::bench
