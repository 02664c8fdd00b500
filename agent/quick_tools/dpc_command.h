// The program's side of the DPC measurement: an elevated copy of the program in the "--zt-dpc"
// mode, waited for, and its report read back from the exchange folder.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/quick_tools/dpc.h"
#include "common/result.h"
#include "platform/cancel.h"

namespace zt::quick_tools {

// The seconds the copy measures: the page's value clamped to 5..60.
uint32_t dpc_segundos_pedidos(uint64_t segundos);
// How long the copy is waited for: its seconds and 40 s for the prompt and the attribution.
std::chrono::milliseconds dpc_espera(uint32_t segundos);
// The copy's parameters: "--zt-dpc", the seconds and the report path in double quotes.
std::string dpc_parametros(uint32_t segundos, std::string_view relatorio);

// How long a copy asked to end early (the program is closing) is given before it is terminated.
inline constexpr std::chrono::milliseconds kDpcGraca{500};

// The whole command: the report, or one Portuguese text. `parar` set while the copy measures
// (the program ends): the copy is asked to end early, terminated when it has not ended within
// kDpcGraca, its files removed, and the answer is cancel::kEncerrando.
Result<Relatorio> dpc_medir_elevado(uint64_t segundos, const cancel::Token& parar = cancel::never());

}  // namespace zt::quick_tools
