// For the implementations of save_file: the threads inside the save dialog
// (dialogs::in_save_dialog), each marked while a SaveDialogWait lives on it.
#pragma once
#include <chrono>

#include "platform/cancel.h"

namespace zt::dialogs::detail {

// A dialog told to close (its `stop` set) is given this long to end before its thread counts as
// held again: the answer of a dialog that closes goes out, one that does not close holds no one.
inline constexpr std::chrono::milliseconds kCloseGrace{300};

class SaveDialogWait {
public:
    explicit SaveDialogWait(const cancel::Token& stop);
    ~SaveDialogWait();
    SaveDialogWait(const SaveDialogWait&) = delete;
    SaveDialogWait& operator=(const SaveDialogWait&) = delete;
};

}  // namespace zt::dialogs::detail
