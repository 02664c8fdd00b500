#include <cstdlib>

#include "app/entry.h"
#include "app/window_start.h"

namespace zt::app {

// The desktop application: for now the window and its host over the core; the tray, the
// set-up hook and the exit come with the full desktop start-up.
void run() {
    const int code = run_window();
    if (code != 0) std::exit(code);
}

}  // namespace zt::app
