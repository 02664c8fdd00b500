// The two one-click fixes of the view's findings and their undo commands: Memory Management
// values a tweak pack changed (through the elevated worker) and core parking of the active power
// plan changed by another program (inside the engine). Their changes belong to no profile, and
// only the undo commands revert them.
#pragma once
#include <span>
#include <string_view>

#include "agent/optimizer/state/engine_state.h"

namespace zt::opt {

inline constexpr std::string_view kTweakpackAction = "A-SEC-TWEAKPACK-REVERT";
inline constexpr std::string_view kParkingAction = "A-PWR-PARK-RESTORE";
inline constexpr std::string_view kTweakpackItem = "finding:R-SEC-TWEAKPACK";
inline constexpr std::string_view kParkingItem = "finding:R-PWR-THIRDPARTY";
inline constexpr std::string_view kMemoryManagementKey =
    "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";

inline constexpr std::string_view kTweakpackAtDefault = "Memory Management já está no padrão do Windows";
inline constexpr std::string_view kParkingAtDefault = "o estacionamento de núcleos já está no padrão do plano";
inline constexpr std::string_view kNoTweakpackFix = "nenhuma correção de Memory Management para desfazer";
inline constexpr std::string_view kNoParkingFix = "nenhuma correção de estacionamento de núcleos para desfazer";
inline constexpr std::string_view kTweakpackUndoReason = "desfazer correção de Memory Management (pedido explícito)";
inline constexpr std::string_view kParkingUndoReason =
    "desfazer correção de estacionamento de núcleos (pedido explícito)";
inline constexpr std::string_view kNoElevatedResult = "helper elevado sem resultado";
// When the engine was given no way to run the elevated worker.
inline constexpr std::string_view kNoElevatedRunner = "ajudante de administrador indisponível";

// True when the CPU sets hold at least two different efficiency classes.
bool cpu_sets_hybrid(std::span<const profiles::CpuSetRecord> sets);

// Puts the Memory Management values back to the Windows default through the elevated worker,
// after a journaled preview; one "apply" entry for every attempt that reaches the worker.
Status fix_tweakpack(EngineState& state);
// Puts CPMINCORES of the active plan back to its default ({"hybrid", "confirmHybrid"} for the
// action's hybrid precondition); one "apply" entry for every attempt.
Status fix_parking(EngineState& state, bool confirm_hybrid);
// Revert every recorded change of the fix's action, newest first; fail only when there is none.
Status undo_tweakpack(EngineState& state);
Status undo_parking(EngineState& state);

}  // namespace zt::opt
