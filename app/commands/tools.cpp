// Quick diagnostics and fixes commands.
// Their bodies come with their own Parts; until then each answers that it is not available.
#include "app/commands/commands.h"

namespace zt::app::cmd {

CommandResult rede_status(host::App& /*app*/, Monitor& /*rede*/, std::optional<uint32_t> /*pid*/) { return not_available("rede_status"); }
void rede_carga(AsyncCall call) { call.answer(not_available("rede_carga")); }
void dns_medir(AsyncCall call) { call.answer(not_available("dns_medir")); }
void dns_aplicar(AsyncCall call, std::string /*id*/) { call.answer(not_available("dns_aplicar")); }
void dpc_medir(AsyncCall call, uint64_t /*segundos*/) { call.answer(not_available("dpc_medir")); }
void mouse_teste(AsyncCall call, uint64_t /*segundos*/) { call.answer(not_available("mouse_teste")); }
void monitor_hz_max(AsyncCall call) { call.answer(not_available("monitor_hz_max")); }
void monitor_hz_voltar(AsyncCall call) { call.answer(not_available("monitor_hz_voltar")); }
CommandResult monitor_hz_pendente(host::App& /*app*/) { return not_available("monitor_hz_pendente"); }
CommandResult gpu_jogo_definir(host::App& /*app*/, std::string /*exe*/, uint32_t /*gpu*/) { return not_available("gpu_jogo_definir"); }
void gpu_jogo_status(AsyncCall call) { call.answer(not_available("gpu_jogo_status")); }
void inicializacao_listar(AsyncCall call) { call.answer(not_available("inicializacao_listar")); }
void inicializacao_definir(AsyncCall call, std::string /*nome*/, json::Json /*origem*/, bool /*ligar*/) { call.answer(not_available("inicializacao_definir")); }

}  // namespace zt::app::cmd
