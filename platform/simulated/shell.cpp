#include "platform/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/prompt_wait.h"
#include "platform/simulated/cmd_standin.h"
#include "platform/simulated/env_sim.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/shared_clock.h"
#include "platform/simulated/spawn_attr.h"
#include "platform/window.h"

extern char** environ;

namespace zt::shell {

struct Child::Impl {
    pid_t pid = -1;       // a real child of this process
    bool hung = false;    // a copy that never ends, or a prompt nobody answers
    bool elevated = false;  // this program's own copy started through the prompt
    std::optional<uint32_t> exit_code;
    // A program of machine.json "programs": it ends with its code at this instant.
    std::optional<clk::MonoTime> program_end;
    uint32_t program_code = 0;
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

uint32_t Child::pid() const { return impl_ && impl_->pid > 0 ? static_cast<uint32_t>(impl_->pid) : 0; }

OsResult<std::optional<uint32_t>> Child::wait(std::chrono::milliseconds limit) { return wait(limit, cancel::never()); }

OsResult<std::optional<uint32_t>> Child::wait(std::chrono::milliseconds limit, const cancel::Token& stop) {
    if (!impl_) return err(os_error(win_error::invalid_handle));
    if (impl_->exit_code) return std::optional<uint32_t>(*impl_->exit_code);
    if (impl_->hung) {
        (void)stop.sleep_for(limit);
        return std::optional<uint32_t>();
    }
    if (impl_->program_end) {
        const auto now = clk::mono();
        if (now + limit < *impl_->program_end) {
            (void)stop.sleep_for(limit);
            return std::optional<uint32_t>();
        }
        if (*impl_->program_end > now && !stop.sleep_until(*impl_->program_end)) return std::optional<uint32_t>();
        impl_->exit_code = impl_->program_code;
        return std::optional<uint32_t>(impl_->program_code);
    }
    const auto deadline = clk::mono() + limit;
    auto step = std::chrono::microseconds(200);
    while (true) {
        int status = 0;
        pid_t r = ::waitpid(impl_->pid, &status, WNOHANG);
        if (r == impl_->pid) {
            uint32_t code = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status))
                                              : 0xC000013Au;  // ended by a signal: as if terminated
            impl_->exit_code = code;
            return std::optional<uint32_t>(code);
        }
        if (r < 0 && errno != EINTR) return err(os_error(win_error::invalid_handle));
        const auto now = clk::mono();
        if (now >= deadline || stop.requested()) return std::optional<uint32_t>();
        (void)stop.sleep_for(std::min<std::chrono::nanoseconds>(step, deadline - now));
        step = std::min<std::chrono::microseconds>(step * 2, std::chrono::milliseconds(20));
    }
}

Result<void, OsError> Child::terminate(uint32_t exit_code) {
    if (!impl_) return err(os_error(win_error::invalid_handle));
    if (auto c = sim::injected("shell.terminate", impl_->elevated ? "elevated" : "direct")) return err(os_error(*c));
    if (impl_->hung || impl_->program_end) {
        impl_->exit_code = exit_code;
        return {};
    }
    if (impl_->exit_code) return err(os_error(win_error::access_denied));
    if (::kill(impl_->pid, SIGKILL) != 0) return err(os_error(sim::win_code_from_errno(errno)));
    int status = 0;
    ::waitpid(impl_->pid, &status, 0);
    impl_->exit_code = exit_code;
    return {};
}

namespace {

// A copy started through the prompt runs as the account that approved it: machine.json
// "elevatedEnv" holds that account's variables, which replace the starter's own overrides.
void elevated_env(std::vector<std::string>& env_store) {
    json::Json vars = sim::read_state().value("elevatedEnv", json::Json());
    if (!vars.is_object()) return;
    const std::string name = std::string(sim::kEnvOverridesEnv) + "=";
    std::erase_if(env_store, [&](const std::string& kv) { return kv.rfind(name, 0) == 0; });
    env_store.push_back(name + json::dump(vars));
}

// On the run's shared accelerated clock, a child's start paces the clock until the child takes
// it up: its start costs real time, not `factor` times as much.
class ClockStart {
public:
    explicit ClockStart(std::vector<std::string>& env) {
        const std::string name = std::string(sim::kClockStartEnv) + "=";
        std::erase_if(env, [&](const std::string& kv) { return kv.rfind(name, 0) == 0; });
        clock_ = sim::shared_clock_in_use();
        if (clock_) start_ = clock_->reserve_start();
        if (start_) env.push_back(name + *start_);
    }
    ~ClockStart() {
        if (start_ && !started_) clock_->cancel_start(*start_);
    }
    ClockStart(const ClockStart&) = delete;
    ClockStart& operator=(const ClockStart&) = delete;
    void started(pid_t pid) {
        if (start_) clock_->started(*start_, pid);
        started_ = true;
    }

private:
    sim::SharedClock* clock_ = nullptr;
    std::optional<std::string> start_;
    bool started_ = false;
};

OsResult<Child> start_self(const std::vector<std::string>& args, bool admin) {
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        if (kv.rfind(std::string(sim::kMachineEnv) + "=", 0) == 0 || kv.rfind(std::string(sim::kAdminEnv) + "=", 0) == 0)
            continue;
        env_store.push_back(kv);
    }
    env_store.push_back(std::string(sim::kMachineEnv) + "=" + sim::machine_root());
    if (admin || proc::is_admin()) env_store.push_back(std::string(sim::kAdminEnv) + "=1");
    if (admin) elevated_env(env_store);
    ClockStart clock_start(env_store);
    std::vector<char*> envp;
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string exe = "/proc/self/exe";
    if (const char* self = std::getenv(sim::kSelfExeEnv); self && *self) exe = self;
    std::vector<std::string> argv_store{exe};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_store) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const sim::SpawnAttr attr;
    int rc = ::posix_spawn(&pid, exe.c_str(), nullptr, attr.get(), argv.data(), envp.data());
    if (rc != 0) return err(os_error(sim::win_code_from_errno(rc)));
    clock_start.started(pid);
    auto impl = std::make_unique<Child::Impl>();
    impl->pid = pid;
    impl->elevated = admin;
    return Child(std::move(impl));
}

bool is_self(std::string_view exe) { return winpath::equals(exe, proc::current_exe_path()); }

constexpr std::string_view kProgramMark = "ZANTOR-SIM-PROGRAM ";

// The host program a simulated executable stands for: its file's first line names it.
std::optional<std::string> host_program(std::string_view exe) {
    auto bytes = fs::read_file(exe);
    if (!bytes || bytes->compare(0, kProgramMark.size(), kProgramMark) != 0) return std::nullopt;
    std::string name = bytes->substr(kProgramMark.size());
    if (auto nl = name.find_first_of("\r\n"); nl != std::string::npos) name.resize(nl);
    if (name == "captura") {
        if (const char* e = std::getenv("ZANTOR_SIM_CAPTURE_EXE"); e && *e) return std::string(e);
#ifdef ZANTOR_SIM_CAPTURE_EXE
        return std::string(ZANTOR_SIM_CAPTURE_EXE);
#endif
    }
    return std::nullopt;
}

void record_spawn(std::string_view exe, const std::vector<std::string>& args) {
    sim::with_state([&](json::Json& s, bool& changed) {
        s["spawned"].push_back({{"exe", exe}, {"args", args}});
        changed = true;
    });
}

// fork and exec with the standard output given (a host file or /dev/null); with kill_with_thread the
// child is killed when the thread that started it ends, as a job kills its processes.
OsResult<Child> start_host_program(const std::string& program, const std::vector<std::string>& args,
                                   const std::optional<std::string>& stdout_host, int stdout_fd, bool kill_with_thread) {
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        if (kv.rfind(std::string(sim::kMachineEnv) + "=", 0) == 0) continue;
        env_store.push_back(kv);
    }
    env_store.push_back(std::string(sim::kMachineEnv) + "=" + sim::machine_root());
    ClockStart clock_start(env_store);
    std::vector<char*> envp;
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_store{program};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_store) argv.push_back(s.data());
    argv.push_back(nullptr);

    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return err(os_error(sim::win_code_from_errno(errno)));
    int out_fd = -1;
    if (stdout_fd >= 0) out_fd = ::fcntl(stdout_fd, F_DUPFD_CLOEXEC, 0);
    else if (stdout_host) out_fd = ::open(stdout_host->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out_fd < 0) out_fd = null_fd;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on. Every signal unblocked and at its default
        // action, as the other children start (spawn_attr.h): the starting thread blocks SIGINT
        // and SIGTERM, and a child that kept that mask could not be stopped.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGINT, SIGTERM, SIGPIPE}) ::sigaction(sig, &dfl, nullptr);
        if (kill_with_thread) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
        }
        ::dup2(null_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(null_fd, 2);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    const int fork_errno = errno;
    if (out_fd != null_fd) ::close(out_fd);
    ::close(null_fd);
    if (pid < 0) return err(os_error(sim::win_code_from_errno(fork_errno)));
    clock_start.started(pid);
    auto impl = std::make_unique<Child::Impl>();
    impl->pid = pid;
    return Child(std::move(impl));
}

// A stand-in program of machine.json "programs" ({"<path>": {"exitCode": N, "durationMs": D}}):
// its start is recorded in "launched" with the parameter text as given, and it ends with its
// code D ms after the start on the injectable clock.
std::optional<OsResult<Child>> start_program(std::string_view exe, std::string_view parameters) {
    std::optional<json::Json> rec;
    sim::with_state([&](json::Json& s, bool& changed) {
        auto ps = s.find("programs");
        if (ps == s.end() || !ps->is_object()) return;
        for (auto it = ps->begin(); it != ps->end(); ++it)
            if (winpath::equals(it.key(), exe) && it->is_object()) rec = *it;
        if (!rec) return;
        s["launched"].push_back({{"exe", exe}, {"params", parameters}, {"args", split_command_line(parameters)}});
        changed = true;
    });
    if (!rec) return std::nullopt;
    auto impl = std::make_unique<Child::Impl>();
    impl->program_code = rec->value("exitCode", 0u);
    impl->program_end = clk::mono() + std::chrono::milliseconds(rec->value("durationMs", 0u));
    return OsResult<Child>(Child(std::move(impl)));
}

// machine.json "promptDelayMs": the user answers the elevation prompt that long after it opens,
// on the machine's clock (0 when absent or not a whole number of milliseconds).
void wait_for_prompt_answer() {
    const json::Json st = sim::read_state();
    const auto it = st.find("promptDelayMs");
    if (it != st.end() && it->is_number_integer() && it->get<int64_t>() > 0)
        clk::sleep_for(std::chrono::milliseconds(std::min<int64_t>(it->get<int64_t>(), 86'400'000)));
}

// The answer to a prompt: the policy as it stands. A prompt nobody answers ("hang") holds the
// thread, as ShellExecuteExW does, until the policy becomes another: the user's late answer.
std::string prompt_answer() {
    std::string policy = sim::prompt_policy();
    if (policy != "hang") {
        wait_for_prompt_answer();
        return policy;
    }
    while (policy == "hang") {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        policy = sim::prompt_policy();
    }
    return policy;
}

}  // namespace

struct Job::Impl {};

Job::Job(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Job::Job(Job&&) noexcept = default;
Job& Job::operator=(Job&&) noexcept = default;
Job::~Job() = default;

OsResult<Job> Job::create_kill_on_close() {
    if (auto c = sim::injected("shell.job")) return err(os_error(*c));
    return Job(std::make_unique<Impl>());
}

OsResult<Child> spawn(std::string_view exe, const std::vector<std::string>& args, const SpawnOptions& options) {
    if (auto c = sim::injected("shell.spawn", exe)) return err(os_error(*c));
    if (is_self(exe)) return start_self(args, false);
    record_spawn(exe, args);
    if (!fs::exists(exe)) return err(os_error(win_error::file_not_found));
    auto program = host_program(exe);
    if (!program) return err(os_error(win_error::bad_exe_format));
    std::optional<std::string> out;
    if (options.stdout_append) {
        if (auto h = sim::host_path(*options.stdout_append)) out = *h;
    }
    const int fd = options.stdout_file && options.stdout_file->native() ? static_cast<int>(options.stdout_file->native()) : -1;
    return start_host_program(*program, args, out, fd, options.job != nullptr);
}

OsResult<Child> spawn(std::string_view exe, const std::vector<std::string>& args) {
    return spawn(exe, args, SpawnOptions{});
}

OsResult<Child> spawn_self(const std::vector<std::string>& args) {
    if (auto c = sim::injected("shell.spawn", proc::current_exe_path())) return err(os_error(*c));
    return start_self(args, false);
}

OsResult<Child> run_as_admin(std::string_view exe, const std::vector<std::string>& args) {
    return run_as_admin_params(exe, build_command_line(args));
}

OsResult<Child> run_as_admin_params(std::string_view exe, std::string_view parameters) {
    const std::vector<std::string> args = split_command_line(parameters);
    if (auto c = sim::injected("shell.runas", exe)) return err(os_error(*c));
    const bool owned = window::dialog_owner() != 0;
    std::string policy;
    {
        // The caller is inside the prompt from the moment it is shown, as in ShellExecuteExW.
        const detail::PromptWait open;
        // Every prompt shown is counted, so that tests can tell when the user was asked.
        // So is its owner: "page" when the page's window owns it (it opens in front), else none.
        sim::with_state([owned](json::Json& st, bool& changed) {
            st["elevationPrompts"] = st.value("elevationPrompts", 0) + 1;
            if (owned) st["lastPromptOwner"] = "page";
            else st.erase("lastPromptOwner");
            changed = true;
        });
        policy = prompt_answer();
    }
    if (policy == "decline") return err(os_error(win_error::cancelled));
    if (policy == "accept-stuck") {
        auto impl = std::make_unique<Child::Impl>();
        impl->hung = true;
        return Child(std::move(impl));
    }
    if (is_self(exe)) return start_self(args, true);
    if (sim::is_command_interpreter(exe)) {
        // The system's command interpreter runs in place and is over when the start returns.
        auto impl = std::make_unique<Child::Impl>();
        impl->exit_code = sim::run_command_interpreter(parameters);
        impl->hung = !impl->exit_code;
        return Child(std::move(impl));
    }
    if (!fs::exists(exe)) return err(os_error(win_error::file_not_found));
    if (auto p = start_program(exe, parameters)) return std::move(*p);
    return err(os_error(win_error::bad_exe_format));
}

namespace {

Result<void, OsError> record_launch(std::string_view exe, const std::vector<std::string>& args,
                                    std::optional<std::string_view> como_usuario) {
    if (auto c = sim::injected("shell.launch", exe)) return err(os_error(*c));
    if (!fs::exists(exe)) return err(os_error(win_error::file_not_found));
    sim::with_state([&](json::Json& s, bool& changed) {
        json::Json rec = {{"exe", exe}, {"args", args}};
        if (como_usuario) rec["comoUsuario"] = *como_usuario;
        s["launched"].push_back(std::move(rec));
        changed = true;
    });
    return {};
}

}  // namespace

// Call "shell.launch": the executable must exist on the machine; its start is recorded.
Result<void, OsError> launch(std::string_view exe, const std::vector<std::string>& args) {
    return record_launch(exe, args, std::nullopt);
}

OsResult<InstallerStart> launch_installer(std::string_view exe, const std::vector<std::string>& args,
                                          std::string_view sign, std::string_view handover, std::chrono::milliseconds,
                                          const cancel::Token& stop) {
    if (auto c = sim::injected("shell.launch", exe)) return err(os_error(*c));
    if (!fs::exists(exe)) return err(os_error(win_error::file_not_found));
    // How the installer goes, and the code it ends with when it ends.
    auto how = [] {
        std::pair<std::string, uint32_t> out{"alive", 2};
        const json::Json s = sim::read_state();
        if (auto p = s.find("installerStart"); p != s.end() && p->is_string()) out.first = p->get<std::string>();
        if (auto c = s.find("installerExitCode"); c != s.end() && c->is_number_integer() && c->get<int64_t>() >= 0)
            out.second = static_cast<uint32_t>(c->get<int64_t>());
        return out;
    };
    sim::with_state([&](json::Json& s, bool& changed) {
        s["launched"].push_back({{"exe", exe}, {"args", args}, {"sinal", sign}, {"entrega", handover}});
        changed = true;
    });
    auto [como, code] = how();
    InstallerStart out;
    if (como == "exits") {
        out.exit_code = 2;
        return out;
    }
    if (como == "silent") {
        // NSIS's own folder for what it extracts, which its end would have removed.
        static std::atomic<unsigned> made{0};
        const std::string nsis = winpath::join(fs::temp_dir(), "nsz" + std::to_string(++made) + ".tmp");
        if (fs::create_dirs(winpath::join(nsis, "zantor")))
            (void)fs::write_file(winpath::join(nsis, "zantor\\Zantor.exe"), "MZ");
        return out;
    }
    out.alive = true;
    // The user's installer goes on in its own time: the watch follows it until it says how.
    while (como == "holds") {
        if (!stop.pause_for(std::chrono::milliseconds(20))) {
            out.left_running = true;
            return out;
        }
        std::tie(como, code) = how();
    }
    if (como == "dies" || como == "exits") out.exit_code = code;
    else out.handed_over = true;
    return out;
}

OsResult<UserLaunch> launch_as_user(std::string_view exe, const std::vector<std::string>& args) {
    auto elevated = proc::current_token_elevated();
    if (!elevated) return err(elevated.error());
    if (auto r = record_launch(exe, args, *elevated ? "shell" : "direto"); !r) return err(r.error());
    return *elevated ? UserLaunch::DesktopShell : UserLaunch::Direct;
}

}  // namespace zt::shell
