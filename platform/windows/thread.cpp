#include "platform/thread.h"

#include <windows.h>

#include "common/text.h"

namespace zt::thread {

void set_current_name(std::string_view name) {
    // SetThreadDescription exists from Windows 10 1607 on; look it up rather than require it.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto fn = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (!fn) return;
    const std::u16string w = text::utf8_to_utf16(name);
    fn(::GetCurrentThread(), reinterpret_cast<PCWSTR>(w.c_str()));
}

}  // namespace zt::thread
