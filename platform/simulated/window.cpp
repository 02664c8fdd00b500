// The workbench's window: a real Chromium of the host system in app mode, its profile folder
// inside the simulated machine. Its output goes to /dev/null; a thread reaps it when it ends. The
// address (with the run's key) reaches it through a file only this user can read.
#include "platform/window.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/spawn_attr.h"

extern char** environ;

namespace zt::window {

namespace {

// A browser that ends sooner than this handed the page over to one already running.
constexpr auto kHandOver = std::chrono::seconds(3);

std::string find_in_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// A file URL for a host path: every byte outside the unreserved set and '/' percent-encoded.
std::string file_url(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Writes "zantor-abrir.html" into the browser's profile folder, readable by this user alone,
// replacing an earlier one; its only content is the way on to the address.
OsResult<std::string> write_launcher(const std::string& dir, const std::string& url) {
    // The address is ours ("http://127.0.0.1:<port>/#t=<hex>"): nothing in it needs escaping.
    for (unsigned char c : url)
        if (!std::isalnum(c) && std::string_view(":/.#=").find(static_cast<char>(c)) == std::string_view::npos)
            return err(os_error(win_error::invalid_parameter));
    const std::string path = dir + "/zantor-abrir.html";
    ::unlink(path.c_str());  // whatever had the name (a link included) is not written through
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return err(os_error(sim::win_code_from_errno(errno)));
    const std::string page = "<!doctype html><meta charset=\"utf-8\"><title>Zantor</title>"
                             "<meta http-equiv=\"refresh\" content=\"0;url=" + url + "\">"
                             "<script>location.replace(\"" + url + "\")</script>\n";
    const bool ok = ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
    ::close(fd);
    if (!ok) return err(os_error(win_error::disk_full));
    return path;
}

}  // namespace

OsResult<OpenResult> open_page(const PageWindow& w, std::function<void()> on_closed) {
    if (sim::has_machine()) {
        if (auto c = sim::injected("window.open")) return err(os_error(*c));
    }
    std::string program;
    if (const char* b = std::getenv("ZANTOR_BROWSER"); b && *b) {
        if (std::string_view(b) == "none") return OpenResult{};
        program = find_in_path(b);
        if (program.empty()) return err(os_error(win_error::file_not_found));
    } else {
        // Without a display no window can open: the printed address is the way in.
        const char* x = std::getenv("DISPLAY");
        const char* wl = std::getenv("WAYLAND_DISPLAY");
        if ((!x || !*x) && (!wl || !*wl)) return OpenResult{};
        for (const char* name : {"chromium", "chromium-browser"}) {
            program = find_in_path(name);
            if (!program.empty()) break;
        }
        if (program.empty()) return OpenResult{};
    }
    (void)fs::create_dirs(w.profile_dir);
    auto host_dir = sim::host_path(w.profile_dir);
    if (!host_dir) return err(os_error(host_dir.error()));

    // The address carries the run's key: other users of the machine can read a process's
    // command line, so the browser gets a page in a file only this user can read, which sends
    // it on to the address.
    auto launcher = write_launcher(*host_dir, w.url);
    if (!launcher) return err(launcher.error());
    PageWindow via = w;
    via.url = file_url(*launcher);
    std::vector<std::string> args{program};
    for (auto& a : app_mode_args(via, *host_dir)) args.push_back(std::move(a));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const sim::SpawnAttr attr;
    const int rc = ::posix_spawn(&pid, program.c_str(), &fa, attr.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return err(os_error(sim::win_code_from_errno(rc)));
    std::thread([pid, started = clk::mono(), on_closed = std::move(on_closed)] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (on_closed && clk::mono() - started >= kHandOver) on_closed();
    }).detach();
    set_page_browser(program);
    return OpenResult{Opened::AppWindow, program};
}

void announce_address(std::string_view url) {
    std::printf("Zantor: %.*s\n", static_cast<int>(url.size()), url.data());
    std::fflush(stdout);
}

}  // namespace zt::window
