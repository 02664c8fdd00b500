// Whether the Windows tests run under Wine (its ntdll exports wine_get_version).
#pragma once
#include <windows.h>

namespace zt {

inline bool under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace zt
