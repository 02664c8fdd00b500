// The end of a measurement run: the capture in progress is taken out of its slot, the
// frame-capture program is waited for, the capture is checked and read, the round marks are
// closed, a copy of both is kept as "ultima.csv" and "ultima.json" in the data folder's "prova",
// and the comparison gives the result.
#pragma once
#include <string>

#include "agent/proof/result.h"
#include "app/session/proof_state.h"
#include "common/result.h"

namespace zt::app {

inline constexpr uint64_t kMaxCapturaBytes = 300ull * 1024 * 1024;

// Takes the record out of prova_restauro and analyses it ("nenhuma medição em andamento" when the
// slot is empty).
Result<proof::ResultadoProva, std::string> prova_analisar();

// The same for a record already taken.
Result<proof::ResultadoProva, std::string> analisar_registro(ProvaRestauro rec);

// The marks closed with the end of the last round: the smaller of the capture's length and the
// time elapsed since its start, appended when it comes more than 10 s after the last mark.
void fechar_marcas(std::vector<double>& marcas, double decorrido_s, double duracao_s);

}  // namespace zt::app
