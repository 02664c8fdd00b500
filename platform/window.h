// The program's window: the page opened in a browser window of its own (app mode).
// Windows: Microsoft Edge with its own profile folder, or the default browser when Edge is
// missing. Workbench: Chromium when present, else nothing (the address is printed).
// ZANTOR_BROWSER names the browser program to use instead; "none" opens nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace zt::window {

struct PageWindow {
    std::string url;
    // Windows path of the browser's own profile folder (under the web view's data folder).
    std::string profile_dir;
    int width = 1200;
    int height = 800;
};

enum class Opened { AppWindow, DefaultBrowser, Nothing };

struct OpenResult {
    Opened how = Opened::Nothing;
    std::string program;  // the browser that shows the page, when known
};

// Opens the page; does not wait for the window. When the page got an app window of its own,
// on_closed is called (on a thread of its own) once that browser has ended, unless it ended
// within a few seconds of its start (it then handed the page to a browser already running, whose
// end cannot be watched).
OsResult<OpenResult> open_page(const PageWindow& w, std::function<void()> on_closed = {});

// The arguments that open a Chromium-family browser (Edge, Chromium) in app mode.
std::vector<std::string> app_mode_args(const PageWindow& w, std::string_view profile_dir_native);

// The page's browser window on Windows: visible, not cloaked (another virtual desktop), of the
// page browser's image, its title the page's (page_title_matches).

// Brings the program's window (the browser window titled `title`) to the front: restored when
// minimised, shown and given the focus. False when no such window is open. The simulated machine
// counts the requests in machine.json ("desktop"."window"."frontRequests") and answers true.
OsResult<bool> bring_to_front(std::string_view title);

// Whether the window in the foreground is the program's: one of this process's own windows, or
// the page's browser window titled `title`. Simulated: machine.json "desktop"."window"."inFront"
// (false when absent); call name window.in_front.
OsResult<bool> program_in_front(std::string_view title);

// What decides the owner of a prompt or dialog the program opens: the foreground window, the
// process it belongs to, the top of its chain of owners, and the page's browser window (0: none).
struct FrontFacts {
    std::uintptr_t front = 0;
    uint32_t front_pid = 0;
    std::uintptr_t front_root = 0;
    std::uintptr_t page = 0;
};

// The owner that makes Windows show a prompt or dialog in front instead of flashing on the
// taskbar: the window in front, as Microsoft asks of ShellExecuteEx's callers, when it is the
// program's. The page's window when it (or a window it owns) is in front; one of this process's
// own windows in front (the tray's menu window) is itself the owner; otherwise none (0).
std::uintptr_t choose_dialog_owner(const FrontFacts& facts, uint32_t own_pid);

// The page window's title, by which the program finds its browser window; until it is set,
// only this process's own windows can own a dialog.
void set_page_title(std::string_view title);
std::string page_title();
// Whether a window's title is the page's: the app window's title itself, or a browser window
// showing it in a tab ("Zantor - Google Chrome", "Zantor — Mozilla Firefox").
bool page_title_matches(std::string_view window_title, std::string_view page_title);
// The browser program that shows the page (open_page sets it: Edge, the chosen browser, or the
// default browser's program); the page's window belongs to a process of this image. Empty: none
// known yet, and no window counts as the page's.
void set_page_browser(std::string_view program);
std::string page_browser();
// Whether a process of executable `image` is the page's browser `program`: the same file, or,
// for a browser started through a launcher in its own folder (Opera's launcher.exe starts
// "<version>\opera.exe" beside it), a program in that folder or one folder below it. A program
// directly in a top folder ("C:\Program Files\x.exe") claims no folder.
bool page_browser_image(std::string_view image, std::string_view program);

// The owner for the foreground as it is now (a window handle on Windows; the elevation prompt and
// the save dialog use it). Simulated: the page's window (1) when machine.json
// "desktop"."window"."inFront" is true, else none.
std::uintptr_t dialog_owner();

// Asks for the user's attention on the program's window (titled `title`): its taskbar button
// flashes until the window comes to the front. False when no such window is open. The simulated
// machine counts the requests in "desktop"."window"."attentionRequests" and answers true; call
// name window.attention.
OsResult<bool> request_attention(std::string_view title);

// Tells a developer or a script where the page is: on the workbench, "Zantor: <address>" as a
// line of standard output; on Windows nothing (the window is the way in).
void announce_address(std::string_view url);

}  // namespace zt::window
