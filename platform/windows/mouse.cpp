#include "platform/mouse.h"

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
    // the setting (the uiAction). An asynchronous send carries no pointer below WM_USER: no section
    // name, which receivers are told to read as "check every setting".
    if (broadcast) ::SendNotifyMessageW(HWND_BROADCAST, WM_SETTINGCHANGE, SPI_SETMOUSE, 0);
    return {};
}

}  // namespace zt::mouse
