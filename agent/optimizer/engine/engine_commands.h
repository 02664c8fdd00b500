// Carrying out engine commands against the engine state.
#pragma once
#include <string_view>

#include "agent/optimizer/engine/engine.h"

namespace zt::opt {

inline constexpr std::string_view kCloseProfileFirst = "feche o perfil ativo antes de trocar o arquivo de perfis";

// Portuguese name of a command, as its error sentences use it ("simular perfil", ...).
std::string_view engine_command_title(EngineCommandTag tag);

// Carries out one command: success, or one Portuguese sentence. State, PerfilAtivo and Shutdown
// succeed at once without touching the state (the engine thread handles Shutdown itself; it
// answers PerfilAtivo with the profile fields alone). Loading is refused while a profile is
// active; the other commands go to the handler table of state.hooks, where an empty handler
// answers "<command> ainda não está disponível nesta versão".
Status engine_dispatch(EngineState& state, const EngineCommand& command);

// The action context, or the error "motor de ações indisponível (ver avisos)".
Result<ActionContext*> engine_actions(EngineState& state);

}  // namespace zt::opt
