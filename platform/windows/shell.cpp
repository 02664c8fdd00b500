#include "platform/shell.h"

#include "platform/windows/win_util.h"

#include <exdisp.h>
#include <servprov.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>

#include "common/winpath.h"
#include "platform/windows/com_util.h"

#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/prompt_wait.h"
#include "platform/window.h"

namespace zt::win {

DWORD create_process(const std::wstring& app, const std::wstring& cmd, BOOL inherit, DWORD flags, STARTUPINFOW* si,
                     PROCESS_INFORMATION& pi) {
    return start_process(cmd, [&](wchar_t* line) {
        return ::CreateProcessW(app.c_str(), line, nullptr, nullptr, inherit, flags, nullptr, nullptr, si, &pi);
    });
}

}  // namespace zt::win

namespace zt::shell {

struct Child::Impl {
    win::Handle process;
    uint32_t pid = 0;
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

uint32_t Child::pid() const { return impl_ ? impl_->pid : 0; }

OsResult<std::optional<uint32_t>> Child::wait(std::chrono::milliseconds limit) {
    if (!impl_ || !impl_->process.valid()) return err(win::error_of(ERROR_INVALID_HANDLE));
    const auto ms = limit.count() <= 0 ? 0 : limit.count() >= INFINITE ? INFINITE - 1 : limit.count();
    switch (::WaitForSingleObject(impl_->process.get(), static_cast<DWORD>(ms))) {
        case WAIT_OBJECT_0: {
            DWORD code = 0;
            if (!::GetExitCodeProcess(impl_->process.get(), &code)) return err(win::last_error());
            return std::optional<uint32_t>(code);
        }
        case WAIT_TIMEOUT: return std::optional<uint32_t>();
        default: return err(win::last_error());
    }
}

OsResult<std::optional<uint32_t>> Child::wait(std::chrono::milliseconds limit, const cancel::Token& stop) {
    if (!impl_ || !impl_->process.valid()) return err(win::error_of(ERROR_INVALID_HANDLE));
    if (stop.requested()) return wait(std::chrono::milliseconds(0));
    // The process and an event the token signals, waited for together.
    win::Handle ended(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ended.valid()) return err(win::last_error());
    const HANDLE ev = ended.get();
    const cancel::Token::Hook hook(stop, [ev] { ::SetEvent(ev); });
    const HANDLE both[2] = {impl_->process.get(), ev};
    const auto ms = limit.count() <= 0 ? 0 : limit.count() >= INFINITE ? INFINITE - 1 : limit.count();
    switch (::WaitForMultipleObjects(2, both, FALSE, static_cast<DWORD>(ms))) {
        case WAIT_OBJECT_0: return wait(std::chrono::milliseconds(0));
        case WAIT_OBJECT_0 + 1:
        case WAIT_TIMEOUT: return std::optional<uint32_t>();
        default: return err(win::last_error());
    }
}

Result<void, OsError> Child::terminate(uint32_t exit_code) {
    if (!impl_ || !impl_->process.valid()) return err(win::error_of(ERROR_INVALID_HANDLE));
    // A process that has already ended cannot be terminated (Windows says so; Wine does not).
    if (::WaitForSingleObject(impl_->process.get(), 0) == WAIT_OBJECT_0) return err(win::error_of(ERROR_ACCESS_DENIED));
    if (!::TerminateProcess(impl_->process.get(), exit_code)) return err(win::last_error());
    // Termination is asynchronous; return once the process is gone.
    ::WaitForSingleObject(impl_->process.get(), 10'000);
    return {};
}

namespace {

Child make_child(HANDLE process, uint32_t pid) {
    auto impl = std::make_unique<Child::Impl>();
    impl->process = win::Handle(process);
    impl->pid = pid;
    return Child(std::move(impl));
}

}  // namespace

OsResult<Child> spawn(std::string_view exe, const std::vector<std::string>& args) {
    std::vector<std::string> all{std::string(exe)};
    all.insert(all.end(), args.begin(), args.end());
    const auto app = win::wide(exe);
    const auto cmd = win::wide(build_command_line(all));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The executable is named outright, so nothing is looked up on the search path.
    if (const DWORD e = win::create_process(app, cmd, FALSE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, &si, pi))
        return err(win::error_of(e));
    ::CloseHandle(pi.hThread);
    return make_child(pi.hProcess, pi.dwProcessId);
}

struct Job::Impl {
    win::Handle job;
};

Job::Job(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Job::Job(Job&&) noexcept = default;
Job& Job::operator=(Job&&) noexcept = default;
Job::~Job() = default;

OsResult<Job> Job::create_kill_on_close() {
    win::Handle h(::CreateJobObjectW(nullptr, nullptr));
    if (!h.valid()) return err(win::last_error());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(h.get(), JobObjectExtendedLimitInformation, &info, sizeof info))
        return err(win::last_error());
    auto impl = std::make_unique<Job::Impl>();
    impl->job = std::move(h);
    return Job(std::move(impl));
}

OsResult<Child> spawn(std::string_view exe, const std::vector<std::string>& args, const SpawnOptions& options) {
    std::vector<std::string> all{std::string(exe)};
    all.insert(all.end(), args.begin(), args.end());
    const auto app = win::wide(exe);
    const auto cmd = win::wide(build_command_line(all));
    // Only the handles named here are inherited (the attribute's handle list), never others of ours.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    win::Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                  OPEN_EXISTING, 0, nullptr));
    if (!nul.valid()) return err(win::last_error());
    win::Handle out;
    if (options.stdout_file && options.stdout_file->native()) {
        HANDLE dup = nullptr;
        if (::DuplicateHandle(::GetCurrentProcess(), reinterpret_cast<HANDLE>(options.stdout_file->native()),
                              ::GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
            out = win::Handle(dup);
    } else if (options.stdout_append) {
        out = win::Handle(::CreateFileW(win::path_w(*options.stdout_append).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    HANDLE std_out = out.valid() ? out.get() : nul.get();
    HANDLE inherit[2] = {nul.get(), std_out};
    const DWORD inherit_count = std_out == nul.get() ? 1 : 2;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attr_buf(size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return err(win::last_error());
    struct AttrGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST a;
        ~AttrGuard() { ::DeleteProcThreadAttributeList(a); }
    } guard{attrs};
    if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                     inherit_count * sizeof(HANDLE), nullptr, nullptr))
        return err(win::last_error());
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul.get();
    si.StartupInfo.hStdOutput = std_out;
    si.StartupInfo.hStdError = nul.get();
    si.lpAttributeList = attrs;
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (options.job) flags |= CREATE_SUSPENDED;  // into the job before its first instruction
    PROCESS_INFORMATION pi{};
    if (const DWORD e = win::create_process(app, cmd, TRUE, flags, &si.StartupInfo, pi)) return err(win::error_of(e));
    if (options.job) {
        (void)::AssignProcessToJobObject(options.job->impl().job.get(), pi.hProcess);
        ::ResumeThread(pi.hThread);
    }
    ::CloseHandle(pi.hThread);
    return make_child(pi.hProcess, pi.dwProcessId);
}

OsResult<Child> spawn_self(const std::vector<std::string>& args) { return spawn(proc::current_exe_path(), args); }

namespace {

// ShellExecuteExW, the thread marked as waiting on a prompt meanwhile (with SEE_MASK_NOASYNC the
// call returns only once the user has answered one).
Result<void, OsError> execute_waiting_on_prompt(SHELLEXECUTEINFOW& sei) {
    BOOL started = FALSE;
    DWORD e = 0;
    {
        const detail::PromptWait open;
        started = ::ShellExecuteExW(&sei);
        if (!started) e = ::GetLastError();
    }
    if (!started) return err(win::error_of(e ? e : ERROR_GEN_FAILURE));
    return {};
}

// A ShellExecuteExW request for `file` with `params` (both kept alive by the caller), owned by the
// page's window (or ours) when in front, so that a prompt it brings opens in front instead of
// flashing on the taskbar. FLAG_NO_UI only silences the shell's error boxes (callers report errors
// themselves); the consent prompt is not an error box and still shows.
SHELLEXECUTEINFOW shell_request(const std::wstring& file, const std::wstring& params, const wchar_t* verb,
                                ULONG mask, int show) {
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof sei;
    sei.fMask = mask | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    sei.hwnd = reinterpret_cast<HWND>(window::dialog_owner());
    sei.lpVerb = verb;
    sei.lpFile = file.c_str();
    sei.lpParameters = params.c_str();
    sei.nShow = show;
    return sei;
}

}  // namespace

OsResult<Child> run_as_admin(std::string_view exe, const std::vector<std::string>& args) {
    return run_as_admin_params(exe, build_command_line(args));
}

OsResult<Child> run_as_admin_params(std::string_view exe, std::string_view parameters) {
    const auto file = win::wide(exe);
    const auto params = win::wide(parameters);
    auto sei = shell_request(file, params, L"runas", SEE_MASK_NOCLOSEPROCESS, SW_HIDE);
    if (auto r = execute_waiting_on_prompt(sei); !r) return err(r.error());
    if (!sei.hProcess || sei.hProcess == INVALID_HANDLE_VALUE) return err(win::error_of(ERROR_INVALID_HANDLE));
    return make_child(sei.hProcess, static_cast<uint32_t>(::GetProcessId(sei.hProcess)));
}

Result<void, OsError> launch(std::string_view exe, const std::vector<std::string>& args) {
    const auto file = win::wide(exe);
    const auto params = win::wide(build_command_line(args));
    // A program that asks for elevation gets the prompt: in front, as every prompt of ours.
    auto sei = shell_request(file, params, L"open", 0, SW_SHOWNORMAL);
    return execute_waiting_on_prompt(sei);
}

OsResult<InstallerStart> launch_installer(std::string_view exe, const std::vector<std::string>& args,
                                          std::string_view sign, std::string_view handover,
                                          std::chrono::milliseconds limit, const cancel::Token& stop) {
    // Made before the start and new: an event someone else made first could be set by them.
    auto new_event = [](std::string_view name) -> OsResult<win::Handle> {
        win::Handle event(::CreateEventW(nullptr, TRUE, FALSE, win::wide(name).c_str()));
        if (!event.valid()) return err(win::last_error());
        if (::GetLastError() == ERROR_ALREADY_EXISTS) return err(win::error_of(ERROR_ALREADY_EXISTS));
        return event;
    };
    auto event = new_event(sign);
    if (!event) return err(event.error());
    auto handed = new_event(handover);
    if (!handed) return err(handed.error());
    const auto file = win::wide(exe);
    const auto params = win::wide(build_command_line(args));
    auto sei = shell_request(file, params, L"open", SEE_MASK_NOCLOSEPROCESS, SW_SHOWNORMAL);
    if (auto r = execute_waiting_on_prompt(sei); !r) return err(r.error());
    win::Handle process(sei.hProcess);
    const DWORD ms = static_cast<DWORD>(std::clamp<int64_t>(limit.count(), 0, 0x7FFFFFFE));
    InstallerStart out;
    if (!process.valid()) {
        // Started through something that keeps no handle: only the sign can tell.
        out.alive = ::WaitForSingleObject(event->get(), ms) == WAIT_OBJECT_0;
        out.handed_over = out.alive;
        return out;
    }
    const HANDLE both[2] = {event->get(), process.get()};
    const DWORD r = ::WaitForMultipleObjects(2, both, FALSE, ms);
    out.alive = r == WAIT_OBJECT_0 || ::WaitForSingleObject(event->get(), 0) == WAIT_OBJECT_0;
    if (!out.alive) {
        if (r == WAIT_OBJECT_0 + 1) {
            DWORD code = 0;
            if (::GetExitCodeProcess(process.get(), &code)) out.exit_code = code;
            return out;
        }
        // Still there without a sign: it is ended, and nothing it may do later meets a program
        // that stayed.
        ::TerminateProcess(process.get(), ERROR_TIMEOUT);
        ::WaitForSingleObject(process.get(), 5000);
        return out;
    }
    // Alive: watched until it takes the program's place or ends; the program's end stops the watch.
    win::Handle stopped(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stopped.valid()) {
        out.handed_over = true;  // nothing to wait with: as before the watch, the sign is enough
        return out;
    }
    const cancel::Token::Hook on_stop(stop, [h = stopped.get()] { ::SetEvent(h); });
    const HANDLE three[3] = {handed->get(), process.get(), stopped.get()};
    const DWORD w = ::WaitForMultipleObjects(3, three, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0 + 1 && ::WaitForSingleObject(handed->get(), 0) != WAIT_OBJECT_0) {
        DWORD code = 0;
        out.exit_code = ::GetExitCodeProcess(process.get(), &code) ? code : static_cast<DWORD>(ERROR_GEN_FAILURE);
    } else if (w == WAIT_OBJECT_0 + 2) {
        out.left_running = true;
    } else {
        out.handed_over = true;  // its sign, or a wait that failed: the program goes as before the watch
    }
    return out;
}

namespace {

// COM on this thread for the length of one call (an apartment already there is used as it is).
struct ComHere {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ~ComHere() {
        if (SUCCEEDED(hr)) ::CoUninitialize();
    }
};

template <class T>
struct Com {
    T* p = nullptr;
    ~Com() { win::release(p); }
    T* operator->() const { return p; }
};

// How long launch_as_user asks again for the desktop's shell (a busy PC's Explorer takes its time
// to start), and how often.
constexpr std::chrono::seconds kShellWait{60};
constexpr std::chrono::milliseconds kShellRetryEvery{500};

OsError shell_step_failed(const char* step, HRESULT hr) {
    OsError e = win::error_of(static_cast<DWORD>(hr));
    e.message = std::string("o Explorer não atendeu (") + step + "): " + e.message;
    return e;
}

// The desktop's shell starts the program, as the user it runs as. `asked` is set once the
// start itself was asked for: a failure before it started nothing.
Result<void, OsError> shell_execute_on_desktop(const std::wstring& file, const std::wstring& params,
                                               const std::wstring& folder, bool& asked) {
    asked = false;
    const ComHere com;
    Com<IShellWindows> windows;
    HRESULT hr = ::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                    reinterpret_cast<void**>(&windows.p));
    if (FAILED(hr)) return err(shell_step_failed("ShellWindows", hr));
    win::Variant where;
    where.v.vt = VT_I4;
    where.v.lVal = CSIDL_DESKTOP;
    win::Variant root;
    long hwnd = 0;
    Com<IDispatch> desktop;
    hr = windows->FindWindowSW(&where.v, &root.v, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, &desktop.p);
    if (hr != S_OK || !desktop.p) return err(shell_step_failed("FindWindowSW", hr == S_FALSE ? E_FAIL : hr));
    Com<IServiceProvider> provider;
    hr = desktop->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&provider.p));
    if (FAILED(hr)) return err(shell_step_failed("IServiceProvider", hr));
    Com<IShellBrowser> browser;
    hr = provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, reinterpret_cast<void**>(&browser.p));
    if (FAILED(hr)) return err(shell_step_failed("IShellBrowser", hr));
    Com<IShellView> view;
    hr = browser->QueryActiveShellView(&view.p);
    if (FAILED(hr) || !view.p) return err(shell_step_failed("IShellView", FAILED(hr) ? hr : E_FAIL));
    Com<IDispatch> background;
    hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, reinterpret_cast<void**>(&background.p));
    if (FAILED(hr)) return err(shell_step_failed("SVGIO_BACKGROUND", hr));
    Com<IShellFolderViewDual> folder_view;
    hr = background->QueryInterface(IID_IShellFolderViewDual, reinterpret_cast<void**>(&folder_view.p));
    if (FAILED(hr)) return err(shell_step_failed("IShellFolderViewDual", hr));
    Com<IDispatch> application;
    hr = folder_view->get_Application(&application.p);
    if (FAILED(hr) || !application.p) return err(shell_step_failed("Application", FAILED(hr) ? hr : E_FAIL));
    Com<IShellDispatch2> shell;
    hr = application->QueryInterface(IID_IShellDispatch2, reinterpret_cast<void**>(&shell.p));
    if (FAILED(hr)) return err(shell_step_failed("IShellDispatch2", hr));
    const win::Bstr name(file);
    win::Variant arguments, directory, verb, show;
    arguments.v.vt = VT_BSTR;
    arguments.v.bstrVal = ::SysAllocString(params.c_str());
    directory.v.vt = VT_BSTR;
    directory.v.bstrVal = ::SysAllocString(folder.c_str());
    verb.v.vt = VT_BSTR;
    verb.v.bstrVal = ::SysAllocString(L"open");
    show.v.vt = VT_I4;
    show.v.lVal = SW_SHOWNORMAL;
    asked = true;
    hr = shell->ShellExecute(name.get(), arguments.v, directory.v, verb.v, show.v);
    if (FAILED(hr)) return err(shell_step_failed("ShellExecute", hr));
    return {};
}

}  // namespace

OsResult<UserLaunch> launch_as_user(std::string_view exe, const std::vector<std::string>& args) {
    auto elevated = proc::current_token_elevated();
    if (!elevated) return err(elevated.error());
    if (!*elevated) {
        if (auto r = launch(exe, args); !r) return err(r.error());
        return UserLaunch::Direct;
    }
    const std::string folder = winpath::parent(exe).value_or(std::string());
    // Explorer that is starting (early at sign-in) or starting again (after it ended) has not
    // registered the desktop's window yet: asked again, within kShellWait. A failure of the start
    // itself is never repeated.
    const auto until = std::chrono::steady_clock::now() + kShellWait;
    for (;;) {
        bool asked = false;
        auto r = shell_execute_on_desktop(win::wide(exe), win::wide(build_command_line(args)), win::wide(folder), asked);
        if (r) return UserLaunch::DesktopShell;
        if (asked || std::chrono::steady_clock::now() + kShellRetryEvery >= until) return err(r.error());
        ::Sleep(static_cast<DWORD>(kShellRetryEvery.count()));
    }
}

}  // namespace zt::shell
