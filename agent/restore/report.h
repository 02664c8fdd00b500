// The report of one apply or undo in its three forms: the elevated copy's result file, the
// runner's reading of it, and the answer the page receives.
#pragma once
#include <string>
#include <string_view>

#include "agent/restore/records.h"
#include "common/result.h"

namespace zt::padrao {

// The result file: {"ok": report} or {"erro": text}, compact, every object's keys in ascending
// byte order, absent values as null.
std::string resultado_ok_texto(const RelatorioPadrao& r);
std::string resultado_erro_texto(std::string_view erro);

// What the result file says: the report, or the text of a failure (the copy's own "erro", or
// the reader's description of a file that does not fit).
struct ResultadoLido {
    bool erro_da_copia = false;  // the copy reported "erro"
    std::string texto;
};
Result<RelatorioPadrao, ResultadoLido> resultado_ler(std::string_view text);

// The page's answer: {"itens": [{"id", "ok", "erro"}], "pontoRestauracao", "avisoPonto",
// "reiniciar"}, compact, in that order.
std::string relatorio_resposta(const RelatorioPadrao& r);

}  // namespace zt::padrao
