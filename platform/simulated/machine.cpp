#include "platform/simulated/machine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/error.h"

#ifndef ZANTOR_FIXTURES_DIR
#define ZANTOR_FIXTURES_DIR ""
#endif

namespace zt::sim {

namespace stdfs = std::filesystem;

namespace {

std::mutex g_mutex;  // serialises this process's threads; the file lock serialises processes
std::string g_root;
json::Json g_state;
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t mtime_ns = 0;
    off_t size = -1;
    bool operator==(const FileId&) const = default;
};
FileId g_loaded;
std::string g_loaded_root;

std::string state_path(const std::string& root) { return root + "/machine.json"; }

FileId file_id(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            st.st_size};
}

// The simulated machine cannot go on: the message and exit status 1, never an abort. Nothing is
// unwound (another thread may be inside the machine), so what is written must be complete already.
[[noreturn]] void die(const std::string& msg) {
    std::fflush(stdout);
    fmt::print(stderr, "[zantor] máquina simulada: {}\n", msg);
    std::fflush(stderr);
    std::_Exit(1);
}

// The lock file of the machine in use stays open between calls (taken under g_mutex), so a call
// costs two flock calls, not an open and a close as well.
int g_lock_fd = -1;
std::string g_lock_root;

class FileLock {
public:
    explicit FileLock(const std::string& root) {
        if (g_lock_fd < 0 || g_lock_root != root) {
            if (g_lock_fd >= 0) ::close(g_lock_fd);
            g_lock_fd = ::open((root + "/machine.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (g_lock_fd < 0) die("não consegui abrir o trinco de " + root + ": " + std::strerror(errno));
            g_lock_root = root;
        }
        fd_ = g_lock_fd;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) die(std::string("flock: ") + std::strerror(errno));
        }
    }
    ~FileLock() { ::flock(fd_, LOCK_UN); }

private:
    int fd_ = -1;
};

void load_if_changed(const std::string& root) {
    const auto path = state_path(root);
    const FileId id = file_id(path);
    if (id.size < 0) die("machine.json ausente em " + root);
    if (root == g_loaded_root && id == g_loaded) return;
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    try {
        g_state = json::Json::parse(ss.str());
    } catch (const std::exception& e) {
        die("machine.json ilegível: " + std::string(e.what()));
    }
    if (!g_state.is_object()) die("machine.json ilegível: o documento precisa ser um objeto");
    g_loaded = id;
    g_loaded_root = root;
}

std::atomic<int64_t> g_write_ns{0};

void store(const std::string& root) {
    const auto started = std::chrono::steady_clock::now();
    struct Count {
        std::chrono::steady_clock::time_point at;
        ~Count() { g_write_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - at).count(); }
    } count{started};
    const auto path = state_path(root);
    const auto tmp = path + ".tmp";
    // The text first: a value that cannot be written (text that is not UTF-8) leaves no file behind.
    std::string text;
    try {
        text = g_state.dump(2);
    } catch (const std::exception& e) {
        die("estado impossível de gravar em machine.json: " + std::string(e.what()));
    }
    bool written = false;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        written = static_cast<bool>(out);
    }
    if (!written) {
        ::unlink(tmp.c_str());
        die("não consegui gravar " + tmp);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        die("não consegui substituir " + path);
    }
    g_loaded = file_id(path);
    g_loaded_root = root;
}

}  // namespace

void use_machine(const std::string& root) {
    std::lock_guard l(g_mutex);
    g_root = root.empty() ? root : stdfs::absolute(root).lexically_normal().string();
    while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
    g_loaded_root.clear();
    if (g_lock_fd >= 0) ::close(g_lock_fd);  // a machine made again at the same path has a new lock file
    g_lock_fd = -1;
    g_lock_root.clear();
}

std::string machine_root() {
    std::lock_guard l(g_mutex);
    if (!g_root.empty()) return g_root;
    if (const char* e = std::getenv(kMachineEnv); e && *e) return e;
    return {};
}

bool has_machine() {
    auto r = machine_root();
    return !r.empty() && stdfs::exists(state_path(r));
}

std::string fixtures_dir() {
    if (const char* e = std::getenv("ZANTOR_FIXTURES"); e && *e) return e;
    return ZANTOR_FIXTURES_DIR;
}

Status create_machine(const std::string& root, const std::string& fixture) {
    std::string src = fixture;
    if (fixture.find('/') == std::string::npos) src = fixtures_dir() + "/machines/" + fixture;
    std::error_code ec;
    if (!stdfs::exists(src + "/machine.json", ec))
        return err(fmt::format("máquina modelo inexistente: {}", fixture));
    if (stdfs::exists(root + "/machine.json", ec)) return err(fmt::format("já existe uma máquina em {}", root));
    stdfs::create_directories(root, ec);
    if (ec) return err(fmt::format("criar {}: {}", root, ec.message()));
    stdfs::copy(src, root, stdfs::copy_options::recursive | stdfs::copy_options::overwrite_existing, ec);
    if (ec) return err(fmt::format("copiar {}: {}", src, ec.message()));
    // Folders listed in the machine file (git keeps no empty folders).
    json::Json state;
    try {
        std::ifstream in(root + "/machine.json", std::ios::binary);
        state = json::Json::parse(in);
    } catch (const std::exception& e) {
        return err(fmt::format("machine.json inválido: {}", e.what()));
    }
    const std::string prev = machine_root();
    use_machine(root);
    if (state.contains("folders")) {
        for (const auto& f : state["folders"]) {
            auto win = f.get<std::string>();
            auto pre = text::ascii_lower(winpath::prefix(win));
            if (pre.size() != 2 || pre[1] != ':') continue;
            std::string host = g_root + "/" + pre.substr(0, 1);
            for (const auto& c : winpath::components(win)) host += "/" + c;
            stdfs::create_directories(host, ec);
        }
    }
    use_machine(prev);
    return {};
}

void with_state(const std::function<void(json::Json&, bool&)>& f) {
    const std::string root = machine_root();
    if (root.empty()) die("nenhuma máquina escolhida (use --machine ou ZANTOR_MACHINE)");
    std::lock_guard l(g_mutex);
    FileLock lock(root);
    load_if_changed(root);
    bool changed = false;
    try {
        f(g_state, changed);
    } catch (const nlohmann::json::exception& e) {
        // A value of the wrong type in the file (a hand-edited machine, say).
        die("machine.json com valor inválido: " + std::string(e.what()));
    }
    if (changed) store(root);
}

std::chrono::nanoseconds machine_file_write_time() { return std::chrono::nanoseconds(g_write_ns.load()); }

json::Json read_state() {
    json::Json copy;
    with_state([&](json::Json& s, bool&) { copy = s; });
    return copy;
}

void inject_failure(std::string_view call, uint32_t code, std::string_view path_part, int times) {
    with_state([&](json::Json& s, bool& changed) {
        json::Json f = {{"call", call}, {"code", code}};
        if (!path_part.empty()) f["path"] = path_part;
        if (times >= 0) f["times"] = times;
        s["failures"].push_back(f);
        changed = true;
    });
}

void clear_failures() {
    with_state([&](json::Json& s, bool& changed) {
        if (s.contains("failures") && !s["failures"].empty()) {
            s["failures"] = json::Json::array();
            changed = true;
        }
    });
}

std::optional<uint32_t> injected(std::string_view call, std::string_view path) {
    // Tests of abrupt ends: ZANTOR_SIM_KILL_AT=N kills this process just before its N-th call.
    static const long kill_at = [] {
        const char* v = std::getenv("ZANTOR_SIM_KILL_AT");
        return v ? std::atol(v) : 0L;
    }();
    static std::atomic<long> calls{0};
    if (kill_at > 0 && ++calls >= kill_at) ::raise(SIGKILL);
    std::optional<uint32_t> out;
    with_state([&](json::Json& s, bool& changed) {
        auto it = s.find("failures");
        if (it == s.end() || !it->is_array()) return;
        for (auto& f : *it) {
            if (f.value("call", "") != call) continue;
            const std::string part = f.value("path", "");
            if (!part.empty() && text::fold_case(path).find(text::fold_case(part)) == std::string::npos) continue;
            if (f.contains("times")) {
                const int64_t t = f["times"].get<int64_t>();
                if (t <= 0) continue;
                f["times"] = t - 1;
                changed = true;
            }
            out = f.value("code", 0u);
            return;
        }
    });
    return out;
}

void set_prompt_policy(std::string_view policy) {
    with_state([&](json::Json& s, bool& changed) {
        s["promptPolicy"] = policy;
        changed = true;
    });
}

std::string prompt_policy() {
    std::string p = "accept";
    with_state([&](json::Json& s, bool&) { p = s.value("promptPolicy", "accept"); });
    return p;
}

Result<std::string, uint32_t> host_path(std::string_view win) {
    const std::string root = machine_root();
    if (root.empty()) die("nenhuma máquina escolhida");
    std::string p(win);
    // Verbatim prefixes name the same paths.
    if (p.rfind("\\\\?\\", 0) == 0 || p.rfind("//?/", 0) == 0) {
        p = p.substr(4);
        if (text::istarts_with_ascii(p, "UNC\\")) p = "\\\\" + p.substr(4);
    }
    std::string host;
    if (winpath::is_unc(p)) {
        host = root + "/unc";
    } else {
        if (!winpath::is_absolute(p)) return err(uint32_t{win_error::path_not_found});
        auto pre = text::ascii_lower(winpath::prefix(p));
        host = root + "/" + pre.substr(0, 1);
    }
    std::vector<std::string> comps;
    size_t fixed = 0;  // components ".." never removes: a UNC path's server and share
    if (winpath::is_unc(p)) {
        // components() leaves the prefix \\server\share out: its two parts are split here.
        const auto pre = winpath::prefix(p);
        size_t i = 0;
        while (i < pre.size()) {
            while (i < pre.size() && (pre[i] == '\\' || pre[i] == '/')) ++i;
            size_t j = i;
            while (j < pre.size() && pre[j] != '\\' && pre[j] != '/') ++j;
            if (j > i) comps.push_back(pre.substr(i, j - i));
            i = j;
        }
        fixed = comps.size();
    }
    for (auto& c : winpath::components(p)) comps.push_back(c);
    bool resolving = true;
    size_t depth = 0;
    for (const auto& c : comps) {
        if (c == "..") {
            // Never above the drive's root or out of the share.
            if (depth > fixed) {
                host.resize(host.rfind('/'));
                --depth;
            }
            continue;
        }
        ++depth;
        if (c.find_first_of("<>:\"|?*") != std::string::npos) return err(uint32_t{win_error::invalid_name});
        std::string exact = host + "/" + c;
        if (resolving) {
            struct stat st {};
            if (::lstat(exact.c_str(), &st) == 0) {
                host = exact;
                continue;
            }
            std::string match;
            if (DIR* d = ::opendir(host.c_str())) {
                const std::string want = text::fold_case(c);
                while (auto* e = ::readdir(d)) {
                    if (text::fold_case(e->d_name) == want) {
                        match = e->d_name;
                        break;
                    }
                }
                ::closedir(d);
            }
            if (!match.empty()) {
                host += "/" + match;
                continue;
            }
            resolving = false;
        }
        host = exact;
    }
    return host;
}

uint32_t win_code_from_errno(int e) {
    switch (e) {
        case ENOENT: return win_error::file_not_found;
        case ENOTDIR: return win_error::path_not_found;
        case EACCES:
        case EPERM:
        case EISDIR: return win_error::access_denied;
        case EEXIST: return win_error::already_exists;
        case ENOTEMPTY: return win_error::dir_not_empty;
        case ENOSPC: return win_error::disk_full;
        case EBUSY:
        case ETXTBSY: return win_error::sharing_violation;
        case EINVAL: return win_error::invalid_parameter;
        case ENAMETOOLONG: return 206;
        case ENOMEM: return win_error::not_enough_memory;
        default: return 1117;  // ERROR_IO_DEVICE
    }
}

}  // namespace zt::sim
