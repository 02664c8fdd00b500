#include <windows.h>
#include <winternl.h>

#include <cstddef>

#include "platform/system_info.h"
#include "platform/windows/win_util.h"

extern "C" NTSTATUS NTAPI RtlGetVersion(PRTL_OSVERSIONINFOW info);

namespace zt::sysinfo {

namespace {

// SYSTEM_CODEINTEGRITY_INFORMATION, which the toolchain's headers do not declare.
struct CodeIntegrityInformation {
    ULONG Length;
    ULONG CodeIntegrityOptions;
};
static_assert(sizeof(CodeIntegrityInformation) == 8);
static_assert(sizeof(OSVERSIONINFOEXW) == 284);

constexpr int kSystemCodeIntegrityInformation = 103;

OsError status_error(NTSTATUS st) {
    const ULONG code = ::RtlNtStatusToDosError(st);
    OsError e = os_error(static_cast<uint32_t>(code));
    e.code = static_cast<uint32_t>(st);
    return e;
}

}  // namespace

OsResult<OsVersion> os_version() {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    const NTSTATUS st = ::RtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&info));
    if (st < 0) return err(status_error(st));
    OsVersion v;
    v.major = info.dwMajorVersion;
    v.minor = info.dwMinorVersion;
    v.build = info.dwBuildNumber;
    v.product_type = info.wProductType;
    return v;
}

OsResult<uint32_t> code_integrity_options() {
    CodeIntegrityInformation ci{};
    ci.Length = sizeof ci;
    const NTSTATUS st = ::NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(kSystemCodeIntegrityInformation),
                                                   &ci, sizeof ci, nullptr);
    if (st < 0) return err(status_error(st));
    return static_cast<uint32_t>(ci.CodeIntegrityOptions);
}

}  // namespace zt::sysinfo

namespace zt::sysinfo {

OsResult<std::string> system_folder() {
    wchar_t buf[MAX_PATH + 1] = {};
    const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH + 1);
    if (n == 0) return err(win::last_error());
    if (n > MAX_PATH) {  // a longer folder than any Windows uses: ask again with room for it
        std::wstring big(n, L'\0');
        const UINT m = ::GetSystemDirectoryW(big.data(), n);
        if (m == 0 || m >= n) return err(win::last_error());
        big.resize(m);
        return win::narrow(big);
    }
    return win::narrow(std::wstring_view(buf, n));
}

}  // namespace zt::sysinfo
