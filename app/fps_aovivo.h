// The live frame rate's thread and the program's end-of-run clean-up. The readout itself (its
// measurer and its loop) comes with the live frame rate.
#pragma once
#include <string_view>

#include "app/desktop_threads.h"

namespace zt::host {
class App;
}

namespace zt::app {

inline constexpr std::string_view kFpsThreadName = "zantor-fps";

// Body of "zantor-fps": runs until the program's orderly end.
void fps_aovivo_thread(host::App& app, const StopSignal& stop);

// The end of a run: the engine told to shut down (when there is one; its answer dropped), the
// OBS link told to stop, the live frame-rate measurer ended, the folder "aovivo" deleted.
void fps_aovivo_parar(host::App& app);

}  // namespace zt::app
