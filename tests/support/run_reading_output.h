// Windows test helper: runs a program of the system (reg.exe, sc.exe) or ours and gives its exit
// code and what it wrote to standard output and error (zero bytes dropped: the system's tools may
// write UTF-16). The code is ~0 when it could not run or did not end within a minute.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "platform/shell.h"
#include "platform/windows/win_util.h"

namespace zt::testing {

struct Ran {
    DWORD code = ~DWORD{0};
    std::string out;
};

inline Ran run_reading_output(const std::string& exe, const std::vector<std::string>& args) {
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    const std::wstring app = win::wide(exe), line = win::wide(shell::build_command_line(all));
    Ran r;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, &sa, 0)) return r;
    ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = write;
    si.hStdError = write;
    PROCESS_INFORMATION pi{};
    const bool started = win::create_process(app, line, TRUE, CREATE_NO_WINDOW, &si, pi) == 0;
    ::CloseHandle(write);
    if (started) {
        char buf[4096];
        DWORD n = 0;
        while (::ReadFile(read, buf, sizeof buf, &n, nullptr) && n > 0)
            for (DWORD i = 0; i < n; ++i)
                if (buf[i] != 0) r.out += buf[i];
        if (::WaitForSingleObject(pi.hProcess, 60'000) == WAIT_OBJECT_0) ::GetExitCodeProcess(pi.hProcess, &r.code);
        ::CloseHandle(pi.hProcess);
        ::CloseHandle(pi.hThread);
    }
    ::CloseHandle(read);
    return r;
}

}  // namespace zt::testing
