// Shell commands: the live view, the automatic mode, start with Windows, saving a picture.
// Their bodies come with their own Parts; until then each answers that it is not available.
#include "app/commands/commands.h"

namespace zt::app::cmd {

CommandResult auto_get(host::App& /*app*/, Auto& /*a*/) { return not_available("auto_get"); }
CommandResult auto_set(host::App& /*app*/, Auto& /*a*/, bool /*enabled*/) { return not_available("auto_set"); }
CommandResult auto_modo(host::App& /*app*/, Auto& /*a*/, std::string /*mode*/) { return not_available("auto_modo"); }
CommandResult inicio_windows(host::App& /*app*/) { return not_available("inicio_windows"); }
CommandResult inicio_windows_definir(host::App& /*app*/, bool /*ligar*/) { return not_available("inicio_windows_definir"); }
CommandResult set_live_visible(host::App& /*app*/, AppState& /*state*/, bool /*visible*/) { return not_available("set_live_visible"); }
CommandResult set_poll_interval(host::App& /*app*/, AppState& /*state*/, uint32_t /*ms*/) { return not_available("set_poll_interval"); }
CommandResult salvar_arquivo(host::App& /*app*/, std::string /*path*/, std::vector<uint8_t> /*bytes*/) { return not_available("salvar_arquivo"); }

}  // namespace zt::app::cmd
