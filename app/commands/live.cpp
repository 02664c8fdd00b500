// Live monitor, watch-only list, OBS and phone panel commands.
// Their bodies come with their own Parts; until then each answers that it is not available.
#include "app/commands/commands.h"

namespace zt::app::cmd {

CommandResult memoria_status(host::App& /*app*/) { return not_available("memoria_status"); }
void memoria_pesados(AsyncCall call) { call.answer(not_available("memoria_pesados")); }
void memoria_fechar(AsyncCall call, std::string /*nome*/) { call.answer(not_available("memoria_fechar")); }
CommandResult watch_only_get(host::App& /*app*/) { return not_available("watch_only_get"); }
CommandResult watch_only_add(host::App& /*app*/, AppState& /*state*/, std::string /*pattern*/) { return not_available("watch_only_add"); }
CommandResult watch_only_remove(host::App& /*app*/, AppState& /*state*/, std::string /*pattern*/) { return not_available("watch_only_remove"); }
void obs_status(AsyncCall call) { call.answer(not_available("obs_status")); }
void obs_save(AsyncCall call, uint32_t /*port*/, std::string /*password*/) { call.answer(not_available("obs_save")); }
void obs_forget(AsyncCall call) { call.answer(not_available("obs_forget")); }
CommandResult painel_definir(host::App& /*app*/, Painel& /*p*/, bool /*ligar*/) { return not_available("painel_definir"); }
CommandResult painel_estado(host::App& /*app*/, Painel& /*p*/) { return not_available("painel_estado"); }

}  // namespace zt::app::cmd
