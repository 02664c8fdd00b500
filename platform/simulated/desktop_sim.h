// What the simulated machine shows of the running desktop program, for the developer tool and
// the tests: the "desktop" record of machine.json and a request to the running program.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_fwd.h"
#include "common/result.h"

namespace zt::sim {

// machine.json's "desktop" object (tray, message boxes, notifications, dialogs); empty when none.
json::Json desktop_record();

// Sends one request line to the running program ("ativar", "bandeja <item>", "sessao fim") and
// answers its reply line ("ok" when done), waiting at most `limit` for it; the error text when no
// program runs on this machine.
Result<std::string> desktop_request(std::string_view line, std::chrono::seconds limit = std::chrono::seconds(2));

// A setting's broadcast (WM_SETTINGCHANGE through SendNotifyMessage, wParam `setting`: the
// SystemParametersInfo code of the setting changed): not waited for; it reaches this process's
// session window once the window's thread answers sent messages (in its loop's wait, or while the
// session's end runs its handler), which records it in "desktop"."settingChanges":
// [{"setting": the code, "sessionHeld": whether the session's end held the session then}].
void broadcast_setting_change(uint32_t setting);
// SPI_SETMOUSE, the mouse's thresholds and acceleration.
inline constexpr uint32_t kSpiSetMouse = 0x0004;
// A modal loop on this thread (a dialog the program holds open) answers what was sent to the
// session window whose loop this thread runs, as the dialog manager's loop does on Windows.
void answer_sent_messages_here();

// Whether a process record stands for a live process: records of the running program carry the
// host's process id ("hostPid") and vanish from the table when that process has ended.
bool process_record_alive(const json::Json& record);

}  // namespace zt::sim
