#include "platform/trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/json.h"
#include "common/sha256.h"
#include "platform/simulated/machine.h"

namespace zt::trust {

namespace {

// The whole content through the open descriptor; none past the limit or on a read error.
std::optional<std::string> content(int fd) {
    constexpr size_t kLimit = 64u << 20;
    std::string out;
    char buf[65536];
    while (true) {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || out.size() + static_cast<size_t>(n) > kLimit) return std::nullopt;
        if (n == 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

std::optional<std::string> signer_name(std::string_view path) {
    if (sim::injected("trust.signer", path)) return std::nullopt;
    auto host = sim::host_path(path);
    if (!host) return std::nullopt;
    // Everything below is read from the file the handle reached.
    const int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat file {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) bytes = content(fd);
    ::close(fd);
    if (!bytes) return std::nullopt;
    const json::Json state = sim::read_state();
    auto it = state.find("signatures");
    if (it == state.end() || !it->is_object()) return std::nullopt;
    for (const auto& [listed, sig] : it->items()) {
        auto listed_host = sim::host_path(listed);
        struct stat st {};
        if (!listed_host || ::stat(listed_host->c_str(), &st) != 0 || st.st_dev != file.st_dev ||
            st.st_ino != file.st_ino)
            continue;
        if (sig.is_string()) return sig.get<std::string>();
        // {"signer", "sha256"}: the signature covers exactly these bytes.
        if (sig.is_object() && sig.value("signer", json::Json()).is_string() &&
            sig.value("sha256", std::string()) == sha256::hex_of(*bytes))
            return sig["signer"].get<std::string>();
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace zt::trust
