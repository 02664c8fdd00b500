// The mouse parameters of the signed-in user (SystemParametersInfoW SPI_GETMOUSE / SPI_SETMOUSE):
// the two acceleration thresholds and the acceleration. Simulated call names: spi.get_mouse,
// spi.set_mouse; the simulated machine keeps them where Windows stores them, as the text values
// MouseThreshold1, MouseThreshold2 and MouseSpeed of "HKCU\Control Panel\Mouse".
#pragma once
#include <array>
#include <cstdint>

#include "platform/error.h"

namespace zt::mouse {

// Threshold 1, threshold 2, acceleration, as the system reports them.
using Params = std::array<int32_t, 3>;

OsResult<Params> get_params();
// store: SPIF_UPDATEINIFILE (kept in the user profile); broadcast: running programs are told at
// once (WM_SETTINGCHANGE with wParam SPI_SETMOUSE, the setting's code, to every top-level window
// through SendNotifyMessageW, waiting for none, or where that is refused from a thread of its own:
// never SPIF_SENDCHANGE, whose broadcast waits on each window, this program's own among them). Simulated: the broadcast is counted and delivered
// to the program's session window as its thread answers sent messages, which records the code
// sent (desktop_sim.h).
Result<void, OsError> set_params(const Params& p, bool store, bool broadcast);

}  // namespace zt::mouse
