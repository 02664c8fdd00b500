#include "platform/env.h"

#include <vector>

#include "platform/windows/win_util.h"

namespace zt::env {

std::optional<std::string> get(std::string_view name) {
    const auto wname = win::wide(name);
    std::vector<wchar_t> buf(256);
    while (true) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            // Zero with no error is a variable set to the empty text.
            if (::GetLastError() == ERROR_SUCCESS) return std::string();
            return std::nullopt;
        }
        if (n < buf.size()) return win::narrow(std::wstring_view(buf.data(), n));
        buf.resize(n);  // n counts the terminating zero here
    }
}

std::string system_directory() {
    wchar_t buf[MAX_PATH + 1];
    const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return "C:\\Windows\\System32";
    return win::narrow(std::wstring_view(buf, n));
}

}  // namespace zt::env
