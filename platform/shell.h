// Starting processes: plain children, and this program's own executable through the elevation prompt.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/cancel.h"
#include "platform/error.h"

namespace zt::fs {
class WriteFile;
}

namespace zt::shell {

// A started process; the handle is closed on destruction (the process keeps running).
class Child {
public:
    struct Impl;
    explicit Child(std::unique_ptr<Impl> impl);
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    ~Child();

    uint32_t pid() const;
    // Waits up to limit. The exit code, or none when the process still runs at the limit.
    OsResult<std::optional<uint32_t>> wait(std::chrono::milliseconds limit);
    // The same, ending at once (none) when `stop` is set, before or during the wait; the caller
    // tells a cancelled wait from a time-out by the token.
    OsResult<std::optional<uint32_t>> wait(std::chrono::milliseconds limit, const cancel::Token& stop);
    // Simulated call name: shell.terminate, with the path "elevated" for this program's own copy
    // started through the prompt (which Windows need not let a standard process end), else "direct".
    Result<void, OsError> terminate(uint32_t exit_code);

private:
    std::unique_ptr<Impl> impl_;
};

// A job object that ends every process put into it when its last handle closes, that is when the
// process holding it ends, however it ends (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE). Simulated: a
// process started into a job is killed when the thread that started it ends (or its process).
class Job {
public:
    struct Impl;
    // Simulated call name: shell.job.
    static OsResult<Job> create_kill_on_close();
    explicit Job(std::unique_ptr<Impl> impl);
    Job(Job&&) noexcept;
    Job& operator=(Job&&) noexcept;
    ~Job();

    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// How a program started by spawn() is wired: its standard output goes to the null device, or is
// appended to a file (created when missing; the null device when the file cannot be opened); its
// standard error to the null device. With a job, the process is put into it before it runs its
// first instruction (a refused assignment is ignored: the process runs all the same).
struct SpawnOptions {
    std::optional<std::string> stdout_append;
    // A file already open for writing, instead of a path: the program writes where this one
    // stands, and nothing is looked up by name again.
    const fs::WriteFile* stdout_file = nullptr;
    Job* job = nullptr;
};

// Quotes arguments for a Windows command line (the rules CommandLineToArgvW reverses).
std::string quote_arg(std::string_view arg);
std::string build_command_line(const std::vector<std::string>& args);
// Splits a command line's arguments as CommandLineToArgvW does for every argument after the first.
std::vector<std::string> split_command_line(std::string_view line);

// Starts an executable with arguments, without a window.
OsResult<Child> spawn(std::string_view exe, const std::vector<std::string>& args);
// The same with its standard handles wired as the options say. On the simulated machine an
// executable whose file starts with the line "ZANTOR-SIM-PROGRAM <name>" runs the host program
// of that name (the stand-in frame-capture program is "captura"); every start of an executable
// other than this program's own is recorded in machine.json "spawned" (exe, args).
OsResult<Child> spawn(std::string_view exe, const std::vector<std::string>& args, const SpawnOptions& options);
// Starts this program's own executable with arguments.
OsResult<Child> spawn_self(const std::vector<std::string>& args);
// Starts an executable through the elevation prompt ("runas"). A declined prompt gives code 1223.
// The call blocks its thread until the user answers the prompt, which the program cannot end.
// The prompt is owned by the window window::dialog_owner() names, so that it opens in front.
// Simulated: the prompt policy decides; machine.json's "elevationPrompts" counts the prompts shown,
// and "lastPromptOwner" is "page" while the last one was owned by the page's window.
// "hang": nobody answers, and the call waits until the policy becomes another (the user's late
// answer, taken as that policy says); "accept-stuck": accepted, and the copy started never ends.
OsResult<Child> run_as_admin(std::string_view exe, const std::vector<std::string>& args);
// The same with the parameter string passed exactly as given. A launch that reports success
// without a process handle gives code 6.
OsResult<Child> run_as_admin_params(std::string_view exe, std::string_view parameters);
// Whether the thread is inside run_as_admin now, waiting for the user's answer to the prompt.
bool waiting_on_prompt(std::thread::id thread);

// Starts a program with a window of its own (an installer) as the shell opens it, and leaves it
// to run: no handle is kept. A program that asks for administrator rights gets the prompt, owned
// by window::dialog_owner(), and the thread counts as waiting on a prompt (waiting_on_prompt)
// until the call returns. On the simulated machine nothing runs: the start is recorded in
// machine.json "launched".
Result<void, OsError> launch(std::string_view exe, const std::vector<std::string>& args);

// How an installer started by launch_installer went.
struct InstallerStart {
    bool alive = false;                 // it set its sign of life within the limit
    bool handed_over = false;           // then it set its handover sign: it takes the program's place now
    std::optional<uint32_t> exit_code;  // it ended without handing over, with this code
    bool left_running = false;          // alive, the watch was given up (stop): it runs on
};
// Starts a program with a window of its own as launch() does (an installer) and watches it: up to
// `limit` for its sign of life (it sets the event named `sign`), then, with no limit, until it
// sets its handover sign (the event `handover`) or ends. Both are events of this session's
// namespace made new here before the start: a name already taken fails with 183 and nothing
// starts. A program that ends first, or runs on without the sign of life (an antivirus held or
// removed its file, and it shows its own error), is not alive; one still running at the limit is
// ended, and has ended when this returns, since the program it was to replace goes on. `stop`
// gives up the watch that follows the sign (the program ends; the installer runs on). One that
// starts through something that keeps no process handle is watched for its sign of life only,
// which then counts as its handover. Simulated: nothing runs; the start is recorded in
// "launched" with "sinal" and "entrega", and machine.json "installerStart" decides: "alive" (the
// default: both signs at once), "silent" (no sign: ended at the limit, leaving behind in the
// temporary folder the folder "ns….tmp" that NSIS makes for its own files), "exits" (ended at
// once with code 2), "dies" (the sign of life, then ended without handing over, with the code of
// "installerExitCode", 2 when absent) or "holds" (the sign of life, then nothing until
// "installerStart" names another of these, as the user's installer goes on). Call name:
// shell.launch.
OsResult<InstallerStart> launch_installer(std::string_view exe, const std::vector<std::string>& args,
                                          std::string_view sign, std::string_view handover,
                                          std::chrono::milliseconds limit, const cancel::Token& stop);

// How launch_as_user started the program.
enum class UserLaunch {
    Direct,        // this process is not elevated: started as launch() does
    DesktopShell,  // this process is elevated: the desktop's shell started it
};
// Starts a program with a window of its own as the signed-in user of this Windows session, never
// with this process's elevation. Not elevated (TokenElevation): as launch(). Elevated: the
// desktop's shell (Explorer, which runs as the signed-in user) is asked to start it:
// IShellWindows::FindWindowSW(SWC_DESKTOP) -> IShellBrowser -> IShellView (its background) ->
// IShellFolderViewDual -> IShellDispatch2::ShellExecute. When the shell cannot be reached the
// program is not started (an elevated copy of the approver would be the wrong user): the error
// says which step failed. Simulated: the start is recorded in "launched" with "comoUsuario"
// ("direto" or "shell"); elevated means is_admin(). Call name: shell.launch.
OsResult<UserLaunch> launch_as_user(std::string_view exe, const std::vector<std::string>& args);

}  // namespace zt::shell
