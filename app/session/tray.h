// The tray's state: registered by the desktop start-up over its session, reached by the
// program's parts.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "platform/error.h"

namespace zt::app {

// The tray as the rest of the program reaches it (the live monitor's tooltip, notifications).
// Its lock is never held across a call to the shell, which waits for the taskbar (seconds at a
// busy sign-out): the end of the program detaches it at once whatever is in flight.
class TrayState {
public:
    explicit TrayState(desktop::Session* session) : session_(session) {}
    OsResult<void> set_tooltip(std::string_view text);
    OsResult<void> notify(std::string_view title, std::string_view text);
    // The tooltip and then, when given, the icon (RGBA, rows from the top).
    OsResult<void> set_state(std::string_view tooltip, const std::vector<uint8_t>* rgba, uint32_t w, uint32_t h);
    // The end of the run: later calls fail; calls under way go on. Returns at once.
    void detach();
    // Whether the calls under way have all returned by the deadline (none: no limit); the session
    // may be destroyed only then.
    bool idle_by(std::optional<std::chrono::steady_clock::time_point> deadline);

private:
    // The session for one call, counted while it is in use; none once detached.
    class Call;
    std::mutex m_;
    std::condition_variable cv_;
    desktop::Session* session_;
    int in_use_ = 0;
};

}  // namespace zt::app
