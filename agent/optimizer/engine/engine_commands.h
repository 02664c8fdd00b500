// Carrying out engine commands against the engine state.
#pragma once
#include <string_view>

#include "agent/optimizer/engine/engine.h"

namespace zt::opt {

inline constexpr std::string_view kCloseProfileFirst = "feche o perfil ativo antes de trocar o arquivo de perfis";
inline constexpr std::string_view kActionsUnavailable = "motor de ações indisponível (ver avisos)";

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

// The plan builder over the engine's latest scan, process facts, CPU sets, the leak source's
// findings and the memory-pressure flag; an empty plan without a loaded document. Scanning and
// pruning the facts first is the caller's. The default build_plan hook.
Plan engine_build_plan(EngineState& state, const profiles::ResolvedProfile& profile);

// The reasons of the user's switch-off (Deactivate) and of the program's end (Shutdown).
inline constexpr std::string_view kReasonUser = "fechado pelo usuário";
inline constexpr std::string_view kReasonExit = "encerramento do app";

// Closes the active profile: stops the watcher (and waits for it), clears both deadlines, sets the
// label "inativo" and forgets the switched-off keys; with a profile active, also takes it out,
// tells the live monitor an empty image list, reverts that profile's revert-on-close changes
// ("perfil fechado: <reason>") and journals "profile-deactivate". The default deactivate_profile
// hook; the life cycle adds the fresh simulation of a viewed closed profile. Returns the closed id.
// While it runs, the close mark says the Turbo is being switched off; then it is gone, or, at the
// program's end, says the end was handled. The user's switch-off stops between two records once
// the program ends (engine_closing): the profile stays active for the end's close, which puts the
// rest back (the settings before the programs' records), and nothing is returned.
std::optional<std::string> close_active_profile(EngineState& state, std::string_view reason);

}  // namespace zt::opt
