#include "platform/top_windows.h"

#include "platform/windows/win_util.h"

namespace zt::topwin {

namespace {

BOOL CALLBACK each(HWND h, LPARAM p) {
    auto* out = reinterpret_cast<std::vector<TopWindow>*>(p);
    TopWindow t;
    t.handle = reinterpret_cast<uintptr_t>(h);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(h, &pid);
    t.pid = pid;
    t.visible = ::IsWindowVisible(h) != FALSE;
    t.owned = ::GetWindow(h, GW_OWNER) != nullptr;
    out->push_back(t);
    return TRUE;
}

}  // namespace

std::vector<TopWindow> list() {
    std::vector<TopWindow> out;
    ::EnumWindows(&each, reinterpret_cast<LPARAM>(&out));
    return out;
}

Result<void, OsError> post_close(uint64_t handle) {
    if (!::PostMessageW(reinterpret_cast<HWND>(static_cast<uintptr_t>(handle)), WM_CLOSE, 0, 0))
        return err(win::last_error());
    return {};
}

}  // namespace zt::topwin
