// A start-up that ends says why in a message box on Windows, where a program with a window has
// no standard error anyone reads: while the running copy's end waits on its user (its own undo's
// prompt), not while that end is merely slow, and while it does not answer. The running copy is
// played by this test: the instance's mutex held and, for an ending copy, a session window marked
// as ending (1) or as ending and waiting on its user (2). Needs a display:
// scripts/wine-desktop.sh runs it under Xvfb; without one it is skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "app/desktop/desktop.h"
#include "platform/env.h"
#include "platform/processes.h"
#include "tests/support/scratch_dir.h"
#include "platform/windows/win_util.h"

namespace zt::app {
namespace {

using namespace std::chrono_literals;

struct BoxSearch {
    HWND found = nullptr;
};

BOOL CALLBACK each_box(HWND h, LPARAM p) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(h, &pid);
    wchar_t cls[16];
    wchar_t title[64];
    if (pid == ::GetCurrentProcessId() && ::IsWindowVisible(h) && ::GetClassNameW(h, cls, 16) &&
        std::wstring_view(cls) == L"#32770" && ::GetWindowTextW(h, title, 64) > 0 && std::wstring_view(title) == L"Zantor") {
        reinterpret_cast<BoxSearch*>(p)->found = h;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK each_text(HWND h, LPARAM p) {
    wchar_t text[1024];
    const int n = ::GetWindowTextW(h, text, 1024);
    if (n > 0) *reinterpret_cast<std::string*>(p) += win::narrow(std::wstring_view(text, static_cast<size_t>(n))) + "\n";
    return TRUE;
}

// The message box this process shows, within `limit`: its text, then it is answered "OK".
std::optional<std::string> answer_box(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        BoxSearch s;
        ::EnumWindows(&each_box, reinterpret_cast<LPARAM>(&s));
        if (s.found) {
            std::string text;
            ::EnumChildWindows(s.found, &each_text, reinterpret_cast<LPARAM>(&text));
            ::PostMessageW(s.found, WM_COMMAND, IDOK, 0);
            return text;
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

LRESULT CALLBACK plain(HWND h, UINT m, WPARAM w, LPARAM l) { return ::DefWindowProcW(h, m, w, l); }

class WinInicio : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = env::get("LOCALAPPDATA");
        ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", win::wide(dir_.path()).c_str()));
        ::SetEnvironmentVariableW(L"ZANTOR_BROWSER", L"none");
        // The running copy's guard.
        mutex_ = ::CreateMutexW(nullptr, FALSE, L"Local\\com.tessmark.zantor.instancia");
        ASSERT_NE(mutex_, nullptr);
        ASSERT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "another copy runs";
    }
    void TearDown() override {
        if (session_) ::DestroyWindow(session_);
        ::UnregisterClassW(L"Zantor.Sessao", ::GetModuleHandleW(nullptr));
        if (mutex_) ::CloseHandle(mutex_);
        ::SetEnvironmentVariableW(L"LOCALAPPDATA", saved_ ? win::wide(*saved_).c_str() : nullptr);
        ::SetEnvironmentVariableW(L"ZANTOR_BROWSER", nullptr);
    }

    // The running copy's session window, marked as ending.
    bool running_copy_ends() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &plain;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"Zantor.Sessao";
        // A program started earlier in this process left the class with its own procedure.
        ::UnregisterClassW(wc.lpszClassName, wc.hInstance);
        if (!::RegisterClassExW(&wc)) return false;
        session_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, L"Zantor.Sessao", L"Zantor", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                     wc.hInstance, nullptr);
        if (!session_) return false;
        ::SetPropW(session_, L"Zantor.Encerrando", reinterpret_cast<HANDLE>(1));
        return true;
    }

    static std::future<bool> start() {
        return std::async(std::launch::async, [] {
            DesktopOptions o;
            o.argv = {proc::current_exe_path()};
            return Desktop::start(std::move(o)) != nullptr;
        });
    }

    zt::testing::ScratchDir dir_;
    std::optional<std::string> saved_;
    HANDLE mutex_ = nullptr;
    HWND session_ = nullptr;
};

TEST_F(WinInicio, AStartWhileTheRunningCopyEndsSaysSoInAMessageBoxOnceThatEndWaitsOnItsUser) {
    if (!running_copy_ends()) GTEST_SKIP() << "sem tela: roda em scripts/wine-desktop.sh";
    auto started = start();
    // An end that is only slow (a busy PC) is waited for without a word.
    EXPECT_FALSE(answer_box(kEndAwaitingUserWait + 2s)) << "a box while the running copy was only slow to end";
    ASSERT_EQ(started.wait_for(0s), std::future_status::timeout) << "the start gave up";
    ::SetPropW(session_, L"Zantor.Encerrando", reinterpret_cast<HANDLE>(2));
    const auto began = std::chrono::steady_clock::now();
    const auto text = answer_box(30s);
    ASSERT_TRUE(text) << "no message box";
    EXPECT_GE(std::chrono::steady_clock::now() - began, kEndAwaitingUserWait);
    EXPECT_NE(text->find("O Zantor está terminando de fechar"), std::string::npos) << *text;
    ASSERT_EQ(started.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(started.get());  // still held: this start ends
}

TEST_F(WinInicio, ACopyThatDoesNotAnswerIsSaidInAMessageBox) {
    // A window of the program can be made: otherwise there is no display.
    HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (!probe) GTEST_SKIP() << "sem tela: roda em scripts/wine-desktop.sh";
    ::DestroyWindow(probe);
    // The guard is held, but no session window answers (a copy still starting, or hung).
    auto started = start();
    const auto text = answer_box(kGuardWait + 30s);
    ASSERT_TRUE(text) << "no message box";
    // Our sentence stands whole; the system's text comes apart, after it.
    EXPECT_NE(text->find("O Zantor já está aberto, mas não respondeu."), std::string::npos) << *text;
    const size_t detail = text->find("Detalhe do Windows: ");
    EXPECT_NE(detail, std::string::npos) << *text;
    EXPECT_GT(detail, text->find("reinicie o computador")) << *text;
    ASSERT_EQ(started.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(started.get());
}

}  // namespace
}  // namespace zt::app
