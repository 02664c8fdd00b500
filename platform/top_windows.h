// The desktop's top-level windows (which process owns each, whether it is visible and has an
// owner window) and the polite close of one (WM_CLOSE, not waited for).
//
// The simulated machine lists them in machine.json "topWindows" in enumeration order:
//   [{"handle": N, "pid": P, "visible": true, "owner": 0}]
// A window whose process has left the table is not listed. A posted close does what the
// window record's "onClose" says: "exit" (its process ends), "freePart" (the process's
// "privateBytes" drop by "onCloseFreesBytes"); anything else, or nothing, is an application
// that asks to save and keeps running. Each post is appended to machine.json "closePosts".
// Failure injection: "win.post_close" (matched against the handle in decimal).
#pragma once
#include <cstdint>
#include <vector>

#include "platform/error.h"

namespace zt::topwin {

struct TopWindow {
    uint64_t handle = 0;
    uint32_t pid = 0;
    bool visible = false;
    bool owned = false;  // has an owner window
};

// EnumWindows with IsWindowVisible, GetWindow(GW_OWNER) and GetWindowThreadProcessId.
std::vector<TopWindow> list();
// PostMessageW(handle, WM_CLOSE, 0, 0).
Result<void, OsError> post_close(uint64_t handle);

}  // namespace zt::topwin
