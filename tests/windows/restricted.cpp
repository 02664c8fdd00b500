// "<test exe> --zt-restricted [gtest options]" runs the tests once more in a process without
// administrator rights: the limited token linked to this one (UAC's filtered token), with the
// Administrators group for deny only and every privilege dropped. Wine runs every program as an
// administrator; this is how the tests that need an ordinary user get one where Wine allows it.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/processes.h"
#include "platform/shell.h"
#include "platform/windows/win_util.h"

namespace zt::testing {

namespace {

// The restricted primary token, or null (with the reason printed) when this system cannot make one.
HANDLE restricted_token() {
    HANDLE own = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, &own)) {
        std::printf("processo restrito indisponível: OpenProcessToken: erro %lu\n", ::GetLastError());
        return nullptr;
    }
    // An elevated token's linked token is its filtered (limited) twin; any other is used as it is.
    HANDLE base = own;
    TOKEN_ELEVATION_TYPE type{};
    TOKEN_LINKED_TOKEN linked{};
    DWORD len = 0;
    if (::GetTokenInformation(own, TokenElevationType, &type, sizeof type, &len) && type == TokenElevationTypeFull &&
        ::GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &len))
        base = linked.LinkedToken;
    HANDLE primary = nullptr;
    const BOOL dup = ::DuplicateTokenEx(base, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &primary);
    if (base != own) ::CloseHandle(base);
    ::CloseHandle(own);
    if (!dup) {
        std::printf("processo restrito indisponível: DuplicateTokenEx: erro %lu\n", ::GetLastError());
        return nullptr;
    }
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    ::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins);
    SID_AND_ATTRIBUTES deny{admins, 0};
    HANDLE restricted = nullptr;
    const BOOL ok = ::CreateRestrictedToken(primary, DISABLE_MAX_PRIVILEGE, admins ? 1 : 0, &deny, 0, nullptr, 0,
                                            nullptr, &restricted);
    const DWORD e = ::GetLastError();
    if (admins) ::FreeSid(admins);
    ::CloseHandle(primary);
    if (!ok) {
        std::printf("processo restrito indisponível: CreateRestrictedToken: erro %lu\n", e);
        return nullptr;
    }
    return restricted;
}

}  // namespace

// Returns the restricted run's exit code; 0 without running anything when no restricted
// process can be made here (the reason is printed).
int run_restricted() {
    HANDLE token = restricted_token();
    if (!token) return 0;
    const std::wstring exe = win::wide(proc::current_exe_path());
    std::vector<std::string> args = {proc::current_exe_path(), "--zt-as-restricted"};
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    for (int i = 1; argv && i < argc; ++i)
        if (std::wstring_view(argv[i]) != L"--zt-restricted") args.push_back(win::narrow(argv[i]));
    if (argv) ::LocalFree(argv);
    const std::wstring cmd = win::wide(shell::build_command_line(args));
    std::fflush(stdout);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
        if (h && h != INVALID_HANDLE_VALUE) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION pi{};
    const DWORD e = win::start_process(cmd, [&](wchar_t* line) {
        return ::CreateProcessAsUserW(token, exe.c_str(), line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    });
    ::CloseHandle(token);
    if (e) {
        std::printf("processo restrito indisponível: CreateProcessAsUserW: erro %lu\n", e);
        return 0;
    }
    ::CloseHandle(pi.hThread);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

}  // namespace zt::testing
