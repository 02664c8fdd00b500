// The desktop on the simulated machine: the instance guard is a lock file, the tray a record in
// machine.json, and the running program listens on a socket in the machine folder for a second
// copy ("ativar") and the developer tool ("bandeja <item>").
#include "platform/desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/json.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/processes.h"
#include "platform/simulated/desktop_sim.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"

namespace zt {

namespace sim {

namespace {

constexpr size_t kMaxRequest = 512;

// Reaches "<machine>/desktop/<name>" through an open folder, so that a long machine path still
// fits a socket address.
class DesktopDir {
public:
    DesktopDir() {
        const std::string root = machine_root();
        if (root.empty()) return;
        const std::string dir = root + "/desktop";
        ::mkdir(dir.c_str(), 0700);
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~DesktopDir() {
        if (fd_ >= 0) ::close(fd_);
    }
    DesktopDir(const DesktopDir&) = delete;
    DesktopDir& operator=(const DesktopDir&) = delete;
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    sockaddr_un address(std::string_view name) const {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "/proc/self/fd/%d/%.*s", fd_, static_cast<int>(name.size()),
                      name.data());
        return a;
    }

private:
    int fd_ = -1;
};

constexpr std::string_view kSocketName = "controle";

bool host_process_alive(const json::Json& p) {
    auto it = p.find("hostPid");
    if (it == p.end() || !it->is_number_integer()) return true;
    const auto pid = it->get<int64_t>();
    if (pid <= 0) return true;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// One line from a stream, at most kMaxRequest bytes; empty on error or time-out.
std::string read_socket_line(int fd) {
    std::string line;
    char c = 0;
    while (line.size() < kMaxRequest) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) return {};
        if (c == '\n') return line;
        line += c;
    }
    return {};
}

void send_all(int fd, std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        s.remove_prefix(static_cast<size_t>(n));
    }
}

void set_timeouts(int fd, std::chrono::seconds limit = std::chrono::seconds(2)) {
    timeval tv{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

bool process_record_alive(const json::Json& p) { return host_process_alive(p); }

json::Json desktop_record() {
    json::Json out = json::Json::object();
    with_state([&](json::Json& s, bool&) {
        if (s.contains("desktop") && s["desktop"].is_object()) out = s["desktop"];
    });
    return out;
}

Result<std::string> desktop_request(std::string_view line, std::chrono::seconds limit) {
    DesktopDir dir;
    if (!dir.ok()) return err(std::string("o Zantor não está rodando nesta máquina"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return err(std::string(std::strerror(errno)));
    set_timeouts(fd, limit);
    const sockaddr_un a = dir.address(kSocketName);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return err(std::string("o Zantor não está rodando nesta máquina"));
    }
    send_all(fd, std::string(line) + "\n");
    std::string reply = read_socket_line(fd);
    ::close(fd);
    if (reply.empty()) return err(std::string("o Zantor não respondeu"));
    return reply;
}

}  // namespace sim

namespace desktop {

namespace {

void update_desktop(const std::function<void(json::Json&)>& f) {
    sim::with_state([&](json::Json& s, bool& changed) {
        if (!s.contains("desktop") || !s["desktop"].is_object()) s["desktop"] = json::Json::object();
        f(s["desktop"]);
        changed = true;
    });
}

std::string file_name(std::string_view path) {
    const size_t at = path.find_last_of("\\/");
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

// Shell_NotifyIconW waits for the taskbar, seconds when it is busy or ending: while machine.json
// "desktop"."trayCallsHang" is true, a call to the notification area (a tooltip, an icon, a
// notification) waits here, holding no lock, and counts itself in "desktop"."trayCallsHeld" (read
// every 20 ms of real time; false or absent is the taskbar's late answer).
void wait_for_the_taskbar() {
    auto hangs = [] {
        const json::Json d = sim::desktop_record();
        return d.value("trayCallsHang", false);
    };
    if (!hangs()) return;
    update_desktop([](json::Json& d) { d["trayCallsHeld"] = d.value("trayCallsHeld", 0) + 1; });
    while (hangs()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    update_desktop([](json::Json& d) { d["trayCallsHeld"] = std::max(0, d.value("trayCallsHeld", 0) - 1); });
}

// A slow start or end: waits while machine.json "desktop".`flag` is true (read every 20 ms of
// real time).
void wait_while_held(const char* flag) {
    while (sim::desktop_record().value(flag, false)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// At most `units` UTF-16 units of the text, as a fixed WCHAR field keeps it (a pair is not split).
std::string cut_utf16(std::string_view text, size_t units) {
    std::u16string w = text::utf8_to_utf16(text);
    if (w.size() <= units) return std::string(text);
    w.resize(units);
    if (!w.empty() && w.back() >= 0xD800 && w.back() <= 0xDBFF) w.pop_back();
    return text::utf16_to_utf8(w);
}

}  // namespace

struct InstanceGuard::Impl {
    int fd = -1;
    std::optional<uint32_t> registered_pid;  // this program's record in the process table
    ~Impl() {
        if (registered_pid) sim::stop_process(*registered_pid);
        if (fd >= 0) ::close(fd);  // releases the lock
    }
};

InstanceGuard::InstanceGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;
InstanceGuard::~InstanceGuard() = default;

OsResult<InstanceResult> acquire_instance(std::string_view name) {
    if (auto c = sim::injected("desktop.instance")) return err(os_error(*c));
    sim::DesktopDir dir;
    if (!dir.ok()) return err(os_error(win_error::path_not_found));
    const std::string lock_name = std::string(name) + ".lock";
    const int fd = ::openat(dir.fd(), lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return err(os_error(sim::win_code_from_errno(errno)));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) return InstanceResult{Instance::HeldElsewhere, nullptr};
        return err(os_error(sim::win_code_from_errno(e)));
    }
    auto impl = std::make_unique<InstanceGuard::Impl>();
    impl->fd = fd;
    // Records of copies that ended abruptly go; this program's own record shows in the table.
    sim::with_state([](json::Json& s, bool& changed) {
        if (!s.contains("processes") || !s["processes"].is_array()) return;
        auto& list = s["processes"];
        for (size_t i = list.size(); i-- > 0;)
            if (list[i].is_object() && !sim::process_record_alive(list[i])) {
                list.erase(i);
                changed = true;
            }
    });
    const std::string exe = proc::current_exe_path();
    const uint32_t pid = proc::current_pid();
    json::Json rec = {{"pid", pid}, {"name", file_name(exe)}, {"path", exe}, {"hostPid", ::getpid()},
                      {"commandLine", "\"" + exe + "\""}, {"sessionId", proc::current_session_id().value_or(1)}};
    if (sim::start_process(std::move(rec))) impl->registered_pid = pid;
    return InstanceResult{Instance::Taken, std::make_unique<InstanceGuard>(std::move(impl))};
}

OsResult<Activation> activate_running_copy(std::string_view) {
    auto r = sim::desktop_request("ativar");
    if (r && *r == "ok") return Activation::Shown;
    if (r && *r == "encerrando") return Activation::Ending;
    if (r && *r == "encerrando espera") return Activation::EndingAwaitsUser;
    return err(os_error(win_error::not_found));
}

namespace {

class SimSession;

// The session windows of this process, which a setting's broadcast reaches.
std::mutex g_windows_m;
std::vector<SimSession*> g_windows;

class SimSession final : public Session {
public:
    SimSession(SessionHandlers h, int listen_fd) : handlers_(std::move(h)), listen_fd_(listen_fd) {
        {
            std::lock_guard l(g_windows_m);
            g_windows.push_back(this);
        }
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~SimSession() override {
        // An end that takes long: the session still answers that it ends meanwhile.
        wait_while_held("endHeld");
        {
            std::lock_guard l(g_windows_m);
            g_windows.erase(std::find(g_windows.begin(), g_windows.end(), this));
        }
        {
            std::lock_guard l(m_);
            closed_ = true;  // a sender still waiting gives up
        }
        cv_.notify_all();
        {
            std::lock_guard l(retry_m_);
            closing_ = true;
        }
        retry_cv_.notify_all();
        if (retrier_.joinable()) retrier_.join();
        ::shutdown(listen_fd_, SHUT_RDWR);
        ::close(listen_fd_);
        if (acceptor_.joinable()) acceptor_.join();
        sim::DesktopDir dir;
        if (dir.ok()) ::unlinkat(dir.fd(), std::string(sim::kSocketName).c_str(), 0);
        remove_tray();
    }

    OsResult<void> add_tray(const TrayIcon& icon) override {
        {
            std::lock_guard l(m_);
            wanted_ = icon;
        }
        auto r = show_icon();
        if (!r) arm_retry();
        return r;
    }

    bool tray_shown() override {
        std::lock_guard l(m_);
        return has_tray_;
    }

    OsResult<void> set_tooltip(std::string_view text) override {
        {
            std::lock_guard l(m_);
            if (!has_tray_) return err(os_error(win_error::not_found));
        }
        wait_for_the_taskbar();
        update_desktop([&](json::Json& d) {
            if (d.contains("tray")) d["tray"]["tooltip"] = text;
        });
        return {};
    }

    OsResult<void> set_icon(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) override {
        if (auto c = sim::injected("desktop.icon")) return err(os_error(*c));
        {
            std::lock_guard l(m_);
            if (!has_tray_) return err(os_error(win_error::not_found));
        }
        if (width == 0 || height == 0 || rgba.size() / 4 / width < height) return err(os_error(win_error::invalid_parameter));
        // The record keeps the size and the colour at the badge's place (lower right).
        const uint32_t r = static_cast<uint32_t>(0.24 * std::min(width, height));
        const size_t at = (static_cast<size_t>(height - r - 1) * width + (width - r - 1)) * 4;
        char hex[10];
        std::snprintf(hex, sizeof hex, "#%02X%02X%02X%02X", rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]);
        wait_for_the_taskbar();
        update_desktop([&](json::Json& d) {
            if (d.contains("tray")) d["tray"]["imagem"] = {{"largura", width}, {"altura", height}, {"canto", hex}};
        });
        return {};
    }

    void remove_tray() override {
        {
            std::lock_guard l(m_);
            wanted_.reset();  // a retry still waiting adds nothing
            if (!has_tray_) return;
            has_tray_ = false;
            items_.clear();
        }
        update_desktop([](json::Json& d) { d.erase("tray"); });
    }

    void set_menu(std::vector<MenuItem> menu) override {
        json::Json record = json::Json::array();
        {
            std::lock_guard l(m_);
            if (wanted_) wanted_->menu = menu;
            if (!has_tray_) return;
            items_.clear();
            for (const auto& m : menu) {
                record.push_back({{"id", m.id}, {"label", m.label}, {"enabled", m.enabled}});
                if (m.enabled) items_.push_back(m.id);
            }
        }
        update_desktop([&](json::Json& d) {
            if (d.contains("tray")) d["tray"]["menu"] = record;
        });
    }

    void mark_ending() override {
        std::lock_guard l(m_);
        ending_ = true;
    }

    void mark_ending_awaits_user() override {
        std::lock_guard l(m_);
        ending_ = true;
        awaits_user_ = true;
    }

    void withdraw() override {
        mark_ending();
        remove_tray();
    }

    OsResult<void> notify(std::string_view title, std::string_view text) override {
        {
            std::lock_guard l(m_);
            if (!has_tray_) return err(os_error(win_error::not_found));
        }
        wait_for_the_taskbar();
        // What Windows keeps of them: NOTIFYICONDATAW's szInfoTitle and szInfo hold 63 and 255
        // UTF-16 units before their terminating zero.
        update_desktop([&](json::Json& d) {
            auto& list = d["notifications"];
            if (!list.is_array()) list = json::Json::array();
            list.push_back({{"title", cut_utf16(title, 63)}, {"text", cut_utf16(text, 255)}});
            while (list.size() > 50) list.erase(list.begin());
        });
        return {};
    }

    void wake() override {
        {
            std::lock_guard l(m_);
            woken_ = true;
        }
        cv_.notify_all();
    }

    // The thread in run() is the window's: it answers the messages sent to the window while it
    // waits there, as GetMessage does; a thread busy elsewhere (a task, or the loop ended) leaves
    // them waiting.
    void run(const std::function<bool()>& pump) override {
        {
            std::lock_guard l(m_);
            window_thread_ = std::this_thread::get_id();
        }
        for (;;) {
            if (!pump()) break;
            std::unique_lock l(m_);
            for (;;) {
                cv_.wait(l, [&] { return woken_ || !sent_.empty(); });
                answer_sent(l);
                if (woken_) break;
            }
            woken_ = false;
        }
        std::lock_guard l(m_);
        window_thread_ = {};
    }

    // A modal loop (a dialog) on the window's thread answers what is sent to the window, as the
    // dialog manager's loop does; on any other thread nothing.
    void answer_here() {
        std::unique_lock l(m_);
        if (window_thread_ == std::this_thread::get_id()) answer_sent(l);
    }

    // A message sent to the window (SendNotifyMessage): answered on the window's thread, not
    // waited for.
    void post_sent(std::function<void()> what) {
        {
            std::lock_guard l(m_);
            sent_.push_back(std::make_shared<Sent>(Sent{std::move(what)}));
        }
        cv_.notify_all();
    }

    // A setting's broadcast reached the window: recorded with its code and whether the session's
    // end held the session meanwhile (its handler still running).
    void setting_changed(uint32_t setting) {
        update_desktop([&](json::Json& d) {
            auto& list = d["settingChanges"];
            if (!list.is_array()) list = json::Json::array();
            list.push_back({{"setting", setting}, {"sessionHeld", d.contains("shutdownBlock")}});
            while (list.size() > 50) list.erase(list.begin());
        });
    }

private:
    struct Sent {
        std::function<void()> what;
        bool done = false;
    };

    // Answers the messages sent so far (m_ held; released while each runs).
    void answer_sent(std::unique_lock<std::mutex>& l) {
        while (!sent_.empty()) {
            auto s = sent_.front();
            sent_.pop_front();
            l.unlock();
            s->what();
            l.lock();
            s->done = true;
            cv_.notify_all();
        }
    }

    // A message sent to the window (SendMessage): answered on the window's thread, waited for.
    // False when the session closed first.
    bool send(std::function<void()> what) {
        auto s = std::make_shared<Sent>(Sent{std::move(what)});
        std::unique_lock l(m_);
        if (closed_) return false;
        sent_.push_back(s);
        cv_.notify_all();
        cv_.wait(l, [&] { return s->done || closed_; });
        return s->done;
    }

    // WM_ENDSESSION on the window's thread: the session held with the reason while the handler
    // runs on a thread of its own, this thread answering the messages sent to the window
    // meanwhile (the handler may wait on a thread that sends to it).
    void end_session_on_window() {
        const auto arrived = std::chrono::steady_clock::now();
        update_desktop([&](json::Json& d) {
            d["shutdownBlock"] = handlers_.end_reason;
            d["sessionEnds"] = d.value("sessionEnds", 0) + 1;
        });
        if (handlers_.end_session) answering_sent_messages([&] { handlers_.end_session(arrived); });
        update_desktop([](json::Json& d) { d.erase("shutdownBlock"); });
    }

    void answering_sent_messages(const std::function<void()>& work) {
        bool finished = false;
        std::exception_ptr failure;
        std::thread worker;
        try {
            worker = std::thread([&] {
                try {
                    work();
                } catch (...) {
                    failure = std::current_exception();
                }
                std::lock_guard l(m_);
                finished = true;
                cv_.notify_all();
            });
        } catch (const std::system_error&) {
            return work();
        }
        {
            std::unique_lock l(m_);
            for (;;) {
                cv_.wait(l, [&] { return finished || !sent_.empty(); });
                answer_sent(l);
                if (finished) break;
            }
        }
        worker.join();
        if (failure) std::rethrow_exception(failure);
    }

    // One attempt to add the wanted icon (none wanted: nothing to do).
    OsResult<void> show_icon() {
        if (auto c = sim::injected("desktop.tray")) return err(tray_refusal(*c));
        std::lock_guard l(m_);
        if (!wanted_) return {};
        const TrayIcon& icon = *wanted_;
        json::Json menu = json::Json::array();
        for (const auto& m : icon.menu) menu.push_back({{"id", m.id}, {"label", m.label}, {"enabled", m.enabled}});
        items_.clear();
        for (const auto& m : icon.menu)
            if (m.enabled) items_.push_back(m.id);
        has_tray_ = true;
        update_desktop([&](json::Json& d) {
            d["tray"] = {{"id", icon.id}, {"tooltip", icon.tooltip}, {"icon", icon.with_icon},
                         {"pid", ::getpid()}, {"menu", menu}};  // the host's: whether the owner lives
        });
        return {};
    }

    // Windows' SetTimer on the tray's window: a thread that tries again on the clock in use.
    void arm_retry() {
        std::lock_guard l(retry_m_);
        retries_left_ = kTrayRetries;
        if (retrying_ || closing_) return;
        if (retrier_.joinable()) retrier_.join();  // ended: its last attempt is over
        retrying_ = true;
        retrier_ = std::thread([this] { retry_loop(); });
    }

    void retry_loop() {
        std::unique_lock l(retry_m_);
        while (retries_left_ > 0 && !closing_) {
            if (clk::wait_until(l, retry_cv_, clk::mono_after(kTrayRetryEvery), [&] { return closing_; })) break;
            --retries_left_;
            l.unlock();
            const bool shown = static_cast<bool>(show_icon());
            l.lock();
            if (shown) break;
        }
        retrying_ = false;
    }

    void accept_loop() {
        for (;;) {
            const int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // closed
            }
            serve(c);
            ::close(c);
        }
    }

    // Only this user's processes may talk to the program.
    static bool same_user(int fd) {
        ucred cred{};
        socklen_t len = sizeof cred;
        return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
    }

    void serve(int c) {
        if (!same_user(c)) return;
        sim::set_timeouts(c);
        const std::string line = sim::read_socket_line(c);
        if (line == "ativar") {
            bool ending, awaits;
            {
                std::lock_guard l(m_);
                ending = ending_;
                awaits = awaits_user_;
            }
            if (ending) return sim::send_all(c, awaits ? "encerrando espera\n" : "encerrando\n");
            if (handlers_.activate) handlers_.activate();
            sim::send_all(c, "ok\n");
            return;
        }
        if (line == "estado") {
            bool ending;
            {
                std::lock_guard l(m_);
                ending = ending_;
            }
            return sim::send_all(c, std::to_string(proc::current_pid()) + (ending ? " encerrando\n" : " ok\n"));
        }
        constexpr std::string_view kEnd = "sessao fim";
        if (line == kEnd || (line.size() > kEnd.size() + 1 && line.rfind(std::string(kEnd) + " ", 0) == 0)) {
            // Addressed to one copy: another copy's request is not this one's. "medio" after the
            // pid: the sender is not elevated, and an elevated copy's window filters it out.
            std::string alvo = line.size() > kEnd.size() ? line.substr(kEnd.size() + 1) : std::string();
            bool medio = false;
            if (const auto sp = alvo.find(' '); sp != std::string::npos) {
                medio = alvo.substr(sp + 1) == "medio";
                alvo.resize(sp);
            }
            if (!alvo.empty() && alvo != std::to_string(proc::current_pid())) return sim::send_all(c, "outro\n");
            if (medio && proc::is_admin()) return sim::send_all(c, "negado\n");
            // As WM_ENDSESSION: sent to the window, answered once its handler returned; a window
            // whose thread does not answer is not answered for.
            if (!send([this] { end_session_on_window(); })) return;
            sim::send_all(c, "ok\n");
            return;
        }
        constexpr std::string_view kPedido = "sessao pedido ";
        if (line.rfind(kPedido, 0) == 0) {
            // The end request's event: the end is posted to the window, the request answered at once.
            if (line.substr(kPedido.size()) != std::to_string(proc::current_pid())) return sim::send_all(c, "outro\n");
            post_sent([this] { end_session_on_window(); });
            sim::send_all(c, "ok\n");
            return;
        }
        constexpr std::string_view kTray = "bandeja ";
        if (line.rfind(kTray, 0) == 0) {
            const std::string item = line.substr(kTray.size());
            bool known = false;
            {
                std::lock_guard l(m_);
                for (const auto& i : items_) known = known || i == item;
            }
            if (!known) return sim::send_all(c, "item desconhecido\n");
            if (handlers_.menu) handlers_.menu(item);
            sim::send_all(c, "ok\n");
            return;
        }
        sim::send_all(c, "pedido desconhecido\n");
    }

    SessionHandlers handlers_;
    int listen_fd_;
    std::thread acceptor_;
    std::mutex m_;
    std::condition_variable cv_;
    bool woken_ = true;
    std::deque<std::shared_ptr<Sent>> sent_;  // messages sent to the window, not answered yet
    std::thread::id window_thread_;          // the thread in run()
    bool closed_ = false;
    bool has_tray_ = false;
    std::optional<TrayIcon> wanted_;
    bool ending_ = false;
    bool awaits_user_ = false;
    std::vector<std::string> items_;
    std::mutex retry_m_;
    std::condition_variable retry_cv_;
    std::thread retrier_;
    int retries_left_ = 0;
    bool retrying_ = false;
    bool closing_ = false;
};

}  // namespace

}  // namespace desktop

namespace sim {

void broadcast_setting_change(uint32_t setting) {
    std::lock_guard l(desktop::g_windows_m);
    for (auto* w : desktop::g_windows) w->post_sent([w, setting] { w->setting_changed(setting); });
}

void answer_sent_messages_here() {
    std::vector<desktop::SimSession*> windows;
    {
        std::lock_guard l(desktop::g_windows_m);
        windows = desktop::g_windows;
    }
    // Only a window whose loop this thread runs answers, and only this thread ends that loop.
    for (auto* w : windows) w->answer_here();
}

}  // namespace sim

namespace desktop {

OsResult<CopySession> copy_session(uint32_t pid) {
    if (auto c = sim::injected("desktop.copy")) return err(os_error(*c));
    auto r = sim::desktop_request("estado");
    if (!r) return CopySession::None;  // no copy holds the session here
    const std::string own = std::to_string(pid);
    if (*r == own + " ok") return CopySession::Running;
    if (*r == own + " encerrando") return CopySession::Ending;
    return CopySession::None;
}

OsResult<std::vector<uint32_t>> session_copies() {
    if (auto c = sim::injected("desktop.copy")) return err(os_error(*c));
    std::vector<uint32_t> pids;
    auto r = sim::desktop_request("estado");
    if (!r) return pids;  // no copy holds the session here
    const auto space = r->find(' ');
    uint32_t pid = 0;
    const std::string digits = r->substr(0, space);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec == std::errc() && end == digits.data() + digits.size() && pid != 0) pids.push_back(pid);
    return pids;
}

OsResult<void> end_copy_session(uint32_t pid, std::chrono::milliseconds limit) {
    if (auto c = sim::injected("desktop.copy")) return err(os_error(*c));
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(std::max(limit, std::chrono::milliseconds(1)));
    auto r = sim::desktop_request("sessao fim " + std::to_string(pid) + (proc::is_admin() ? "" : " medio"), seconds);
    if (!r) {
        // No copy listens (not found), or it did not answer in time.
        if (r.error() == "o Zantor não respondeu") return err(os_error(win_error::timeout));
        return err(os_error(win_error::not_found));
    }
    if (*r == "ok") return {};
    if (*r == "negado") return err(os_error(win_error::access_denied));
    return err(os_error(win_error::not_found));
}

OsResult<void> request_copy_end(uint32_t pid) {
    if (auto c = sim::injected("desktop.endRequest")) return err(os_error(*c));
    auto r = sim::desktop_request("sessao pedido " + std::to_string(pid));
    if (r && *r == "ok") return {};
    return err(os_error(win_error::file_not_found));
}

OsResult<std::unique_ptr<Session>> open_session(std::string_view, SessionHandlers handlers) {
    // A start that takes long: the guard is held, the session window not there yet.
    wait_while_held("windowHeld");
    sim::DesktopDir dir;
    if (!dir.ok()) return err(os_error(win_error::path_not_found));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return err(os_error(sim::win_code_from_errno(errno)));
    // Only the holder of the instance guard opens the session: a socket left by a copy that
    // ended abruptly is replaced.
    ::unlinkat(dir.fd(), std::string(sim::kSocketName).c_str(), 0);
    const sockaddr_un a = dir.address(sim::kSocketName);
    // The folder is the user's own (0700) and every peer's user is checked.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        const int e = errno;
        ::close(fd);
        return err(os_error(sim::win_code_from_errno(e)));
    }
    return std::unique_ptr<Session>(std::make_unique<SimSession>(std::move(handlers), fd));
}

std::optional<IconPixels> program_icon_pixels() { return draw_program_icon(32); }

std::optional<uint32_t> foreground_process() {
    const json::Json st = sim::read_state();
    const auto d = st.find("desktop");
    if (d == st.end() || !d->is_object()) return std::nullopt;
    const auto f = d->find("foreground");
    if (f == d->end() || !f->is_number_unsigned() || f->get<uint64_t>() == 0 || f->get<uint64_t>() > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(f->get<uint64_t>());
}

std::optional<uint32_t> user_notification_state() {
    if (sim::injected("desktop.notificationState")) return std::nullopt;
    const json::Json st = sim::read_state();
    const auto d = st.find("desktop");
    if (d == st.end() || !d->is_object()) return 5u;
    const auto f = d->find("notificationState");
    if (f == d->end() || !f->is_number_unsigned() || f->get<uint64_t>() > 7) return 5u;
    return static_cast<uint32_t>(f->get<uint64_t>());
}

std::optional<uint32_t> loaded_driver_count() {
    if (sim::injected("desktop.drivers")) return std::nullopt;
    const json::Json st = sim::read_state();
    const auto d = st.find("drivers");
    if (d == st.end() || !d->is_object()) return std::nullopt;
    const auto l = d->find("loaded");
    if (l == d->end() || !l->is_array()) return std::nullopt;
    return static_cast<uint32_t>(l->size());
}

}  // namespace desktop

}  // namespace zt
