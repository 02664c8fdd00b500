// Helpers shared by the Win32 implementation: UTF-8 <-> UTF-16 and the last error.
#pragma once
#include <windows.h>

#include <string>
#include <string_view>

#include "common/text.h"
#include "platform/error.h"

namespace zt::win {

inline std::wstring wide(std::string_view s) {
    auto u = text::utf8_to_utf16(s);
    return std::wstring(u.begin(), u.end());
}

inline std::string narrow(std::wstring_view w) {
    return text::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

// A path for the wide file calls; long absolute paths get the "\\?\" form.
std::wstring path_w(std::string_view path);
// The drive-letter form of a path on a volume's device ("\Device\HarddiskVolume3\x" gives
// "C:\x"), found through the drives' device names (QueryDosDeviceW); code 3 when no drive
// letter names its device.
OsResult<std::string> drive_path(std::string_view device_path);

// Runs `start` (a CreateProcess* call given a fresh copy of `cmd`, which the call may write into;
// it returns the call's BOOL) and runs it again, at most twice, when the new process died before its
// start-up was done: Wine answers so (ERROR_INTERNAL_ERROR) when it loses a new process on the way
// in, before the program's own code began, where Windows gives such a death to the caller as the
// process's exit code. 0 when started, else the error, read before anything else can change it.
template <class Start>
DWORD start_process(const std::wstring& cmd, Start&& start) {
    for (int attempt = 0;; ++attempt) {
        std::wstring line = cmd;
        if (start(line.data())) return 0;
        const DWORD e = ::GetLastError();
        if (e != ERROR_INTERNAL_ERROR || attempt == 2) return e ? e : ERROR_GEN_FAILURE;
        ::Sleep(100u << attempt);
    }
}

// CreateProcessW for `app` with `cmd`, no current folder or environment of its own, through
// `start_process`.
DWORD create_process(const std::wstring& app, const std::wstring& cmd, BOOL inherit, DWORD flags, STARTUPINFOW* si,
                     PROCESS_INFORMATION& pi);

inline OsError last_error() { return os_error(static_cast<uint32_t>(::GetLastError())); }
inline OsError error_of(DWORD code) { return os_error(static_cast<uint32_t>(code)); }

// Closes a handle when it goes out of scope.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& o) noexcept : h_(o.release()) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.release();
        }
        return *this;
    }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset() {
        if (valid()) ::CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

}  // namespace zt::win
