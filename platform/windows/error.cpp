#include "platform/error.h"

#include <fmt/format.h>

#include "platform/windows/win_util.h"

namespace zt {

std::string os_message(uint32_t code) {
    wchar_t* buf = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring msg;
    if (n > 0 && buf) msg.assign(buf, n);
    if (buf) ::LocalFree(buf);
    while (!msg.empty() && (msg.back() == L'\r' || msg.back() == L'\n' || msg.back() == L' ')) msg.pop_back();
    if (msg.empty()) return fmt::format("Erro desconhecido 0x{:08X}.", code);
    return win::narrow(msg);
}

}  // namespace zt
