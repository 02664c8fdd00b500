// The program's presence on the desktop: the single-instance guard, the tray icon with its menu
// and balloon notifications, and the loop that the main thread runs.
//
// Windows: a named mutex in the user's session guards the instance; a hidden window of the
// program's own class (pumped by the main thread) owns the notification-area icon
// (Shell_NotifyIconW), shows its menu and receives the request of a second copy.
//
// The same window takes the end of the user's session (WM_QUERYENDSESSION, WM_ENDSESSION).
//
// Simulated machine: the guard is a lock file in the machine folder ("desktop/instancia.lock");
// the tray is a record in machine.json ("desktop"."tray": {id, tooltip, icon, pid, menu:[{id,
// label, enabled}]}), notifications are recorded in "desktop"."notifications"; a second copy and
// the developer tool reach the running program through a socket in the machine folder
// ("desktop/controle", this user only): "ativar" (answered "ok", or "encerrando" once the program
// ends, "encerrando espera" once its end waits on its user), "bandeja <item>", "estado" (answered "<pid> ok" or "<pid> encerrando"), or "sessao fim"
// and "sessao fim <pid>" (the session ends: sent to the session's window, whose thread, the one in
// run(), takes it as WM_ENDSESSION is taken and answers once the program's handler returned;
// "desktop"."shutdownBlock" holds the reason meanwhile, "desktop"."sessionEnds" counts them; a
// request naming another pid is answered "outro"), and "sessao pedido <pid>" (the end request,
// request_copy_end). Call names: "desktop.tray" (each attempt to add the icon; a refusal "times": 1 is a
// busy sign-in), "desktop.instance", "desktop.copy" (copy_session, end_copy_session),
// "desktop.endRequest". A taskbar that does not answer: while "desktop"."trayCallsHang" is true,
// set_tooltip, set_icon and notify wait (holding no lock), counted in "desktop"."trayCallsHeld".
// A slow start or end: while "desktop"."windowHeld" is true, open_session waits before its
// session shows (the program holds its guard, no session window yet); while "desktop"."endHeld" is
// true, a session being destroyed waits, still answering that it ends.
//
// On both machines the session's state is never locked across a call to the shell, so a call in
// flight holds no other caller (the program's end above all).
#pragma once
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace zt::desktop {

// Held for the life of the process once taken.
class InstanceGuard {
public:
    struct Impl;
    explicit InstanceGuard(std::unique_ptr<Impl> impl);
    InstanceGuard(InstanceGuard&&) noexcept;
    InstanceGuard& operator=(InstanceGuard&&) noexcept;
    ~InstanceGuard();

private:
    std::unique_ptr<Impl> impl_;
};

enum class Instance { Taken, HeldElsewhere };

struct InstanceResult {
    Instance state = Instance::Taken;
    std::unique_ptr<InstanceGuard> guard;  // when taken
};

// Takes the guard of the program's instance (name: the application identifier).
OsResult<InstanceResult> acquire_instance(std::string_view name);

enum class Activation {
    Shown,   // the running copy took the request
    Ending,  // the running copy is ending: its guard goes with it
    // The running copy is ending and waits on its user meanwhile (its own undo's elevation prompt,
    // or the elevated copy that prompt started): it may take minutes.
    EndingAwaitsUser,
};

// Asks the copy that holds the guard to bring its window to the front (and lets it take the
// foreground), once. Fails (not found) when that copy cannot be reached now: it is still
// starting, or already gone.
OsResult<Activation> activate_running_copy(std::string_view name);

struct MenuItem {
    std::string id;
    std::string label;
    bool enabled = true;
};

struct TrayIcon {
    std::string id;
    std::string tooltip;
    bool with_icon = true;  // the program's own icon; false: an icon without image
    std::vector<MenuItem> menu;
};

// What the session hands to the program. Called on the main thread on Windows and on the
// session's own thread on the simulated machine: the program queues the work on its main thread.
struct SessionHandlers {
    std::function<void(const std::string& item_id)> menu;  // a tray menu item chosen
    std::function<void()> activate;                         // another copy asked for the window
    // The user's session ends (sign-out, shut-down, restart): the session may end once this
    // returns, so it does at once what must not be lost. The session is held meanwhile (Windows:
    // ShutdownBlockReasonCreate with `end_reason`). It runs on a thread of its own while the
    // window's thread (the main thread, in run()) goes on answering the messages sent to the
    // window, so it may wait on threads that send to it. `arrived`: when the message came, read
    // before anything else was done with it (Windows' time for the end runs from then).
    std::function<void(std::chrono::steady_clock::time_point arrived)> end_session;
    std::string end_reason;
};

// A tray icon the notification area refused is added again this often, this many times (a
// minute), and whenever the taskbar is created.
inline constexpr std::chrono::seconds kTrayRetryEvery{2};
inline constexpr int kTrayRetries = 30;

// The error of a refused tray icon: the system's code, or (code 0: Windows gave none, its
// notification area did not answer in time) a sentence of our own.
OsError tray_refusal(uint32_t code);

class Session {
public:
    virtual ~Session() = default;
    // Shows the tray icon (one per session). At a busy sign-in the notification area may not be
    // there yet or may not answer in time: the refusal is answered, and the session keeps the
    // icon and adds it again (kTrayRetryEvery, kTrayRetries; and when the taskbar is created).
    virtual OsResult<void> add_tray(const TrayIcon& icon) = 0;
    // Whether the icon is in the notification area now.
    virtual bool tray_shown() = 0;
    virtual OsResult<void> set_tooltip(std::string_view text) = 0;
    // The tray icon's image: RGBA, 4 bytes a pixel, rows from the top.
    virtual OsResult<void> set_icon(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) = 0;
    virtual void remove_tray() = 0;
    // Replaces the icon's menu (also of an icon still to be added); on Windows on the main thread,
    // which shows the menu. Simulated: the tray record's "menu"; only its enabled items take
    // "bandeja <item>".
    virtual void set_menu(std::vector<MenuItem> menu) = 0;
    // The program is ending: another copy's request is answered Activation::Ending from now on;
    // the icon stays until remove_tray.
    virtual void mark_ending() = 0;
    // The program's end waits on its user: answered Activation::EndingAwaitsUser from now on.
    virtual void mark_ending_awaits_user() = 0;
    // The program is ending: mark_ending, and the tray icon goes.
    virtual void withdraw() = 0;
    // A balloon notification beside the tray icon.
    virtual OsResult<void> notify(std::string_view title, std::string_view text) = 0;
    // Wakes run() from any thread.
    virtual void wake() = 0;
    // The main thread's loop: calls pump() at the start and after every wake (and, on Windows,
    // between the window messages); returns when pump() answers false.
    virtual void run(const std::function<bool()>& pump) = 0;
};

// The program's own icon as RGBA pixels (4 bytes a pixel, rows from the top).
struct IconPixels {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};
std::optional<IconPixels> program_icon_pixels();
// The program's icon drawn at size x size (a dark rounded square with the green Z).
IconPixels draw_program_icon(uint32_t size);

// The process of the foreground window; none without one. Simulated: "desktop"."foreground".
std::optional<uint32_t> foreground_process();
// The user's notification state (5: Windows accepts notifications); none when the query fails.
// Simulated: "desktop"."notificationState" (5 when absent). Call name "desktop.notificationState".
std::optional<uint32_t> user_notification_state();
// The number of loaded drivers; none when the listing fails. Simulated: the length of
// "drivers"."loaded" (a load or unload changes it). Call name "desktop.drivers".
std::optional<uint32_t> loaded_driver_count();

// Opens the session of the instance that holds the guard, on the main thread.
OsResult<std::unique_ptr<Session>> open_session(std::string_view name, SessionHandlers handlers);

// A running copy of the program as another process of the same Windows session sees it, through
// the session window its process owns.
enum class CopySession {
    None,     // the process shows no session window here (a worker mode, a copy still starting,
              // a copy in another Windows session, or no copy at all)
    Running,  // a desktop copy
    Ending,   // a desktop copy that is ending (Session::withdraw): it ends by itself
};
// Windows: the top-level window of class "Zantor.Sessao" whose process is `pid`, and whether it
// carries the property "Zantor.Encerrando". Simulated: the control socket's "estado", answered
// "<pid> ok" or "<pid> encerrando" by the copy that holds the guard; no socket or another pid:
// None.
OsResult<CopySession> copy_session(uint32_t pid);

// The processes that own a session window of the program here: the desktop copies of this Windows
// session, whatever file they run from (a copy in Downloads may be "Zantor (1).exe"). Windows:
// every top-level window of class "Zantor.Sessao" (FindWindowExW), its process once. Simulated:
// the copy that holds the session, as "estado" answers it; none without one.
OsResult<std::vector<uint32_t>> session_copies();

// Asks the desktop copy `pid` to end as the end of a Windows session does when a file it uses
// must be replaced (what the Restart Manager sends): WM_QUERYENDSESSION, then WM_ENDSESSION with
// wParam TRUE (FALSE when the copy refused to end), both with lParam ENDSESSION_CLOSEAPP, sent to
// its session window (SendMessageTimeoutW, SMTO_ABORTIFHUNG), each waited for at most `limit`.
// Returns once the copy has handled the second (it closes its profile first, then ends).
// Errors: not found (1168) when the process shows no session window; 1460 (ERROR_TIMEOUT) when it
// did not answer in time or its thread seems hung; 1223 (ERROR_CANCELLED) when it refused to end;
// 5 when Windows keeps the messages from it (a copy running elevated, for a caller that is not).
// Simulated: "sessao fim <pid> medio" ("medio" when this process is not elevated) on the control
// socket (answered "ok" once the handler returned, "outro" by a copy with another pid, "negado"
// by an elevated copy to a request that is not: error 5).
OsResult<void> end_copy_session(uint32_t pid, std::chrono::milliseconds limit);

// Asks the desktop copy `pid` to end through its end request, for a copy the messages above cannot
// reach (one running elevated: Windows' message filter lets no lower process's message through
// to it, and a window's filter cannot tell one program from another). Each session window's
// process makes the event "Local\Zantor.Fim.<pid>" that only its own account may set (its access
// list names the account's SID alone; without an integrity label it counts as medium, so a
// low-integrity program of the account cannot set it either); setting it makes the copy end as
// at WM_ENDSESSION with ENDSESSION_CLOSEAPP. Returns once asked, not once the copy has ended.
// Errors: 2 when the copy has no such event (it shows no session window, or it is a release
// without one); 5 when this account may not set it (another account's copy).
// Simulated: "sessao pedido <pid>" on the control socket (the end posted to the session's window,
// answered "ok" at once). Call name: desktop.endRequest.
OsResult<void> request_copy_end(uint32_t pid);

}  // namespace zt::desktop
