// What the program's end says about the Turbo: what the engine's close left changed (nothing, a
// list, or not known: the engine was busy elsewhere), the page's last event, the tray's last
// words, and the words of a wait on the engine's own undo.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/optimizer/engine/leftovers.h"
#include "agent/optimizer/engine/view.h"

namespace zt::app {

struct FimDoTurbo {
    enum class Estado : uint8_t { Desligado, EmParte, Incerto };
    Estado estado = Estado::Desligado;
    std::vector<opt::TurboLeftover> restante;  // the Turbo's changes still in force
    std::vector<opt::TurboLeftover> no_aviso;  // what the prompt left open would still change
    bool aviso_aberto = false;                 // a prompt of the program's engine left open
};

// From the engine's answer to its Shutdown: what its records still hold.
FimDoTurbo fim_respondido(const opt::OptimizerView& view);
// From what the end found once it took the engine's state over (exit_revert done).
FimDoTurbo fim_assumido(std::vector<opt::TurboLeftover> restante, std::vector<opt::TurboLeftover> no_aviso,
                        bool aviso_aberto);

// One change in words: "<action>" em <target>.
std::string em_palavras(const opt::TurboLeftover& c);

// The payload of "zantor:encerrado": {"turbo": "desligado" | "em-parte" | "incerto", "restante":
// [changes in words], "aviso": sentence or null, "depois": sentence or null}.
std::string fim_evento(const FimDoTurbo& f);
// The tray's last words, when there is more to say than "the Turbo was switched off".
std::optional<std::string> fim_palavras(const FimDoTurbo& f);

// While "Sair" waits on the engine's own undo, held by its elevation prompt.
inline constexpr std::string_view kEsperaAviso = "Desfazendo os ajustes do Turbo: confirme o aviso do Windows";
inline constexpr std::string_view kTraySemEsperar = "sem-esperar";
inline constexpr std::string_view kTrayFechando = "fechando";
inline constexpr std::string_view kTrayFechandoRotulo = "Fechando o Zantor…";
// The menu item that ends without waiting, naming what stays changed (the undo in the prompt).
std::string sem_esperar_rotulo(const std::vector<opt::TurboLeftover>& pendentes);
// The notification of the wait.
std::string espera_notificacao(const std::vector<opt::TurboLeftover>& pendentes);

}  // namespace zt::app
