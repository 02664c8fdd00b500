// The owner of the elevation prompt and the save dialogs on a real desktop: the page's browser
// window (another process's, found by its class and title) when it is in front, one of ours when
// that one is.
// Needs a display: scripts/wine-desktop.sh runs it under Xvfb; without one it is skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/processes.h"
#include "platform/shell.h"
#include "platform/window.h"
#include "platform/windows/win_util.h"
#include "tests/support/child_mode.h"

namespace zt {
namespace {

using namespace std::chrono_literals;

constexpr const wchar_t* kBrowserClass = L"Chrome_WidgetWin_1";

LRESULT CALLBACK plain_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_CLOSE) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(h, m, w, l);
}

HWND make_window(const wchar_t* cls, const std::wstring& title) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &plain_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = cls;
    ::RegisterClassExW(&wc);
    HWND h = ::CreateWindowExW(0, cls, title.c_str(), WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr, nullptr,
                               wc.hInstance, nullptr);
    if (!h) return nullptr;
    ::ShowWindow(h, SW_SHOW);
    ::SetForegroundWindow(h);
    return h;
}

// A browser's window, titled as told, in a process of its own, brought to the front.
int child_browser_window(const std::vector<std::string>& args) {
    if (!make_window(kBrowserClass, win::wide(args.empty() ? "Zantor" : args[0]))) return 2;
    ::SetTimer(nullptr, 0, 60'000, nullptr);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER) break;
        ::DispatchMessageW(&msg);
    }
    return 0;
}
ZT_CHILD_MODE("janela-navegador", child_browser_window);

// Waits (real time) until a window of that title and class is in front.
HWND in_front(const wchar_t* cls, const wchar_t* title) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        HWND h = ::FindWindowW(cls, title);
        if (h && ::GetForegroundWindow() == h) return h;
        if (h) ::SetForegroundWindow(h);
        std::this_thread::sleep_for(20ms);
    }
    return nullptr;
}

TEST(WinDonoDoAviso, TheProgramsWindowInFrontOwnsThePrompt) {
    HWND own = make_window(L"Zantor.TesteDono", L"Zantor teste");
    if (!own) GTEST_SKIP() << "sem tela: roda em scripts/wine-desktop.sh";
    auto page = shell::spawn_self({"--zt-child", "janela-navegador", "Zantor"});
    ASSERT_TRUE(page) << page.error().text();
    HWND page_window = in_front(kBrowserClass, L"Zantor");
    ASSERT_NE(page_window, nullptr) << "the page's window never came to the front";

    // The page's browser is this test's own program (its children draw the "browser" windows).
    window::set_page_browser(proc::current_exe_path());
    window::set_page_title("Zantor");
    EXPECT_EQ(window::dialog_owner(), reinterpret_cast<std::uintptr_t>(page_window));
    // One of ours in front (the tray's menu window after "Sair"): it owns the prompt, never the
    // page's window behind it.
    ::SetForegroundWindow(own);
    ASSERT_EQ(in_front(L"Zantor.TesteDono", L"Zantor teste"), own);
    EXPECT_EQ(window::dialog_owner(), reinterpret_cast<std::uintptr_t>(own));
    ::SetForegroundWindow(page_window);
    ASSERT_EQ(in_front(kBrowserClass, L"Zantor"), page_window);

    // Another window of a browser in front: no owner.
    auto other = shell::spawn_self({"--zt-child", "janela-navegador", "Outra"});
    ASSERT_TRUE(other) << other.error().text();
    ASSERT_NE(in_front(kBrowserClass, L"Outra"), nullptr);
    EXPECT_EQ(window::dialog_owner(), 0u);
    (void)other->terminate(0);

    // The same window drawn by a program that is not the page's browser is not the page's.
    window::set_page_browser("C:\\Program Files\\Outro\\navegador.exe");
    ASSERT_EQ(in_front(kBrowserClass, L"Zantor"), page_window);
    EXPECT_EQ(window::dialog_owner(), 0u);
    window::set_page_browser(proc::current_exe_path());
    EXPECT_EQ(window::dialog_owner(), reinterpret_cast<std::uintptr_t>(page_window));
    (void)page->terminate(0);

    // No page window: ours in front owns it.
    window::set_page_title("");
    ::SetForegroundWindow(own);
    ASSERT_EQ(in_front(L"Zantor.TesteDono", L"Zantor teste"), own);
    EXPECT_EQ(window::dialog_owner(), reinterpret_cast<std::uintptr_t>(own));
    ::DestroyWindow(own);
}

// With no Edge the page is a tab of the default browser, its window titled "Zantor - <browser>":
// found as the page's, brought to the front by "Abrir" (no new tab), owner of the prompt; when it
// is minimised and one of ours is in front, ours owns the prompt, never the minimised one.
TEST(WinDonoDoAviso, TheBrowserTabsWindowIsThePagesAndAMinimisedOneNeverOwnsThePrompt) {
    HWND own = make_window(L"Zantor.TesteDono2", L"Zantor teste 2");
    if (!own) GTEST_SKIP() << "sem tela: roda em scripts/wine-desktop.sh";
    std::optional<shell::Child> tab;
    // Whatever the outcome, nothing of this test stays on the desktop for the next one.
    struct Cleanup {
        HWND own;
        std::optional<shell::Child>& tab;
        ~Cleanup() {
            if (tab) (void)tab->terminate(0);
            window::set_page_title("");
            window::set_page_browser("");
            ::DestroyWindow(own);
        }
    } cleanup{own, tab};
    window::set_page_browser(proc::current_exe_path());
    window::set_page_title("Zantor");
    auto started = shell::spawn_self({"--zt-child", "janela-navegador", "Zantor - Navegador"});
    ASSERT_TRUE(started) << started.error().text();
    tab.emplace(std::move(started).value());
    HWND tab_window = in_front(kBrowserClass, L"Zantor - Navegador");
    ASSERT_NE(tab_window, nullptr) << "the browser's window never came to the front";
    EXPECT_EQ(window::dialog_owner(), reinterpret_cast<std::uintptr_t>(tab_window));
    auto front = window::program_in_front("Zantor");
    ASSERT_TRUE(front);
    EXPECT_TRUE(*front);

    ::ShowWindow(tab_window, SW_MINIMIZE);
    for (int i = 0; i < 500 && !::IsIconic(tab_window); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(::IsIconic(tab_window));
    ::SetForegroundWindow(own);
    ASSERT_EQ(in_front(L"Zantor.TesteDono2", L"Zantor teste 2"), own);
    EXPECT_EQ(window::dialog_owner(), reinterpret_cast<std::uintptr_t>(own));

    // "Abrir" finds it and brings it back instead of opening another tab.
    auto brought = window::bring_to_front("Zantor");
    ASSERT_TRUE(brought);
    EXPECT_TRUE(*brought);
    for (int i = 0; i < 500 && ::IsIconic(tab_window); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(::IsIconic(tab_window));
}

}  // namespace
}  // namespace zt
