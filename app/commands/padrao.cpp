// Restore-defaults commands.
// Their bodies come with their own Parts; until then each answers that it is not available.
#include "app/commands/commands.h"

namespace zt::app::cmd {

CommandResult padrao_estado(host::App& /*app*/) { return not_available("padrao_estado"); }
void padrao_aplicar(AsyncCall call, std::vector<std::string> /*ids*/) { call.answer(not_available("padrao_aplicar")); }
void padrao_desfazer(AsyncCall call) { call.answer(not_available("padrao_desfazer")); }
void alteracoes_listar(AsyncCall call) { call.answer(not_available("alteracoes_listar")); }

}  // namespace zt::app::cmd
