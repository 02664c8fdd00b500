#include "platform/mouse.h"

#include <system_error>
#include <thread>

#include "platform/windows/win_util.h"

namespace zt::mouse {

OsResult<Params> get_params() {
    int v[3] = {0, 0, 0};
    if (!::SystemParametersInfoW(SPI_GETMOUSE, 0, v, 0)) return err(win::last_error());
    return Params{v[0], v[1], v[2]};
}

Result<void, OsError> set_params(const Params& p, bool store, bool broadcast) {
    int v[3] = {p[0], p[1], p[2]};
    // Not SPIF_SENDCHANGE: its broadcast waits on every top-level window, this program's own among
    // them, whose thread may be the one waiting for this call (the end of the session).
    if (!::SystemParametersInfoW(SPI_SETMOUSE, 0, v, store ? SPIF_UPDATEINIFILE : 0u)) return err(win::last_error());
    // Told without waiting for anyone, as the system tells it after SPIF_SENDCHANGE: wParam names
    // the setting (the uiAction), no section name (lParam 0). A system that takes WM_SETTINGCHANGE
    // only synchronously (its lParam may be a pointer: ERROR_MESSAGE_SYNC_ONLY) gets it from a
    // thread of its own, each window waited for at most half a second, and the caller goes on.
    if (broadcast && !::SendNotifyMessageW(HWND_BROADCAST, WM_SETTINGCHANGE, SPI_SETMOUSE, 0)) {
        try {
            std::thread([] {
                DWORD_PTR answer = 0;
                ::SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, SPI_SETMOUSE, 0,
                                      SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT, 500, &answer);
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had (the process is out of them): the setting is in force and stored,
            // and the system reads it at every movement; only the notice to other programs is lost.
            // Sending it from here could hold the caller on every window, this program's own too.
        }
    }
    return {};
}

}  // namespace zt::mouse
