// The Prova state: which phase the measurement run is in, the game, the round, whether the Turbo
// is on in it, the seconds left, and at the end the result or the error. One record per process
// under one lock; writers change fields and take a copy under the lock, then send the copy to the
// page as "zantor:prova" after letting go. It lives in memory only.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "agent/proof/result.h"

namespace zt::host {
class App;
}

namespace zt::app {

inline constexpr std::string_view kEventoProva = "zantor:prova";
inline constexpr uint32_t kRodadas = 11;
inline constexpr uint32_t kTotalS = 297;

struct ProvaEstado {
    std::string fase = "parado";  // parado, preparando, medindo, calculando, pronto, erro
    std::string jogo;
    uint32_t rodada = 0;
    uint32_t rodadas = kRodadas;
    bool turbo = false;
    uint32_t restante_s = 0;
    uint32_t total_s = kTotalS;
    std::optional<proof::ResultadoProva> resultado;
    std::optional<std::string> erro;
    bool base_padrao = false;
    bool pedindo_permissao = false;  // the elevation prompt for the measurer is open
    bool cancelada = false;          // "Cancelar" was pressed; the run has not ended yet
};

// A copy of the state (the defaults when nothing was written yet).
ProvaEstado prova_estado_ler();
// Changes the state under its lock and returns the copy taken there; nothing is sent.
ProvaEstado prova_estado_mudar(const std::function<void(ProvaEstado&)>& f);
// The state's compact JSON: "fase", "jogo", "rodada", "rodadas", "turbo", "restanteS", "totalS",
// "resultado", "erro", "basePadrao", "pedindoPermissao", "cancelada".
std::string prova_estado_json(const ProvaEstado& e);
// Sends "zantor:prova" with the copy; a failure is ignored.
void prova_evento(host::App& app, const ProvaEstado& e);
// Changes the state, then sends the copy.
void prova_estado_publicar(host::App& app, const std::function<void(ProvaEstado&)>& f);

}  // namespace zt::app
