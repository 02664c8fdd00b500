// Carrying out engine commands against the engine state.
#pragma once
#include <span>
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

// The reasons of the user's switch-off (Deactivate), of a switch to another profile, and of the
// program's end (Shutdown).
inline constexpr std::string_view kReasonUser = "fechado pelo usuário";
inline constexpr std::string_view kReasonSwitch = "troca de perfil";
inline constexpr std::string_view kReasonExit = "encerramento do app";

// Stops watching for the active profile's processes: the watcher is told to stop and waited for,
// the reconcile, poll and follow-up deadlines and the verified keys go, the label reads "inativo".
void stop_watching(EngineState& state);

// A command that walks records gives way to the program's end (engine_closing) between two of
// them: what it was undoing and the records it had still to undo are kept for the end's close,
// which puts them back, and the end is told that the engine is on its way to it.
void give_way_to_the_end(EngineState& state, CloseWork work, std::span<const Snapshot> left);

// Closes the active profile: stops watching (stop_watching) and forgets the switched-off keys; with
// a profile active, also takes it out, tells the live monitor an empty image list, reverts that
// profile's revert-on-close changes ("perfil fechado: <reason>") and journals "profile-deactivate".
// The default deactivate_profile hook; the life cycle adds the fresh simulation of a viewed closed
// profile. Returns the closed id. While it runs, the close mark says what is being undone; then it
// is gone, or, at the program's end, says the end was handled. The user's switch-off and a profile
// switch stop between two records once the program ends (engine_closing): the profile stays active
// for the end's close, and nothing is returned. The end's close also puts back what a command that
// gave way left (give_way_to_the_end), the settings before the programs' records, and stops between
// two records when the end cuts it (engine_close_cut): the mark then says the undo was cut short by
// the session's deadline, or that the end said what it left ("Sair sem esperar").
std::optional<std::string> close_active_profile(EngineState& state, std::string_view reason);

}  // namespace zt::opt
