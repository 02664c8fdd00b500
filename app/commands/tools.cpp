// Quick diagnostics and fixes commands.
// Their bodies come with their own Parts; until then each answers that it is not available.
#include "app/commands/commands.h"

namespace zt::app::cmd {

CommandResult rede_status(host::App& /*app*/, Monitor& /*rede*/, std::optional<uint32_t> /*pid*/) { return not_available("rede_status"); }
void rede_carga(AsyncCall call) { call.answer(not_available("rede_carga")); }
void dns_medir(AsyncCall call) { call.answer(not_available("dns_medir")); }
void dns_aplicar(AsyncCall call, std::string /*id*/) { call.answer(not_available("dns_aplicar")); }
void sentinela_varrer(AsyncCall call) { call.answer(not_available("sentinela_varrer")); }
void sentinela_encerrar(AsyncCall call, uint32_t /*pid*/, std::string /*nome*/) { call.answer(not_available("sentinela_encerrar")); }
void sentinela_defender(AsyncCall call, std::string /*caminho*/) { call.answer(not_available("sentinela_defender")); }

}  // namespace zt::app::cmd
