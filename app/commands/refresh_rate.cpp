// The refresh-rate fix: raising and putting back on the blocking pool (each holds the display
// state's lock through every mode change); the pending question answered at once.
#include "agent/quick_tools/refresh_rate.h"
#include "app/commands/commands.h"
#include "common/json.h"

namespace zt::app::cmd {

namespace {

CommandResult linhas(Result<std::vector<std::string>> r) {
    if (!r) return err(std::move(r.error()));
    return Reply::value(json::Json(*r));
}

}  // namespace

void monitor_hz_max(AsyncCall call) {
    call.blocking("", [] { return linhas(quick_tools::monitor_hz_max()); });
}

void monitor_hz_voltar(AsyncCall call) {
    call.blocking("", [] { return linhas(quick_tools::monitor_hz_voltar()); });
}

CommandResult monitor_hz_pendente(host::App& /*app*/) { return Reply::value(json::Json(quick_tools::monitor_hz_pendente())); }

}  // namespace zt::app::cmd
