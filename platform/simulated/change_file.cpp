#include "platform/simulated/change_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/json.h"

namespace zt::sim {

namespace {

std::string changes_path(const std::string& root) { return root + "/machine.changes"; }

std::string header_line(const std::string& tag) { return json::Json({{"machine.json", tag}}).dump() + "\n"; }

// One change as a line of the change file: its operations, a tab and their size and hash.
std::string change_line(std::string_view ops) {
    std::string line(ops);
    line += "\t" + content_tag(ops) + "\n";
    return line;
}

// The operations of a line (without its line feed), if it ends with a whole change. What comes
// before that change on the line was written by a process killed in its write.
std::optional<std::string_view> whole_record(std::string_view line) {
    const size_t tab = line.rfind('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    const std::string_view tag = line.substr(tab + 1);
    size_t size = 0;
    const auto [end, ec] = std::from_chars(tag.data(), tag.data() + tag.size(), size);
    if (ec != std::errc() || end == tag.data() || *end != ':' || size > tab) return std::nullopt;
    const std::string_view ops = line.substr(tab - size, size);
    if (content_tag(ops) != tag) return std::nullopt;
    return ops;
}

// Tests of abrupt ends inside an append: ZANTOR_SIM_KILL_IN_APPEND="N:POINT" kills this process
// (SIGKILL) in its N-th append to the change file, with POINT ("none", "half", "all") of its
// bytes written.
struct AppendKill {
    long nth = 0;
    std::string point;
};
const AppendKill& append_kill() {
    static const AppendKill k = [] {
        AppendKill out;
        const char* v = std::getenv("ZANTOR_SIM_KILL_IN_APPEND");
        if (!v) return out;
        const std::string_view spec(v);
        const size_t colon = spec.find(':');
        if (colon == std::string_view::npos) return out;
        out.nth = std::atol(std::string(spec.substr(0, colon)).c_str());
        out.point = spec.substr(colon + 1);
        return out;
    }();
    return k;
}

// Writes one append to the change file in one write, unless a test asked this process to die in it.
bool append_bytes(int fd, std::string_view bytes) {
    static long appends = 0;
    const AppendKill& kill = append_kill();
    const bool dies = kill.nth > 0 && ++appends == kill.nth;
    if (dies && kill.point == "none") ::raise(SIGKILL);
    if (dies && kill.point == "half") {
        (void)write_all(fd, bytes.substr(0, bytes.size() / 2));
        ::raise(SIGKILL);
    }
    const bool ok = write_all(fd, bytes);
    if (dies) ::raise(SIGKILL);
    return ok;
}

}  // namespace

std::string content_tag(std::string_view text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return fmt::format("{}:{:016x}", text.size(), h);
}

std::string read_all(int fd, off_t from, off_t to) {
    std::string out(static_cast<size_t>(to - from), '\0');
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t r = ::pread(fd, out.data() + got, out.size() - got, from + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

bool write_all(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

void ChangeFile::start(std::string base_tag) {
    base_tag_ = std::move(base_tag);
    dev_ = 0;
    ino_ = 0;
    applied_ = 0;
}

void ChangeFile::remove(const std::string& root, std::string base_tag) {
    ::unlink(changes_path(root).c_str());
    start(std::move(base_tag));
}

Result<ChangeFile::Read, std::string> ChangeFile::read(const std::string& root, const std::function<void()>& reload,
                                                       const std::function<void(const json::Json& ops)>& apply) {
    const auto path = changes_path(root);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // Gone while machine.json stayed: only a fold removes it, and a fold writes machine.json.
        if (applied_ > 0) reload();
        return Read::nothing_new;
    }
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return err("não consegui ler machine.changes: " + std::string(std::strerror(errno)));
    if (applied_ > 0 && (st.st_dev != dev_ || st.st_ino != ino_ || st.st_size < applied_)) {
        // Another change file than the one applied: start again from machine.json.
        reload();
    }
    if (st.st_size == applied_) return Read::nothing_new;
    std::string text = read_all(fd, applied_, st.st_size);
    size_t pos = 0;
    if (applied_ == 0) {
        const size_t nl = text.find('\n');
        bool ours = false;
        if (nl != std::string::npos) {
            try {
                const auto head = json::Json::parse(std::string_view(text).substr(0, nl));
                ours = head.is_object() && head.value("machine.json", "") == base_tag_;
            } catch (const std::exception&) {
            }
        }
        if (!ours) {
            // Written for another machine.json (replaced since), or cut off before its first line.
            ::unlink(path.c_str());
            return Read::nothing_new;
        }
        pos = nl + 1;
    }
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) break;
        const auto record = whole_record(std::string_view(text).substr(pos, nl - pos));
        pos = nl + 1;
        if (!record) continue;  // a write that never finished: its change was never made
        json::Json ops;
        try {
            ops = json::Json::parse(*record);
        } catch (const std::exception& e) {
            return err("machine.changes ilegível: " + std::string(e.what()));
        }
        apply(ops);
    }
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    applied_ += static_cast<off_t>(pos);
    if (applied_ < st.st_size && ::ftruncate(fd, applied_) != 0)
        return err("não consegui cortar machine.changes: " + std::string(std::strerror(errno)));
    return Read::changes;
}

Result<size_t, std::string> ChangeFile::append(const std::string& root, std::string_view ops,
                                               const std::function<void()>& opened) {
    std::string line = change_line(ops);
    const auto path = changes_path(root);
    const bool fresh = applied_ == 0;
    if (fresh) line = header_line(base_tag_) + line;
    // A new change file replaces a stale one; an existing one only grows.
    const int fd = fresh ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                         : ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return err("não consegui abrir " + path + ": " + std::strerror(errno));
    opened();
    const bool ok = append_bytes(fd, line);
    struct stat st {};
    const bool stat_ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!ok || !stat_ok) return err("não consegui gravar " + path);
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    applied_ += static_cast<off_t>(line.size());
    return line.size();
}

}  // namespace zt::sim
