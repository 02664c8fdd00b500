#include "platform/simulated/machine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/error.h"
#include "platform/simulated/change_file.h"
#include "platform/simulated/network_sim.h"
#include "platform/simulated/slow_calls.h"
#include "platform/simulated/state_delta.h"

#ifndef ZANTOR_FIXTURES_DIR
#define ZANTOR_FIXTURES_DIR ""
#endif

namespace zt::sim {

namespace stdfs = std::filesystem;

namespace {

// The state layer. machine.json holds the whole state as some process last wrote it; changes
// since then are lines appended to machine.changes (change_file.h). Every process keeps the state
// in memory and, under the lock, reads only what others appended since it last looked; the shared
// change count in machine.lock says whether anyone did. The change file is folded into
// machine.json when it outgrows it and when a process that wrote to it ends normally.
std::mutex g_mutex;  // serialises this process's threads; the file lock serialises processes
std::string g_root;

// The machine chosen for this process (under g_mutex): use_machine's, else ZANTOR_MACHINE's.
std::string root_locked() {
    if (!g_root.empty()) return g_root;
    if (const char* e = std::getenv(kMachineEnv); e && *e) return e;
    return {};
}
bool is_root_locked(const std::string& root) {
    if (!g_root.empty()) return root == g_root;
    const char* e = std::getenv(kMachineEnv);
    return e && *e && root == e;
}

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t mtime_ns = 0;
    off_t size = -1;
    bool operator==(const FileId&) const = default;
};

FileId file_id(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            st.st_size};
}

std::string state_path(const std::string& root) { return root + "/machine.json"; }

// The change file grows to machine.json's size, and at least this much, before it is folded in.
constexpr off_t kMinFold = 256 * 1024;

// What this process knows of the machine in use. `disk` is the state as machine.json and the
// change file hold it; `state` is what with_state hands out (the same, plus what a body changed
// without saying so).
struct Machine {
    std::string root;
    bool loaded = false;
    json::Json disk;
    json::Json state;
    FileId base;               // machine.json as read or written
    ChangeFile changes;        // the change file: machine.json's tag and how much of it is applied
    uint64_t seen = 0;         // the shared change count when last in step
    bool own_changes = false;  // this process appended since the last fold
};
Machine g_m;
// Bumped whenever the state handed out may have changed (and when another machine is chosen).
uint64_t g_epoch = 0;

// "network"."answerDelayMs" as this process last saw the machine: read without the machine's lock.
std::atomic<int64_t> g_answer_delay_ms{0};

void note_answer_delay(const json::Json& state) {
    int64_t ms = 0;
    const auto n = state.find("network");
    if (n != state.end() && n->is_object()) {
        const auto d = n->find("answerDelayMs");
        if (d != n->end() && d->is_number_integer()) ms = std::clamp<int64_t>(d->get<int64_t>(), 0, 60'000);
    }
    g_answer_delay_ms.store(ms, std::memory_order_relaxed);
}

// The epoch at which the state was last seen without injected failures.
uint64_t g_no_failures_epoch = ~uint64_t{0};
// Where the running body's changes lie (changes_within), and whether that is checked.
std::optional<json::Json> g_within;
bool g_check_within = false;

// Time and bytes this process spent recording changes.
std::atomic<int64_t> g_write_ns{0};
std::atomic<uint64_t> g_bytes_written{0};

// While set, die() throws instead of ending the process (the fold at exit must not change the
// exit status).
thread_local bool t_throw_on_death = false;

// The simulated machine cannot go on: the message and exit status 1, never an abort. Nothing is
// unwound (another thread may be inside the machine), so what is written must be complete already.
[[noreturn]] void die(const std::string& msg) {
    if (t_throw_on_death) throw std::runtime_error(msg);
    std::fflush(stdout);
    fmt::print(stderr, "[zantor] máquina simulada: {}\n", msg);
    std::fflush(stderr);
    std::_Exit(1);
}

// The lock file of the machine in use stays open between calls (taken under g_mutex), so a call
// costs two flock calls, not an open and a close as well. Its first 8 bytes, mapped, count the
// changes made by every process (incremented under the lock).
int g_lock_fd = -1;
std::string g_lock_root;
uint64_t* g_count = nullptr;
void* g_count_map = nullptr;

void close_lock() {
    if (g_count_map) ::munmap(g_count_map, sizeof(uint64_t));
    g_count_map = nullptr;
    g_count = nullptr;
    if (g_lock_fd >= 0) ::close(g_lock_fd);
    g_lock_fd = -1;
    g_lock_root.clear();
}

// The shared change count; without the mapping every call looks at the change file.
uint64_t change_count() {
    return g_count ? std::atomic_ref<uint64_t>(*g_count).load(std::memory_order_acquire) : ~uint64_t{0};
}
uint64_t count_change() {
    return g_count ? std::atomic_ref<uint64_t>(*g_count).fetch_add(1, std::memory_order_acq_rel) + 1 : ~uint64_t{0};
}

class FileLock {
public:
    explicit FileLock(const std::string& root) {
        if (g_lock_fd < 0 || g_lock_root != root) {
            close_lock();
            g_lock_fd = ::open((root + "/machine.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (g_lock_fd < 0) die("não consegui abrir o trinco de " + root + ": " + std::strerror(errno));
            g_lock_root = root;
            struct stat st {};
            // Growing an empty file to 8 zero bytes is the same whoever does it first.
            if (::fstat(g_lock_fd, &st) == 0 && (st.st_size >= 8 || ::ftruncate(g_lock_fd, 8) == 0)) {
                void* m = ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, g_lock_fd, 0);
                if (m != MAP_FAILED) {
                    g_count_map = m;
                    g_count = static_cast<uint64_t*>(m);
                }
            }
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

void load_base(const std::string& root) {
    const auto path = state_path(root);
    std::string text;
    FileId id;
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) die("machine.json ausente em " + root);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            die("machine.json ausente em " + root);
        }
        id = {st.st_dev, st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
              st.st_size};
        text = read_all(fd, 0, st.st_size);
        ::close(fd);
    }
    try {
        g_m.disk = json::Json::parse(text);
    } catch (const std::exception& e) {
        die("machine.json ilegível: " + std::string(e.what()));
    }
    if (!g_m.disk.is_object()) die("machine.json ilegível: o documento precisa ser um objeto");
    g_m.state = g_m.disk;
    g_m.root = root;
    g_m.loaded = true;
    g_m.base = id;
    g_m.changes.start(content_tag(text));
    ++g_epoch;
}

// Applies what others appended to the change file since this process last looked.
void read_changes(const std::string& root) {
    bool state_ok = true;
    const auto got = g_m.changes.read(
        root, [&] { load_base(root); },
        [&](const json::Json& ops) {
            if (!delta::apply(g_m.disk, ops)) die("machine.changes não corresponde a machine.json");
            if (state_ok) state_ok = delta::apply(g_m.state, ops);
        });
    if (!got) die(got.error());
    if (*got == ChangeFile::Read::nothing_new) return;
    if (!state_ok) g_m.state = g_m.disk;
    ++g_epoch;
}

// Brings this process's state up to what is on disk. Under the lock.
void sync(const std::string& root) {
    const FileId id = file_id(state_path(root));
    if (id.size < 0) die("machine.json ausente em " + root);
    const uint64_t count = change_count();
    if (!g_m.loaded || g_m.root != root || !(id == g_m.base)) {
        load_base(root);
    } else if (count == g_m.seen && g_count) {
        return;
    }
    read_changes(root);
    g_m.seen = count;
}

// Writes machine.json whole from the state on disk and removes the change file. Under the lock.
void fold(const std::string& root) {
    const auto path = state_path(root);
    const auto tmp = path + ".tmp";
    // The text first: a value that cannot be written (text that is not UTF-8) leaves no file behind.
    std::string text;
    try {
        text = g_m.disk.dump(2);
    } catch (const std::exception& e) {
        die("estado impossível de gravar em machine.json: " + std::string(e.what()));
    }
    bool written = false;
    {
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            written = write_all(fd, text);
            written = ::close(fd) == 0 && written;
        }
    }
    if (!written) {
        ::unlink(tmp.c_str());
        die("não consegui gravar " + tmp);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        die("não consegui substituir " + path);
    }
    // Between the move and this removal the change file names the old content: it is stale.
    g_m.changes.remove(root, content_tag(text));
    g_bytes_written += text.size();
    g_m.base = file_id(path);
    g_m.own_changes = false;
    g_m.seen = count_change();
}

void fold_at_exit();

// Records the difference between the state handed out and the state on disk. Under the lock.
void record(const std::string& root) {
    const auto started = std::chrono::steady_clock::now();
    struct Count {
        std::chrono::steady_clock::time_point at;
        ~Count() { g_write_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - at).count(); }
    } count{started};
    json::Json ops = g_within ? delta::diff_at(g_m.disk, g_m.state, *g_within) : delta::diff(g_m.disk, g_m.state);
    if (g_within && g_check_within) {
        json::Json check = g_m.disk;
        if (!delta::apply(check, ops) || !delta::same(check, g_m.state))
            die("mudança fora de " + g_within->dump() + ": " + delta::diff(check, g_m.state).dump());
    }
    if (ops.empty()) return;
    std::string text;
    try {
        text = ops.dump();
    } catch (const std::exception& e) {
        die("estado impossível de gravar em machine.json: " + std::string(e.what()));
    }
    // The count moves before the bytes: whatever point of the write this process is killed at,
    // the others look, and read the change whole or cut off what was begun of it.
    const auto written = g_m.changes.append(root, text, [] { g_m.seen = count_change(); });
    if (!written) die(written.error());
    if (!delta::apply(g_m.disk, ops)) die("machine.changes não corresponde a machine.json");
    g_bytes_written += *written;
    ++g_epoch;
    if (!g_m.own_changes) {
        g_m.own_changes = true;
        static std::once_flag registered;
        std::call_once(registered, [] { std::atexit(fold_at_exit); });
    }
    if (g_m.changes.applied() > std::max(kMinFold, g_m.base.size)) fold(root);
}

// A process that changed the machine leaves machine.json whole when it ends normally, so that
// readers of the file alone (scripts, a copy of the folder) see what it did.
void fold_at_exit() {
    std::lock_guard l(g_mutex);
    if (!g_m.own_changes || g_m.root.empty() || !is_root_locked(g_m.root)) return;
    const std::string root = g_m.root;
    if (file_id(state_path(root)).size < 0) return;
    t_throw_on_death = true;
    try {
        FileLock lock(root);
        sync(root);
        if (g_m.changes.applied() > 0) fold(root);
    } catch (const std::exception&) {
        // The change file stays: the next process reads it.
    }
    t_throw_on_death = false;
}

}  // namespace

void use_machine(const std::string& root) {
    std::lock_guard l(g_mutex);
    g_root = root.empty() ? root : stdfs::absolute(root).lexically_normal().string();
    while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
    g_m = Machine{};
    ++g_epoch;
    g_answer_delay_ms = 0;
    close_lock();  // a machine made again at the same path has a new lock file
}

std::string machine_root() {
    std::lock_guard l(g_mutex);
    return root_locked();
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
    sync(root);
    bool changed = false;
    g_within.reset();
    try {
        f(g_m.state, changed);
    } catch (const nlohmann::json::exception& e) {
        // A value of the wrong type in the file (a hand-edited machine, say).
        die("machine.json com valor inválido: " + std::string(e.what()));
    }
    if (changed) record(root);
    g_within.reset();
    note_answer_delay(g_m.state);
}

std::chrono::milliseconds answer_delay_seen() { return std::chrono::milliseconds(g_answer_delay_ms.load()); }

void changes_within(json::Json path) { g_within = std::move(path); }

void check_changes_within(bool on) {
    std::lock_guard l(g_mutex);
    g_check_within = on;
}

std::chrono::nanoseconds machine_file_write_time() { return std::chrono::nanoseconds(g_write_ns.load()); }
uint64_t machine_file_bytes_written() { return g_bytes_written.load(); }

void hold_machine(const std::function<void()>& f) {
    const std::string root = machine_root();
    if (root.empty()) die("nenhuma máquina escolhida (use --machine ou ZANTOR_MACHINE)");
    std::lock_guard l(g_mutex);
    FileLock lock(root);
    sync(root);
    if (g_m.changes.applied() > 0) fold(root);
    f();
    // Whatever f did to the files is read again by everyone.
    g_m.loaded = false;
    ++g_epoch;
    count_change();
}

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

void slow_call(std::string_view call, std::chrono::microseconds by) {
    with_state([&](json::Json& s, bool& changed) {
        json::Json& list = s["slowCalls"];
        if (!list.is_array()) list = json::Json::array();
        for (auto it = list.begin(); it != list.end();)
            it = it->is_object() && it->value("call", "") == call ? list.erase(it) : it + 1;
        if (by.count() > 0) list.push_back({{"call", call}, {"us", static_cast<uint64_t>(by.count())}});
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

namespace {

std::atomic<bool> g_hook_set{false};
std::mutex g_hook_mutex;
std::function<void(std::string_view, std::string_view)> g_hook;

void run_call_hook(std::string_view call, std::string_view path) {
    static thread_local bool running = false;
    if (!g_hook_set.load(std::memory_order_acquire) || running) return;
    std::function<void(std::string_view, std::string_view)> hook;
    {
        std::lock_guard l(g_hook_mutex);
        hook = g_hook;
    }
    if (!hook) return;
    running = true;
    hook(call, path);
    running = false;
}

}  // namespace

void set_call_hook(std::function<void(std::string_view call, std::string_view path)> hook) {
    std::lock_guard l(g_hook_mutex);
    g_hook = std::move(hook);
    g_hook_set.store(static_cast<bool>(g_hook), std::memory_order_release);
}

std::optional<uint32_t> injected(std::string_view call, std::string_view path) {
    // Tests of abrupt ends: ZANTOR_SIM_KILL_AT=N kills this process just before its N-th call.
    static const long kill_at = [] {
        const char* v = std::getenv("ZANTOR_SIM_KILL_AT");
        return v ? std::atol(v) : 0L;
    }();
    static std::atomic<long> calls{0};
    if (kill_at > 0 && ++calls >= kill_at) ::raise(SIGKILL);
    run_call_hook(call, path);
    // Most calls run with no failure injected: when nothing changed since the state was last seen
    // without any, the answer needs neither the lock nor the files.
    {
        std::lock_guard l(g_mutex);
        if (g_no_failures_epoch == g_epoch && g_m.loaded && g_count && change_count() == g_m.seen && is_root_locked(g_m.root))
            return std::nullopt;
    }
    std::optional<uint32_t> out;
    std::chrono::microseconds slow{0};
    with_state([&](json::Json& s, bool& changed) {
        auto it = s.find("failures");
        auto slowed = s.find("slowCalls");
        const bool none_slowed = slowed == s.end() || !slowed->is_array() || slowed->empty();
        if (!none_slowed) {
            for (const auto& c : *slowed)
                if (c.is_object() && c.value("call", "") == call && c.contains("us") && c["us"].is_number_unsigned())
                    slow = std::chrono::microseconds(std::min<uint64_t>(c["us"].get<uint64_t>(), 10'000'000));
        }
        if (it == s.end() || !it->is_array() || it->empty()) {
            if (none_slowed) g_no_failures_epoch = g_epoch;
            return;
        }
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
    // A slow machine: the call takes that much longer, outside the machine's lock.
    if (slow.count() > 0) std::this_thread::sleep_for(slow);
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
