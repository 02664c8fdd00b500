// Performance Log Users on the Prova screen: whether this account is in it because the program's
// elevated measurer put it there (agent/proof/measurer.h), and taking it out again. The removal's
// progress belongs to the core: one at a time, and a screen opened while it runs sees it (its
// prompt open, or its elevated copy at work). Every change is sent as "zantor:grupo".
#pragma once
#include <string>
#include <string_view>

#include "common/result.h"

namespace zt::host {
class App;
}

namespace zt::app {

inline constexpr std::string_view kEventoGrupo = "zantor:grupo";
// A second removal while one runs.
inline constexpr std::string_view kGrupoJaSaindo =
    "o Zantor já está tirando a sua conta do grupo “Usuários de log de desempenho”: responda ao aviso do Windows";

// {"incluida", "conta", "desde", "saindo", "pedindoPermissao"}: what the record and the machine say
// now (asked of the machine: a blocking call), and whether a removal runs and waits on its prompt.
std::string grupo_estado_json();

// Takes the account out through the elevation prompt (an elevated copy in "--zt-instalacao
// sair-do-grupo <SID>"), then asks the machine again: the state afterwards, or the sentence of what
// failed. Refused with kGrupoJaSaindo while a removal runs, and with cancel::kEncerrando once the
// program ends. The thread is marked for the end's words while it waits in the prompt.
Result<std::string, std::string> grupo_sair(host::App& app);

}  // namespace zt::app
