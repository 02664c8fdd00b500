// What the update facility runs right before it starts an installer: the program's end-of-run
// clean-up. The desktop start-up points it at that clean-up when it registers the facility;
// until then (the core alone, tools) nothing runs.
#pragma once
#include <functional>

namespace zt::host {
class App;
}

namespace zt::app {

void definir_antes_do_instalador(std::function<void(host::App&)> hook);
void antes_do_instalador(host::App& app);

}  // namespace zt::app
