// What the simulated power schemes and system parameters show tests and tools.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zt::sim {

// Every switch of the active scheme, by any process on the machine, is appended to the machine's
// "power-events.log"; this delivers the switches not yet delivered to the handlers registered in
// this process, in order, and answers how many. A registration starts after the switches already
// logged on the machine chosen then; a machine chosen later is read from its first switch.
size_t deliver_power_notifications();
// Off (the default), a background thread of the process delivers each switch as it is logged, by
// this process or another, as the system's power service would; on, only
// deliver_power_notifications() does (tests).
void set_power_notifications_manual(bool manual);
// How often that thread has woken up: only for a logged switch, a new handler, a change of mode
// or its stop, never on a timer.
uint64_t power_delivery_wakeups();
// Tests: that thread is asleep with nothing to wake it (inside its wait, or about to enter it,
// with no switch, handler or mode change pending), so any wakeup from now on has a cause.
bool power_delivery_settled();

// Setting changes this process broadcast to the running programs (WM_SETTINGCHANGE).
uint64_t setting_change_broadcasts();

}  // namespace zt::sim
