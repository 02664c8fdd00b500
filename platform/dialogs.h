// Dialogs of the program: message boxes and the save dialog.
//
// Windows: MessageBoxW and the common file dialog (GetSaveFileNameW, owned by
// window::dialog_owner() so that it opens in front of the page). The simulated machine
// records every message box in machine.json ("desktop"."messageBoxes": [{caption, text, icon}])
// and answers the save dialog from a script: "desktop"."saveAnswers" is a list whose first entry
// is taken by each dialog (a path: chosen; null: cancelled; no entry: cancelled; "hang": nobody
// answers, and the dialog holds its thread, as GetSaveFileNameW does, until the entry becomes
// another, the user's late answer, read every 20 ms of real time, or the program closes it); the
// dialog's request is recorded in "desktop"."saveDialogs" (with "owner": "page" when the page's
// window owns it, "closedByProgram": true when the program closed it). While a dialog the page's
// window owns is open, that window takes no input: "desktop"."window"."enabled" is false, and
// true again when the dialog ends; a process that ends with the dialog open leaves it false, as
// Windows leaves the owner disabled when the dialog's process ends. Call names: "dialog.message",
// "dialog.save".
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/cancel.h"
#include "platform/error.h"

namespace zt::dialogs {

enum class Icon { Information, Warning, Error };

// A message box with one OK button, brought to the foreground, without an owner window; returns
// when the user closes it.
Result<void, OsError> message_box(std::string_view caption, std::string_view text, Icon icon);

struct SaveRequest {
    std::string title;           // the dialog's caption
    std::string suggested_name;  // file name proposed to the user
    std::string filter_label;    // e.g. "Imagem PNG"
    std::string extension;       // without the dot, e.g. "png"; added when the user types none
};

// The path the user chose (absolute), or none when the dialog was cancelled: by the user, or by
// the program once `stop` is set (none opens then, and an open one is closed as its Cancel button
// closes it: Windows posts WM_CLOSE to the thread's dialog windows, again every 100 ms until the
// dialog has ended, and answers "Não" to a question it asks meanwhile). Blocks its thread until
// then; the owner window takes no input meanwhile.
OsResult<std::optional<std::string>> save_file(const SaveRequest& request, const cancel::Token& stop = cancel::never());

// Whether the thread is held inside save_file now: its dialog open, and not told to close by its
// `stop` (or told more than a moment ago and still open).
bool in_save_dialog(std::thread::id thread);

// For a process that ends with a save dialog still open (one that did not close when told):
// gives the owner window of every such dialog its input back, which the dialog took and which
// the end of the dialog's process would not give back (Windows: EnableWindow).
void release_dialog_owners();

}  // namespace zt::dialogs
