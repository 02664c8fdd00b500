#include "platform/simulated/held_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "common/json.h"
#include "platform/simulated/machine.h"

namespace zt::sim {

namespace {

using json::Json;

// A process that has ended holds nothing, also while nobody has reaped it yet (a zombie: an
// orphan whose new parent does not wait for it), as Windows closes a dead process's handles.
bool alive(int64_t pid) {
    if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)) return false;
    // Read with read(2): one that is reaped after the open fails the read (ESRCH), which a
    // stream would throw.
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT && errno != ESRCH;
    char buf[1024];
    ssize_t n;
    do n = ::read(fd, buf, sizeof buf); while (n < 0 && errno == EINTR);
    const int read_errno = errno;
    ::close(fd);
    if (n < 0) return read_errno != ESRCH;
    const std::string_view stat(buf, static_cast<size_t>(n));
    const auto close = stat.rfind(')');
    return close == std::string_view::npos || stat.size() <= close + 2 || (stat[close + 2] != 'Z' && stat[close + 2] != 'X');
}

bool same(const Json& e, uint64_t dev, uint64_t ino) {
    return e.is_object() && e.value("dev", uint64_t{0}) == dev && e.value("ino", uint64_t{0}) == ino;
}

}  // namespace

void hold_file(uint64_t dev, uint64_t ino) {
    const int64_t me = ::getpid();
    with_state([&](Json& s, bool& changed) {
        Json kept = Json::array();
        if (auto it = s.find("heldFiles"); it != s.end() && it->is_array())
            for (auto& e : *it)
                if (e.is_object() && alive(e.value("pid", int64_t{0}))) kept.push_back(e);
        kept.push_back(Json{{"dev", dev}, {"ino", ino}, {"pid", me}});
        s["heldFiles"] = std::move(kept);
        changed = true;
    });
}

void release_file(uint64_t dev, uint64_t ino) {
    const int64_t me = ::getpid();
    with_state([&](Json& s, bool& changed) {
        auto it = s.find("heldFiles");
        if (it == s.end() || !it->is_array()) return;
        Json kept = Json::array();
        for (auto& e : *it)
            if (!(same(e, dev, ino) && e.value("pid", int64_t{0}) == me)) kept.push_back(e);
        if (kept.size() != it->size()) {
            *it = std::move(kept);
            changed = true;
        }
    });
}

bool is_held(const std::string& host_path) {
    struct stat st {};
    if (::lstat(host_path.c_str(), &st) != 0) return false;
    bool held = false;
    with_state([&](Json& s, bool&) {
        auto it = s.find("heldFiles");
        if (it == s.end() || !it->is_array()) return;
        for (const auto& e : *it)
            if (same(e, st.st_dev, st.st_ino) && alive(e.value("pid", int64_t{0}))) held = true;
    });
    return held;
}

}  // namespace zt::sim
