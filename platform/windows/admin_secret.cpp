#include "platform/admin_secret.h"

#include <windows.h>
#include <sddl.h>

#include "platform/random.h"
#include "platform/windows/win_util.h"

namespace zt::secret {

namespace {

// Administrators and SYSTEM: full access to the key; nothing inherited from above.
constexpr wchar_t kAdminOnly[] = L"D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)";

struct OpenKey {
    HKEY h = nullptr;
    ~OpenKey() {
        if (h) ::RegCloseKey(h);
    }
};

struct LocalDescriptor {
    PSECURITY_DESCRIPTOR p = nullptr;
    ~LocalDescriptor() {
        if (p) ::LocalFree(p);
    }
};

}  // namespace

OsResult<AdminSecret> admin_secret(std::string_view name) {
    LocalDescriptor sd;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnly, SDDL_REVISION_1, &sd.p, nullptr))
        return err(win::last_error());
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.p, FALSE};
    OpenKey key;
    DWORD disposition = 0;
    const std::wstring path = win::wide(kAdminSecretKey);
    LSTATUS st = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_QUERY_VALUE | KEY_SET_VALUE | READ_CONTROL | WRITE_DAC | KEY_WOW64_64KEY, &sa,
                                   &key.h, &disposition);
    if (st != ERROR_SUCCESS) return err(win::error_of(static_cast<DWORD>(st)));
    // A key made before (by an earlier run, an installer) is given the same protection again.
    if (disposition == REG_OPENED_EXISTING_KEY) {
        st = ::RegSetKeySecurity(key.h, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, sd.p);
        if (st != ERROR_SUCCESS) return err(win::error_of(static_cast<DWORD>(st)));
    }
    const std::wstring value = win::wide(name);
    AdminSecret out{};
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(out.size());
    st = ::RegQueryValueExW(key.h, value.c_str(), nullptr, &type, out.data(), &size);
    if (st == ERROR_SUCCESS && type == REG_BINARY && size == out.size()) return out;
    if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND && st != ERROR_MORE_DATA)
        return err(win::error_of(static_cast<DWORD>(st)));
    // None yet (or not one of ours): a new one, on the disk before anything is tagged with it.
    if (auto r = rnd::fill(out.data(), out.size()); !r) return err(r.error());
    st = ::RegSetValueExW(key.h, value.c_str(), 0, REG_BINARY, out.data(), static_cast<DWORD>(out.size()));
    if (st != ERROR_SUCCESS) return err(win::error_of(static_cast<DWORD>(st)));
    st = ::RegFlushKey(key.h);
    if (st != ERROR_SUCCESS) return err(win::error_of(static_cast<DWORD>(st)));
    return out;
}

}  // namespace zt::secret
