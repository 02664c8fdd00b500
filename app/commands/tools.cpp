// Quick diagnostics and fixes commands.
// Their bodies come with their own Parts; until then each answers that it is not available.
#include "app/commands/commands.h"

namespace zt::app::cmd {

void sentinela_varrer(AsyncCall call) { call.answer(not_available("sentinela_varrer")); }
void sentinela_encerrar(AsyncCall call, uint32_t /*pid*/, std::string /*nome*/) { call.answer(not_available("sentinela_encerrar")); }
void sentinela_defender(AsyncCall call, std::string /*caminho*/) { call.answer(not_available("sentinela_defender")); }

}  // namespace zt::app::cmd
