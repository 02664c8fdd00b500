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
    const UINT flags = (store ? SPIF_UPDATEINIFILE : 0u) | (broadcast ? SPIF_SENDCHANGE : 0u);
    if (!::SystemParametersInfoW(SPI_SETMOUSE, 0, v, flags)) return err(win::last_error());
    return {};
}

}  // namespace zt::mouse
