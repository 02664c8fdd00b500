// The per-game graphics preference: the choice written at once, the status (registry and the
// adapters' enumeration) on the blocking pool.
#include "agent/scan/gpu.h"
#include "agent/quick_tools/game_gpu.h"
#include "app/commands/commands.h"

namespace zt::app::cmd {

CommandResult gpu_jogo_definir(host::App& /*app*/, std::string exe, uint32_t gpu) {
    if (auto r = quick_tools::gpu_jogo_definir(exe, gpu); !r) return err(std::move(r.error()));
    return Reply::null();
}

void gpu_jogo_status(AsyncCall call) {
    call.blocking("", []() -> CommandResult {
        constexpr uint32_t kMicrosoft = 0x1414;
        std::vector<std::string> placas;
        for (const auto& a : scan::gpu_adapters_list().adapters)
            if (a.vendor_id != kMicrosoft) placas.push_back(a.description);
        return Reply::raw(quick_tools::gpu_jogo_status_json(quick_tools::gpu_jogo_escolhas(), placas));
    });
}

}  // namespace zt::app::cmd
