// The mouse polling-rate test: the capture on the blocking pool, its progress sent to the page as
// "zantor:mouse" every 100 ms.
#include "agent/quick_tools/mouse_poll.h"
#include "app/commands/commands.h"

namespace zt::app::cmd {

void mouse_teste(AsyncCall call, uint64_t segundos) {
    host::App* app = &call.app();
    call.blocking("", [app, segundos]() -> CommandResult {
        auto r = quick_tools::mouse_poll_medir(
            segundos, [app](const quick_tools::ProgressoMouse& p) { app->emit_raw("zantor:mouse", quick_tools::mouse_progresso_json(p)); },
            app->shutdown_token());
        if (!r) return err(std::move(r.error()));
        return Reply::raw(quick_tools::mouse_teste_json(*r));
    });
}

}  // namespace zt::app::cmd
