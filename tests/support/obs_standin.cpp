/*
 * Runs a Python script as a child process and talks to it over two pipes: JSON commands, one per
 * line, go to its stdin, and JSON events come back from its stdout. A reader thread appends the
 * events to events_, which only grows, and the wait_event() overloads search that list, so an
 * event that arrived before the call is still found and an index stays valid. m_ guards events_
 * and ended_.
 */
#include "tests/support/obs_standin.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace zt::testing {

namespace {

constexpr const char* kPython = "/usr/bin/python3";

}  // namespace

ObsStandin::ObsStandin(const Json& config) {
    int in[2], out[2];
    // Without O_CLOEXEC the child would also inherit the write end of its own stdin pipe, and
    // closing in_fd_ would never give it end of file. The dup2 copies on 0 and 1 do not carry the
    // flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string cfg = config.dump();
    std::string script = ZT_OBS_STANDIN;
    // -u keeps Python from buffering its output, so each event line reaches the pipe at once.
    char* argv[] = {const_cast<char*>(kPython), const_cast<char*>("-u"), script.data(), const_cast<char*>(cfg.c_str()),
                    nullptr};
    const int rc = ::posix_spawn(&pid_, kPython, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_fd_ = in[1];
    out_fd_ = out[0];
    if (rc != 0) throw std::runtime_error("posix_spawn python3");
    // Must run before the wait below, since this thread is what fills events_.
    reader_ = std::thread([this] { read_loop(); });
    auto first = wait_event("listening", 0, std::chrono::seconds(30));
    if (!first) throw std::runtime_error("o substituto do OBS não abriu a porta");
    port_ = (*first)["port"].get<uint16_t>();
}

ObsStandin::~ObsStandin() {
    if (in_fd_ >= 0) ::close(in_fd_);
    // Closing stdin ends it; a stand-in that does not end is killed.
    bool done = false;
    // 200 rounds of 10 ms give the process about 2 s to leave by itself.
    for (int i = 0; i < 200 && !done; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) done = true;
        else ::usleep(10'000);
    }
    if (!done) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // Joined once the process is gone: its exit closes the pipe's write end, which is what makes
    // read_loop() return. out_fd_ is closed only after that.
    if (reader_.joinable()) reader_.join();
    if (out_fd_ >= 0) ::close(out_fd_);
}

void ObsStandin::read_loop() {
    std::string pending;
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(out_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A read can stop in the middle of a line or bring several. From {"event":"a"}, a newline
        // and {"ev, one event is stored and {"ev waits for the next read.
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            // With exceptions off, a line that is not JSON comes back as discarded and is skipped.
            Json j = Json::parse(line, nullptr, false);
            if (j.is_discarded()) continue;
            std::lock_guard l(m_);
            events_.push_back(std::move(j));
            cv_.notify_all();
        }
    }
    std::lock_guard l(m_);
    // Wakes the waiters, which would otherwise sit out their whole limit for events that can no
    // longer come.
    ended_ = true;
    cv_.notify_all();
}

void ObsStandin::command(const Json& cmd) {
    // Taken before the write, so an earlier command's "done" does not match and a quick reply is
    // not missed.
    const size_t from = event_count();
    const std::string line = cmd.dump() + "\n";
    size_t off = 0;
    while (off < line.size()) {
        const ssize_t n = ::write(in_fd_, line.data() + off, line.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("o substituto do OBS não recebeu o comando");
        off += static_cast<size_t>(n);
    }
    if (!wait_event("done", from)) throw std::runtime_error("o substituto do OBS não cumpriu " + line);
}

std::optional<ObsStandin::Json> ObsStandin::wait_event(const std::function<bool(const Json&)>& match, size_t from,
                                                       std::chrono::milliseconds limit, size_t* at) {
    std::unique_lock l(m_);
    std::optional<Json> found;
    // The predicate, and so match, runs with m_ held: match must not call events(), count() or
    // event_count(), which lock it too. When the output has ended without a match, found stays
    // empty and nullopt is returned.
    cv_.wait_for(l, limit, [&] {
        for (size_t i = from; i < events_.size(); ++i) {
            if (match(events_[i])) {
                found = events_[i];
                if (at) *at = i;
                return true;
            }
        }
        return ended_;
    });
    return found;
}

std::optional<ObsStandin::Json> ObsStandin::wait_event(const std::string& name, size_t from,
                                                       std::chrono::milliseconds limit, size_t* at) {
    return wait_event([&](const Json& e) { return e.value("event", "") == name; }, from, limit, at);
}

std::vector<ObsStandin::Json> ObsStandin::events() const {
    std::lock_guard l(m_);
    return events_;
}

size_t ObsStandin::event_count() const {
    std::lock_guard l(m_);
    return events_.size();
}

size_t ObsStandin::count(const std::string& name) const {
    std::lock_guard l(m_);
    size_t n = 0;
    for (const auto& e : events_) n += e.value("event", "") == name;
    return n;
}

}  // namespace zt::testing
