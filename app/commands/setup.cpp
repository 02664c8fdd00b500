// Set-up scan and report commands.
// Their bodies come with their own Parts; until then each answers that it is not available.
#include "app/commands/commands.h"

namespace zt::app::cmd {

CommandResult get_setup(host::App& /*app*/, AppState& /*state*/) { return not_available("get_setup"); }
void rescan_setup(AsyncCall call) { call.answer(not_available("rescan_setup")); }
void silence_finding(AsyncCall call, std::string /*rule_id*/, uint32_t /*days*/) { call.answer(not_available("silence_finding")); }
CommandResult diagnostico_texto(host::App& /*app*/, AppState& /*state*/) { return not_available("diagnostico_texto"); }
void export_report(AsyncCall call, std::string /*path*/) { call.answer(not_available("export_report")); }

}  // namespace zt::app::cmd
