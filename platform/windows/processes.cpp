#include "platform/processes.h"

#include <vector>

#include "platform/windows/win_util.h"

namespace zt::proc {

uint32_t current_pid() { return static_cast<uint32_t>(::GetCurrentProcessId()); }

std::string current_exe_path() {
    std::vector<wchar_t> buf(MAX_PATH);
    while (buf.size() <= 32768 * 2) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return win::narrow(std::wstring_view(buf.data(), n));
        buf.resize(buf.size() * 2);  // truncated
    }
    return {};
}

bool is_admin() {
    // Elevated token (UAC), or membership of Administrators that is not deny-only (UAC off).
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        TOKEN_ELEVATION el{};
        DWORD len = 0;
        const bool elevated =
            ::GetTokenInformation(token, TokenElevation, &el, sizeof el, &len) && el.TokenIsElevated != 0;
        ::CloseHandle(token);
        if (elevated) return true;
    }
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                    &admins))
        return false;
    BOOL member = FALSE;
    if (!::CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
    ::FreeSid(admins);
    return member != FALSE;
}

}  // namespace zt::proc
