#include "platform/processes.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "platform/windows/win_util.h"

#include <lm.h>
#include <sddl.h>

#include "platform/registry.h"

namespace zt::proc {

uint32_t current_pid() { return static_cast<uint32_t>(::GetCurrentProcessId()); }

void end_now(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
    ::ExitProcess(static_cast<UINT>(code));  // not reached
}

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

Result<void, OsError> load_libraries_from_system_only() {
    if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return err(win::last_error());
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

OsResult<bool> in_group(std::string_view sid) {
    PSID group = nullptr;
    if (!::ConvertStringSidToSidW(win::wide(sid).c_str(), &group)) return err(win::last_error());
    BOOL member = FALSE;
    const bool ok = ::CheckTokenMembership(nullptr, group, &member) != FALSE;
    const DWORD e = ::GetLastError();
    ::LocalFree(group);
    if (!ok) return err(win::error_of(e));
    return member != FALSE;
}

namespace {

// This process's TOKEN_USER, in a buffer of its own.
OsResult<std::vector<unsigned char>> token_user() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return err(win::last_error());
    win::Handle token(raw);
    DWORD len = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &len);
    if (len == 0) return err(win::last_error());
    std::vector<unsigned char> buf(len);
    if (!::GetTokenInformation(token.get(), TokenUser, buf.data(), len, &len)) return err(win::last_error());
    return buf;
}

}  // namespace

OsResult<std::string> current_account() {
    auto buf = token_user();
    if (!buf) return err(buf.error());
    PSID sid = reinterpret_cast<TOKEN_USER*>(buf->data())->User.Sid;
    DWORD name_len = 0, domain_len = 0;
    SID_NAME_USE use{};
    ::LookupAccountSidW(nullptr, sid, nullptr, &name_len, nullptr, &domain_len, &use);
    if (name_len == 0) return err(win::last_error());
    std::wstring name(name_len, L'\0'), domain(domain_len, L'\0');
    if (!::LookupAccountSidW(nullptr, sid, name.data(), &name_len, domain.data(), &domain_len, &use))
        return err(win::last_error());
    name.resize(name_len);
    domain.resize(domain_len);
    return win::narrow(domain) + "\\" + win::narrow(name);
}

OsResult<std::string> current_user_sid() {
    auto buf = token_user();
    if (!buf) return err(buf.error());
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf->data())->User.Sid, &text))
        return err(win::last_error());
    std::string out = win::narrow(text);
    ::LocalFree(text);
    return out;
}

namespace {

// The SID of an account name and what kind of name it is.
OsResult<std::pair<std::string, SID_NAME_USE>> lookup_account(std::string_view account) {
    const std::wstring name = win::wide(account);
    DWORD sid_len = 0, domain_len = 0;
    SID_NAME_USE use{};
    ::LookupAccountNameW(nullptr, name.c_str(), nullptr, &sid_len, nullptr, &domain_len, &use);
    if (sid_len == 0) return err(win::last_error());
    std::vector<unsigned char> sid(sid_len);
    std::wstring domain(domain_len, L'\0');
    if (!::LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sid_len, domain.data(), &domain_len, &use))
        return err(win::last_error());
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid.data(), &text)) return err(win::last_error());
    std::string sid_text = win::narrow(text);
    ::LocalFree(text);
    return std::pair{std::move(sid_text), use};
}

}  // namespace

OsResult<std::string> account_sid(std::string_view account) {
    auto found = lookup_account(account);
    if (!found) return err(found.error());
    if (found->second != SidTypeUser) return err(win::error_of(ERROR_NONE_MAPPED));
    return std::move(found->first);
}

OsResult<std::string> account_profile_dir(std::string_view account) {
    auto found = lookup_account(account);
    if (!found) return err(found.error());
    const std::string& sid_text = found->first;
    auto v = reg::read_sz(reg::Hive::LocalMachine,
                          "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid_text,
                          std::string_view("ProfileImagePath"));
    if (!v) return err(v.error());
    std::u16string units = *v;
    while (!units.empty() && units.back() == u'\0') units.pop_back();
    if (units.empty()) return err(win::error_of(ERROR_FILE_NOT_FOUND));
    return text::utf16_to_utf8(units);
}

namespace {

struct LocalSid {
    PSID p = nullptr;
    ~LocalSid() {
        if (p) ::LocalFree(p);
    }
};

// A SID string as a SID; and the name of the local group it names (localized: "Performance Log
// Users", "Usuários de log de desempenho").
OsResult<std::wstring> local_group_name(PSID group) {
    DWORD name_len = 0, domain_len = 0;
    SID_NAME_USE use{};
    ::LookupAccountSidW(nullptr, group, nullptr, &name_len, nullptr, &domain_len, &use);
    if (name_len == 0) return err(win::last_error());
    std::wstring name(name_len, L'\0'), domain(domain_len, L'\0');
    if (!::LookupAccountSidW(nullptr, group, name.data(), &name_len, domain.data(), &domain_len, &use))
        return err(win::last_error());
    name.resize(name_len);
    return name;
}

}  // namespace

OsResult<bool> local_group_has_member(std::string_view group, std::string_view member) {
    LocalSid g, m;
    if (!::ConvertStringSidToSidW(win::wide(group).c_str(), &g.p)) return err(win::last_error());
    if (!::ConvertStringSidToSidW(win::wide(member).c_str(), &m.p)) return err(win::last_error());
    auto name = local_group_name(g.p);
    if (!name) return err(name.error());
    bool found = false;
    DWORD_PTR resume = 0;
    for (;;) {
        LPBYTE buf = nullptr;
        DWORD read = 0, total = 0;
        const NET_API_STATUS st =
            ::NetLocalGroupGetMembers(nullptr, name->c_str(), 0, &buf, MAX_PREFERRED_LENGTH, &read, &total, &resume);
        if (st == NERR_Success || st == ERROR_MORE_DATA) {
            const auto* list = reinterpret_cast<const LOCALGROUP_MEMBERS_INFO_0*>(buf);
            for (DWORD i = 0; buf && i < read; ++i)
                if (list[i].lgrmi0_sid && ::EqualSid(list[i].lgrmi0_sid, m.p)) found = true;
        }
        if (buf) ::NetApiBufferFree(buf);
        if (st == ERROR_MORE_DATA && !found) continue;
        if (st != NERR_Success && st != ERROR_MORE_DATA) return err(win::error_of(st));
        return found;
    }
}

OsResult<bool> local_group_remove_member(std::string_view group, std::string_view member) {
    LocalSid g, m;
    if (!::ConvertStringSidToSidW(win::wide(group).c_str(), &g.p)) return err(win::last_error());
    if (!::ConvertStringSidToSidW(win::wide(member).c_str(), &m.p)) return err(win::last_error());
    auto name = local_group_name(g.p);
    if (!name) return err(name.error());
    LOCALGROUP_MEMBERS_INFO_0 who{m.p};
    const NET_API_STATUS st = ::NetLocalGroupDelMembers(nullptr, name->c_str(), 0, reinterpret_cast<LPBYTE>(&who), 1);
    if (st == NERR_Success) return true;
    if (st == ERROR_MEMBER_NOT_IN_ALIAS) return false;
    return err(win::error_of(st));
}

OsResult<uint32_t> current_session_id() {
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return err(win::last_error());
    return static_cast<uint32_t>(session);
}

OsResult<bool> current_token_elevated() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return err(win::last_error());
    win::Handle token(raw);
    TOKEN_ELEVATION el{};
    DWORD len = 0;
    if (!::GetTokenInformation(token.get(), TokenElevation, &el, sizeof el, &len)) return err(win::last_error());
    return el.TokenIsElevated != 0;
}

}  // namespace zt::proc
