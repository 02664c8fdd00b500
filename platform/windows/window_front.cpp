// The page's browser window on the desktop: the visible, uncloaked top-level window of the page
// browser's process image whose title is the page's (its app window, or a tab of the default
// browser); bringing it to the front, and the owner of the program's prompts and dialogs.
#include "platform/window.h"

#include "platform/windows/win_util.h"

#include <dwmapi.h>

#include "platform/processes.h"

namespace zt::window {

namespace {

using DwmGetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, PVOID, DWORD);

// DwmGetWindowAttribute, loaded from the system folder on first use (none where DWM is missing).
DwmGetWindowAttributeFn dwm_attribute() {
    static const DwmGetWindowAttributeFn fn = [] {
        HMODULE dwm = ::LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!dwm) return DwmGetWindowAttributeFn{};
        return reinterpret_cast<DwmGetWindowAttributeFn>(reinterpret_cast<void*>(::GetProcAddress(dwm, "DwmGetWindowAttribute")));
    }();
    return fn;
}

// Cloaked by the shell (another virtual desktop, a suspended app): visible to the API, not on
// screen. A window whose state cannot be read counts as on screen.
bool cloaked(HWND h) {
    auto fn = dwm_attribute();
    if (!fn) return false;
    DWORD c = 0;
    return SUCCEEDED(fn(h, DWMWA_CLOAKED, &c, sizeof c)) && c != 0;
}

// Whether the process runs the page's browser (page_browser_image): its executable read through
// a handle with limited query rights (the browser runs as this user), else by the id alone.
bool image_is(DWORD pid, const std::string& browser) {
    if (auto h = proc::open(pid, proc::access::query_limited))
        if (auto image = proc::image_path(*h)) return page_browser_image(*image, browser);
    auto image = proc::image_path_of(pid);
    return image && page_browser_image(*image, browser);
}

struct Search {
    std::string title;
    std::string browser;
    HWND found = nullptr;
};

bool is_page_window(HWND h, const Search& s) {
    if (!::IsWindowVisible(h) || cloaked(h)) return false;
    wchar_t title[512];
    const int n = ::GetWindowTextW(h, title, 512);
    if (n <= 0 || !page_title_matches(win::narrow(std::wstring_view(title, static_cast<size_t>(n))), s.title))
        return false;
    // Any program may title a window so: it must be the page's browser.
    DWORD pid = 0;
    ::GetWindowThreadProcessId(h, &pid);
    if (pid == 0) return false;
    return image_is(pid, s.browser);
}

BOOL CALLBACK each(HWND h, LPARAM p) {
    auto* s = reinterpret_cast<Search*>(p);
    if (!is_page_window(h, *s)) return TRUE;
    s->found = h;
    return FALSE;
}

// The page's window, or null (no title or browser known yet, or none open).
HWND find_page(std::string_view title) {
    Search s{std::string(title), page_browser()};
    if (s.title.empty() || s.browser.empty()) return nullptr;
    ::EnumWindows(&each, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

}  // namespace

OsResult<bool> bring_to_front(std::string_view title) {
    HWND page = find_page(title);
    if (!page) return false;
    if (::IsIconic(page)) ::ShowWindow(page, SW_RESTORE);
    ::ShowWindow(page, SW_SHOW);
    ::SetForegroundWindow(page);
    return true;
}

OsResult<bool> program_in_front(std::string_view title) {
    HWND front = ::GetForegroundWindow();
    if (!front) return false;
    DWORD owner = 0;
    ::GetWindowThreadProcessId(front, &owner);
    if (owner != 0 && owner == ::GetCurrentProcessId()) return true;
    HWND page = find_page(title);
    return page != nullptr && page == front;
}

OsResult<bool> request_attention(std::string_view title) {
    HWND page = find_page(title);
    if (!page) return false;
    FLASHWINFO f{};
    f.cbSize = sizeof f;
    f.hwnd = page;
    f.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
    ::FlashWindowEx(&f);
    return true;
}

std::uintptr_t dialog_owner() {
    FrontFacts f;
    HWND front = ::GetForegroundWindow();
    if (!front) return 0;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(front, &pid);
    f.front = reinterpret_cast<std::uintptr_t>(front);
    f.front_pid = pid;
    f.front_root = reinterpret_cast<std::uintptr_t>(::GetAncestor(front, GA_ROOTOWNER));
    if (HWND page = find_page(page_title())) f.page = reinterpret_cast<std::uintptr_t>(page);
    return choose_dialog_owner(f, ::GetCurrentProcessId());
}

}  // namespace zt::window
