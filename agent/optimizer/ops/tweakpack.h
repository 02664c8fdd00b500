// "A-SEC-TWEAKPACK-REVERT": puts the five Memory Management values that tweak packs change back
// to the Windows default (re-enabling the CPU mitigations an override pair switched off); the undo
// writes the five saved values back. Runs only in the elevated worker.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "agent/optimizer/plan/tweakpack.h"
#include "agent/optimizer/ops/user_action.h"
#include "agent/optimizer/state/optimizer_view.h"

namespace zt::opt {

// "HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Memory Management", the action's target.
inline constexpr std::string_view kMmTargetPath =
    "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";

// The five values as the registry holds them (64-bit view). Errors: "acesso negado à chave Memory
// Management", "RegOpenKeyEx: erro <code>", "<name>: valor maior que 64 bytes",
// "RegQueryValueEx(<name>): erro <code>".
Result<opt::MmSnapshot> read_memory_management();

// The Windows default for the current values: an override pair both holding the number 3 goes;
// LargeSystemCache (workstations only), DisablePagingExecutive and ClearPageFileAtShutdown that
// are neither absent nor a numeric zero become REG_DWORD 0.
opt::MmSnapshot mm_default(const opt::MmSnapshot& current, bool workstation);
// The override pair byte for byte; the other three agree with a desired numeric zero when absent
// or any numeric zero, and otherwise byte for byte.
bool memory_management_equal(const opt::MmSnapshot& current, const opt::MmSnapshot& desired);

// A stored state as the view's values (none when it does not read).
std::optional<MmValues> mm_values_of_state(const Json& state);

class TweakpackRevertAction : public SettingAction {
public:
    TweakpackRevertAction();

    // The registry target of the key (path compared ignoring ASCII case).
    OptStatus validate(const Target& target, const Json& params) const override;
    OptResult<Json> capture(const Target& target) const override;
    OptResult<Json> desired(const Target& target, const Json& params, const Json& current) const override;
    bool matches(const Json& current, const Json& desired) const override;
    // Writes the values that differ; values written before a failure stay written.
    OptStatus apply(const Target& target, const Json& desired) const override;
    // Writes all five saved values, deleting the absent ones.
    OptStatus revert(const Target& target, const Json& state) const override;
};

}  // namespace zt::opt
