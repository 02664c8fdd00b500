// What the update facility runs right before it starts an installer: the program's end-of-run
// clean-up, and, when the installer then cannot start, what takes the program's work up again.
// The desktop start-up points them there when it registers the facility; until then (the core
// alone, tools) nothing runs.
#pragma once
#include <functional>

namespace zt::host {
class App;
}

namespace zt::app {

void definir_antes_do_instalador(std::function<void(host::App&)> hook);
void antes_do_instalador(host::App& app);

// What runs when the installer then could not start: the program's work taken up again (the
// engine started anew, the OBS link too). The desktop start-up points it there.
void definir_retomada(std::function<void(host::App&)> hook);
void retomar_apos_instalador(host::App& app);

}  // namespace zt::app
