// The temporary-file clean-up command.
// Their bodies come with their own Parts; until then each answers that it is not available.
#include "app/commands/commands.h"

namespace zt::app::cmd {

void limpeza_rodar(AsyncCall call) { call.answer(not_available("limpeza_rodar")); }

}  // namespace zt::app::cmd
