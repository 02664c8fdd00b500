// Self-update commands.
// Their bodies come with their own Parts; until then each answers that it is not available.
#include "app/commands/commands.h"

namespace zt::app::cmd {

void atualizacao_verificar(AsyncCall call, std::shared_ptr<Pendente> /*estado*/) { call.answer(not_available("atualizacao_verificar")); }
void atualizacao_instalar(AsyncCall call, std::shared_ptr<Pendente> /*estado*/) { call.answer(not_available("atualizacao_instalar")); }

}  // namespace zt::app::cmd
