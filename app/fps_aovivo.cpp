#include "app/fps_aovivo.h"

#include "agent/common/data_dir.h"
#include "app/states.h"
#include "host/app.h"
#include "platform/fs.h"

namespace zt::app {

void fps_aovivo_thread(host::App& /*app*/, const StopSignal& stop) {
    while (!stop.sleep_for(std::chrono::hours(1))) {
    }
}

void fps_aovivo_parar(host::App& app) {
    if (auto st = app.try_state<AppState>()) {
        if (st->engine) (void)opt::optimizer_request(*st->engine, opt::EngineCommand::shutdown());
        if (st->obs) {
            st->obs->stop = true;
            obs::obs_wake(*st->obs);
        }
    }
    (void)fs::remove_tree(data_subdir("aovivo"));
}

}  // namespace zt::app
