// The window on Windows: Microsoft Edge in app mode with its own profile folder; the default
// browser when Edge is not installed.
#include "platform/window.h"

#include "platform/windows/win_util.h"

#include <shellapi.h>

#include <chrono>
#include <cwchar>
#include <thread>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/shell.h"

namespace zt::window {

namespace {

std::wstring registry_default(HKEY root, const wchar_t* key) {
    wchar_t buf[MAX_PATH * 2];
    DWORD size = sizeof buf;
    if (::RegGetValueW(root, key, nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return {};
    return buf;
}

std::wstring env_w(const wchar_t* name) {
    wchar_t buf[MAX_PATH * 2];
    const DWORD n = ::GetEnvironmentVariableW(name, buf, MAX_PATH * 2);
    return n > 0 && n < MAX_PATH * 2 ? std::wstring(buf, n) : std::wstring();
}

bool is_file(const std::wstring& p) {
    const DWORD a = ::GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// msedge.exe: where the installer registers it, else its usual folders.
std::wstring find_edge() {
    const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        const std::wstring p = registry_default(root, key);
        if (!p.empty() && is_file(p)) return p;
    }
    for (const wchar_t* var : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
        const std::wstring base = env_w(var);
        if (base.empty()) continue;
        const std::wstring p = base + L"\\Microsoft\\Edge\\Application\\msedge.exe";
        if (is_file(p)) return p;
    }
    return {};
}

// The program the shell opens web addresses with (the default browser): AssocQueryStringW of
// "http", loaded from the system folder. Empty when it cannot be told.
std::wstring default_browser() {
    using AssocQueryStringWFn = HRESULT(WINAPI*)(DWORD, DWORD, LPCWSTR, LPCWSTR, LPWSTR, DWORD*);
    static const AssocQueryStringWFn fn = [] {
        HMODULE shlwapi = ::LoadLibraryExW(L"shlwapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!shlwapi) return AssocQueryStringWFn{};
        return reinterpret_cast<AssocQueryStringWFn>(reinterpret_cast<void*>(::GetProcAddress(shlwapi, "AssocQueryStringW")));
    }();
    if (!fn) return {};
    constexpr DWORD kAssocfNone = 0, kAssocstrExecutable = 2;
    wchar_t buf[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    if (FAILED(fn(kAssocfNone, kAssocstrExecutable, L"http", L"open", buf, &size)) || size == 0) return {};
    return std::wstring(buf, wcsnlen(buf, MAX_PATH * 2));
}

constexpr auto kHandOver = std::chrono::seconds(3);

// Starts a program with a window of its own, not waiting for it; on_closed as in open_page.
OsResult<void> launch(const std::wstring& exe, const std::vector<std::string>& args, std::function<void()> on_closed) {
    std::vector<std::string> all{win::narrow(exe)};
    all.insert(all.end(), args.begin(), args.end());
    const std::wstring cmd = win::wide(shell::build_command_line(all));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (const DWORD e = win::create_process(exe, cmd, FALSE, 0, &si, pi)) return err(win::error_of(e));
    ::CloseHandle(pi.hThread);
    std::thread([process = pi.hProcess, started = clk::mono(), on_closed = std::move(on_closed)] {
        ::WaitForSingleObject(process, INFINITE);
        ::CloseHandle(process);
        if (on_closed && clk::mono() - started >= kHandOver) on_closed();
    }).detach();
    return {};
}

}  // namespace

OsResult<OpenResult> open_page(const PageWindow& w, std::function<void()> on_closed) {
    std::wstring program;
    const std::wstring chosen = env_w(L"ZANTOR_BROWSER");
    if (chosen == L"none") return OpenResult{};
    program = chosen.empty() ? find_edge() : chosen;
    if (!program.empty()) {
        (void)fs::create_dirs(w.profile_dir);
        if (auto r = launch(program, app_mode_args(w, w.profile_dir), std::move(on_closed)); !r) return err(r.error());
        set_page_browser(win::narrow(program));
        return OpenResult{Opened::AppWindow, win::narrow(program)};
    }
    const std::wstring url = win::wide(w.url);
    const auto rc = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (rc <= 32) return err(win::last_error());
    // The page is a tab of that browser ("Zantor - ..."): its window is found by that program.
    const std::string browser = win::narrow(default_browser());
    set_page_browser(browser);
    return OpenResult{Opened::DefaultBrowser, browser};
}

void announce_address(std::string_view) {}

}  // namespace zt::window
