// Frame-time proof and live FPS commands.
// Their bodies come with their own Parts; until then each answers that it is not available.
#include "app/commands/commands.h"

namespace zt::app::cmd {

void prova_run(AsyncCall call, uint32_t /*pid*/, std::string /*name*/) { call.answer(not_available("prova_run")); }
CommandResult prova_status(host::App& /*app*/) { return not_available("prova_status"); }
CommandResult prova_info(host::App& /*app*/) { return not_available("prova_info"); }
CommandResult prova_cancel(host::App& /*app*/) { return not_available("prova_cancel"); }
CommandResult prova_clear(host::App& /*app*/) { return not_available("prova_clear"); }
void prova_candidates(AsyncCall call) { call.answer(not_available("prova_candidates")); }
CommandResult fps_aovivo_get(host::App& /*app*/, FpsAoVivo& /*f*/) { return not_available("fps_aovivo_get"); }
CommandResult fps_aovivo_definir(host::App& /*app*/, FpsAoVivo& /*f*/, bool /*ligar*/) { return not_available("fps_aovivo_definir"); }

}  // namespace zt::app::cmd
