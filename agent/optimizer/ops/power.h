// The power actions: the power plan, core parking (CPMINCORES back to the plan's default) and
// power latency (USB selective suspend and PCI Express link power management off on mains);
// what they share: the scheme's friendly name and rank, the time stamp of the program's own
// scheme switches and the watcher that tells those from another program's.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "agent/optimizer/core/action.h"
#include "agent/optimizer/ops/user_action.h"
#include "platform/power.h"

namespace zt::opt {

// ---- Own switches and the watcher ----

// Milliseconds since 1970-01-01 UTC of the program's last request to switch the active scheme;
// 0 before the first. One process-wide value, read and written whole.
uint64_t own_power_change_ms();
// Stores the current time in it; every action calls this immediately before PowerSetActiveScheme.
void stamp_own_power_change();
// Tests: sets the stored time.
void set_own_power_change_ms(uint64_t ms);

// A scheme change at most this long after the program's own switch is the program's own.
inline constexpr uint64_t kOwnSwitchWindowMs = 5000;

// Now in milliseconds since 1970-01-01 UTC on the injectable clock; 0 before 1970.
uint64_t unix_ms_now();

// Registers for the notification of a change of the active scheme, once per process (later calls
// do nothing); each notification replaces the engine's last_power_change record. A failed
// registration leaves that record empty for good.
void power_scheme_watcher();
// Whether the registration succeeded; none before the first call.
std::optional<bool> power_scheme_watcher_registered();
// The watcher's handler: acts only on a power-setting change whose record holds 16 bytes (the new
// scheme's GUID); own when it comes at most 5000 ms after own_power_change_ms (earlier: 0 ms).
void on_power_notification(uint32_t type, const power::SettingRecord* record);

// ---- Scheme facts ----

// The scheme's friendly name without surrounding blanks or terminator; none when Windows gives none.
std::optional<std::string> power_friendly_name(const power::Guid& scheme);
// 3 Ultimate Performance (by its GUID); by personality: 2 high performance, 1 balanced, 0 power
// saver; none for any other or an unreadable personality.
std::optional<uint8_t> power_scheme_rank(const power::Guid& scheme);

// ---- Actions ----

// "A-PWR-PLAN": makes the profile's scheme active, never moving down from a scheme of equal or
// higher rank. State {"guid", "name"} (+ "kept": true in a desired state that keeps the current
// scheme); params {"guid"}.
class PowerPlanAction : public SettingAction {
public:
    PowerPlanAction();
    OptStatus validate(const Target& target, const Json& params) const override;
    OptResult<Json> capture(const Target& target) const override;
    OptResult<Json> desired(const Target& target, const Json& params, const Json& current) const override;
    bool matches(const Json& current, const Json& desired) const override;
    OptStatus apply(const Target& target, const Json& desired) const override;
    OptStatus revert(const Target& target, const Json& state) const override;
    // False once the scheme that was active before has been deleted: nothing is left to put back.
    bool record_target_alive(const Target& target, const Json& state) const override;
    // "o plano “Equilibrado”", by the name captured with it.
    std::string state_words(const Json& state) const override;
};

// "A-PWR-PARK-RESTORE": CPMINCORES (AC) of the active scheme back to the scheme's default.
// State {"cpMinCores", "guid"}; params {"hybrid", "confirmHybrid"}.
class CoreParkingAction : public ActionBase {
public:
    CoreParkingAction();
    OptStatus validate(const Target& target, const Json& params) const override;
    OptResult<Json> capture(const Target& target) const override;
    OptResult<Json> desired(const Target& target, const Json& params, const Json& current) const override;
    bool matches(const Json& current, const Json& desired) const override;
    OptStatus apply(const Target& target, const Json& desired) const override;
    OptStatus verify(const Target& target, const Json& desired) const override;
    OptStatus revert(const Target& target, const Json& state) const override;
    // One record per scheme: the state's "guid".
    std::string subject(const Json& state) const override;
    // False once the state's scheme is no longer among the machine's schemes.
    bool record_target_alive(const Target& target, const Json& state) const override;
    // "o mínimo de núcleos ativos em 50% no plano “Alto desempenho”".
    std::string state_words(const Json& state) const override;
};

// "A-PWR-LATENCY": USB selective suspend and PCI Express ASPM (AC) of the active scheme to 0.
// State {"aspm", "guid", "usb"}, an unreadable setting as null.
class PowerLatencyAction : public SettingAction {
public:
    PowerLatencyAction();
    OptStatus validate(const Target& target, const Json& params) const override;
    OptResult<Json> capture(const Target& target) const override;
    OptResult<Json> desired(const Target& target, const Json& params, const Json& current) const override;
    bool matches(const Json& current, const Json& desired) const override;
    OptStatus apply(const Target& target, const Json& desired) const override;
    OptStatus revert(const Target& target, const Json& state) const override;
    // As core parking: one record per scheme, gone with its scheme.
    std::string subject(const Json& state) const override;
    bool record_target_alive(const Target& target, const Json& state) const override;
};

}  // namespace zt::opt
