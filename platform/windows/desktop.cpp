// The desktop on Windows: a named mutex guards the instance; a hidden window of the program's
// own class, pumped by the main thread, owns the notification-area icon and its menu and takes
// the request of a second copy.
#include "platform/desktop.h"

#include "platform/processes.h"
#include "platform/windows/win_util.h"

#include <psapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace zt::desktop {

namespace {

constexpr const wchar_t* kClass = L"Zantor.Sessao";
constexpr UINT kWakeMsg = WM_APP + 1;
constexpr UINT kTrayMsg = WM_APP + 2;
// The end request's event was set: the copy ends as at WM_ENDSESSION.
constexpr UINT kEndRequestMsg = WM_APP + 3;
constexpr UINT kTrayUid = 1;
constexpr UINT_PTR kTrayRetryTimer = 1;

UINT activate_message() {
    static const UINT m = ::RegisterWindowMessageW(L"Zantor.Ativar");
    return m;
}

UINT taskbar_created_message() {
    static const UINT m = ::RegisterWindowMessageW(L"TaskbarCreated");
    return m;
}

// Set on the session's window once the program is ending: a second copy then waits for the guard
// instead of handing over. Its value: kEnding, or kEndingAwaitsUser once the end waits on the user.
constexpr const wchar_t* kEndingProp = L"Zantor.Encerrando";
constexpr uintptr_t kEnding = 1;
constexpr uintptr_t kEndingAwaitsUser = 2;

std::wstring mutex_name(std::string_view name) { return L"Local\\" + win::wide(name) + L".instancia"; }

// The event through which a program of this account asks the copy `pid` to end.
std::wstring end_request_name(uint32_t pid) { return L"Local\\Zantor.Fim." + std::to_wstring(pid); }

// Copies text into a fixed WCHAR field, cut to fit with its terminator.
template <size_t N>
void copy_field(WCHAR (&field)[N], std::string_view text) {
    const std::wstring w = win::wide(text);
    size_t n = std::min(w.size(), N - 1);
    // A text cut short keeps whole characters: no high surrogate without its pair.
    if (n < w.size() && n > 0 && w[n - 1] >= 0xD800 && w[n - 1] <= 0xDBFF) --n;
    std::copy_n(w.data(), n, field);
    field[n] = 0;
}

// The program's icon, drawn once: the page's icon, a dark rounded square with a "Z" in the accent colour.
// An icon from RGBA pixels (rows from the top); null when it cannot be made.
HICON icon_from_rgba(uint32_t w, uint32_t h, std::span<const uint8_t> rgba) {
    if (w == 0 || h == 0 || rgba.size() / 4 / w < h) return HICON{};
    BITMAPV5HEADER bh{};
    bh.bV5Size = sizeof bh;
    bh.bV5Width = static_cast<LONG>(w);
    bh.bV5Height = -static_cast<LONG>(h);
    bh.bV5Planes = 1;
    bh.bV5BitCount = 32;
    bh.bV5Compression = BI_BITFIELDS;
    bh.bV5RedMask = 0x00FF0000;
    bh.bV5GreenMask = 0x0000FF00;
    bh.bV5BlueMask = 0x000000FF;
    bh.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC dc = ::GetDC(nullptr);
    HBITMAP color = ::CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bh), DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, dc);
    if (!color || !bits) return HICON{};
    auto* px = static_cast<uint32_t*>(bits);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        const uint8_t* p = &rgba[i * 4];
        px[i] = (uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
    HBITMAP mask = ::CreateBitmap(static_cast<int>(w), static_cast<int>(h), 1, 1, nullptr);
    ICONINFO ii{};
    ii.fIcon = TRUE;
    ii.hbmColor = color;
    ii.hbmMask = mask;
    HICON icon = ::CreateIconIndirect(&ii);
    ::DeleteObject(color);
    ::DeleteObject(mask);
    return icon;
}

uint32_t program_icon_size() {
    const int m = ::GetSystemMetrics(SM_CXSMICON);
    return m > 0 ? static_cast<uint32_t>(m) * 2 : 32;
}

HICON program_icon() {
    static HICON icon = [] {
        const IconPixels p = draw_program_icon(program_icon_size());
        return icon_from_rgba(p.width, p.height, p.rgba);
    }();
    return icon;
}

class WinSession final : public Session {
public:
    explicit WinSession(SessionHandlers h) : handlers_(std::move(h)) {}

    ~WinSession() override {
        // No callback runs once this returns (INVALID_HANDLE_VALUE: waits for one under way).
        if (end_wait_) ::UnregisterWaitEx(end_wait_, INVALID_HANDLE_VALUE);
        remove_tray();
        for (HICON h : {shown_icon_, spare_icon_})
            if (h) ::DestroyIcon(h);
        if (hwnd_) {
            ::RemovePropW(hwnd_, kEndingProp);
            ::DestroyWindow(hwnd_);
        }
    }

    OsResult<void> create() {
        HINSTANCE inst = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &WinSession::proc;
        wc.hInstance = inst;
        wc.lpszClassName = kClass;
        if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return err(win::last_error());
        // Hidden, never shown: a top-level window (not message-only) so that the taskbar's
        // restart message and the menu's foreground rules reach it.
        hwnd_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, kClass, L"Zantor", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, inst, this);
        if (!hwnd_) {
            // Without a desktop to create windows on (Wine without a display) no code is left.
            const DWORD code = ::GetLastError();
            if (code == 0) return err(OsError{0, "não há área de trabalho onde criar a janela da bandeja"});
            return err(win::error_of(code));
        }
        // An elevated copy hears the taskbar's restart only when it lets the message through.
        ::ChangeWindowMessageFilterEx(hwnd_, taskbar_created_message(), MSGFLT_ALLOW, nullptr);
        // A second copy runs at medium integrity like this one; nothing else needs to reach us.
        ::ChangeWindowMessageFilterEx(hwnd_, activate_message(), MSGFLT_ALLOW, nullptr);
        // The session's end is not let through the filter: the filter would take it from any
        // program of the desktop. The end request is this account's alone.
        open_end_request();
        return {};
    }

    // The icon's state is read and written under m_, which is never held across a call to the
    // shell: Shell_NotifyIconW waits for the taskbar (seconds when it is busy or ending), and the
    // end of the program must not wait behind a tooltip or a notification in flight.
    OsResult<void> add_tray(const TrayIcon& icon) override {
        {
            std::lock_guard l(m_);
            icon_ = icon;
            wanted_ = true;
        }
        auto r = show_icon(false);
        if (!r) arm_retry();
        return r;
    }

    bool tray_shown() override {
        std::lock_guard l(m_);
        return has_tray_;
    }

    OsResult<void> set_tooltip(std::string_view text) override {
        NOTIFYICONDATAW d = base();
        {
            std::lock_guard l(m_);
            icon_.tooltip = std::string(text);  // also for an icon still to be added
            if (!has_tray_) return err(win::error_of(ERROR_NOT_FOUND));
            copy_field(d.szTip, icon_.tooltip);
        }
        d.uFlags = NIF_TIP | NIF_SHOWTIP;
        if (!::Shell_NotifyIconW(NIM_MODIFY, &d)) return err(win::last_error());
        return {};
    }

    OsResult<void> set_icon(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) override {
        if (!tray_shown()) return err(win::error_of(ERROR_NOT_FOUND));
        HICON h = icon_from_rgba(width, height, rgba);
        if (!h) return err(win::last_error());
        uint64_t mine = 0;
        {
            std::lock_guard l(m_);
            mine = ++icons_sent_;
        }
        NOTIFYICONDATAW d = base();
        d.uFlags = NIF_ICON;
        d.hIcon = h;
        const BOOL ok = ::Shell_NotifyIconW(NIM_MODIFY, &d);
        const DWORD code = ok ? 0 : ::GetLastError();
        // The newest icon given to the taskbar and the one before it stay alive; an older one that
        // a call still in flight gave goes as soon as that call is back.
        HICON gone = nullptr;
        {
            std::lock_guard l(m_);
            if (mine > shown_seq_) {
                gone = spare_icon_;
                spare_icon_ = shown_icon_;
                shown_icon_ = h;
                shown_seq_ = mine;
            } else {
                gone = h;
            }
        }
        if (gone) ::DestroyIcon(gone);
        if (!ok) return err(win::error_of(code));
        return {};
    }

    void remove_tray() override {
        if (hwnd_) ::KillTimer(hwnd_, kTrayRetryTimer);
        {
            std::lock_guard l(m_);
            wanted_ = false;
            if (!has_tray_) return;
            has_tray_ = false;
        }
        NOTIFYICONDATAW d = base();
        ::Shell_NotifyIconW(NIM_DELETE, &d);
    }

    void set_menu(std::vector<MenuItem> menu) override {
        std::lock_guard l(m_);
        icon_.menu = std::move(menu);
    }

    void mark_ending() override {
        if (hwnd_ && !::GetPropW(hwnd_, kEndingProp)) ::SetPropW(hwnd_, kEndingProp, reinterpret_cast<HANDLE>(kEnding));
    }

    void mark_ending_awaits_user() override {
        if (hwnd_) ::SetPropW(hwnd_, kEndingProp, reinterpret_cast<HANDLE>(kEndingAwaitsUser));
    }

    void withdraw() override {
        mark_ending();
        remove_tray();
    }

    OsResult<void> notify(std::string_view title, std::string_view text) override {
        if (!tray_shown()) return err(win::error_of(ERROR_NOT_FOUND));
        NOTIFYICONDATAW d = base();
        d.uFlags = NIF_INFO;
        copy_field(d.szInfoTitle, title);
        copy_field(d.szInfo, text);
        d.dwInfoFlags = NIIF_INFO;
        if (!::Shell_NotifyIconW(NIM_MODIFY, &d)) return err(win::last_error());
        return {};
    }

    void wake() override { ::PostMessageW(hwnd_, kWakeMsg, 0, 0); }

    void run(const std::function<bool()>& pump) override {
        pump_ = &pump;
        if (!pump_now()) {
            pump_ = nullptr;
            return;
        }
        MSG msg;
        while (!done_ && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        pump_ = nullptr;
    }

private:
    NOTIFYICONDATAW base() const {
        NOTIFYICONDATAW d{};
        d.cbSize = sizeof d;
        d.hWnd = hwnd_;
        d.uID = kTrayUid;
        return d;
    }

    // Adds the icon. Once it may be there already (an earlier add that timed out and still
    // reached the taskbar; the taskbar announcing itself again on a display change), an icon the
    // taskbar holds is taken over as it is.
    OsResult<void> show_icon(bool may_exist) {
        NOTIFYICONDATAW d = base();
        d.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP;
        d.uCallbackMessage = kTrayMsg;
        bool with_icon = false;
        {
            std::lock_guard l(m_);
            copy_field(d.szTip, icon_.tooltip);
            with_icon = icon_.with_icon;
        }
        if (with_icon) {
            if (HICON h = program_icon()) {
                d.hIcon = h;
                d.uFlags |= NIF_ICON;
            }
        }
        if (!::Shell_NotifyIconW(NIM_ADD, &d)) {
            // Read at once: Windows leaves 0 when the taskbar did not answer in time.
            const DWORD code = ::GetLastError();
            if (!may_exist || !::Shell_NotifyIconW(NIM_MODIFY, &d)) return err(tray_refusal(code));
        }
        // The version is kept per add and lost at sign-out: set after every add.
        d.uVersion = NOTIFYICON_VERSION_4;
        ::Shell_NotifyIconW(NIM_SETVERSION, &d);
        std::lock_guard l(m_);
        has_tray_ = true;
        return {};
    }

    void arm_retry() {
        retries_left_ = kTrayRetries;
        next_retry();
    }

    void next_retry() {
        ::SetTimer(hwnd_, kTrayRetryTimer, static_cast<UINT>(std::chrono::milliseconds(kTrayRetryEvery).count()), nullptr);
    }

    // One attempt; the next one is timed from its end, since a taskbar that does not answer
    // holds the attempt (and this thread) for seconds.
    void retry_tray() {
        ::KillTimer(hwnd_, kTrayRetryTimer);
        {
            std::lock_guard l(m_);
            if (!wanted_ || has_tray_) return;
        }
        if (show_icon(true)) return;
        if (--retries_left_ > 0) next_retry();
    }

    // Runs the program's queued work; a nested message loop (a modal dialog opened by that work)
    // only notes the wake, which is served when the outer run returns.
    bool pump_now() {
        if (!pump_) return true;
        if (pumping_) {
            again_ = true;
            return true;
        }
        pumping_ = true;
        bool go = true;
        do {
            again_ = false;
            go = (*pump_)();
        } while (go && again_);
        pumping_ = false;
        if (!go) {
            done_ = true;
            ::PostQuitMessage(0);
        }
        return go;
    }

    void show_menu() {
        std::vector<MenuItem> items;
        {
            std::lock_guard l(m_);
            items = icon_.menu;
        }
        if (items.empty()) return;
        HMENU menu = ::CreatePopupMenu();
        if (!menu) return;
        for (size_t i = 0; i < items.size(); ++i) {
            const auto& m = items[i];
            ::AppendMenuW(menu, MF_STRING | (m.enabled ? 0 : MF_GRAYED), i + 1, win::wide(m.label).c_str());
        }
        POINT pt{};
        ::GetCursorPos(&pt);
        ::SetForegroundWindow(hwnd_);
        const int chosen = static_cast<int>(::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                                             pt.x, pt.y, 0, hwnd_, nullptr));
        ::PostMessageW(hwnd_, WM_NULL, 0, 0);
        ::DestroyMenu(menu);
        // The items as shown: the handler may replace the menu (the program's end does).
        if (chosen > 0 && static_cast<size_t>(chosen) <= items.size() && handlers_.menu)
            handlers_.menu(items[static_cast<size_t>(chosen) - 1].id);
    }

    LRESULT handle(UINT msg, WPARAM w, LPARAM l) {
        if (msg == kWakeMsg) {
            pump_now();
            return 0;
        }
        if (msg == kTrayMsg) {
            // The session ends: no menu opens (its loop would hold the end), and the shell may be
            // ending too.
            if (ending_session_) return 0;
            const UINT ev = LOWORD(l);
            if (ev == WM_CONTEXTMENU || ev == WM_RBUTTONUP || ev == NIN_SELECT || ev == NIN_KEYSELECT) show_menu();
            return 0;
        }
        if (msg == activate_message()) {
            if (handlers_.activate) handlers_.activate();
            return 0;
        }
        if (msg == WM_TIMER && w == kTrayRetryTimer) {
            retry_tray();
            return 0;
        }
        if (msg == taskbar_created_message() && !ending_session_) {
            // The taskbar is (again) there: Explorer started late or restarted.
            {
                std::lock_guard g(m_);
                if (!wanted_) return 0;
                has_tray_ = false;
            }
            if (show_icon(true)) ::KillTimer(hwnd_, kTrayRetryTimer);
            else arm_retry();
            return 0;
        }
        if (msg == WM_QUERYENDSESSION) return TRUE;  // the work is done at WM_ENDSESSION
        if (msg == kEndRequestMsg) {
            msg = WM_ENDSESSION;
            w = TRUE;
        }
        if (msg == WM_ENDSESSION) {
            if (w && !ending_session_) {
                // The session may end as soon as this returns: the handler closes what must not
                // be left, while the session is held with the reason shown. Its time runs from now.
                const auto arrived = std::chrono::steady_clock::now();
                ending_session_ = true;
                const BOOL held = ::ShutdownBlockReasonCreate(hwnd_, win::wide(handlers_.end_reason).c_str());
                if (handlers_.end_session)
                    answering_sent_messages([&] { handlers_.end_session(arrived); }, &ending_done_);
                if (held) ::ShutdownBlockReasonDestroy(hwnd_);
            } else if (w && ending_done_) {
                // A second end while the first is handled (the installer's request, then the
                // user's sign-out): answered when the first handler is done, not before.
                answering_sent_messages_until(ending_done_);
            }
            return 0;
        }
        return ::DefWindowProcW(hwnd_, msg, w, l);
    }

    // Runs `work` on a thread of its own while this thread, the window's, keeps answering the
    // messages that other threads and programs send it: the work may wait on a thread that sends
    // to this window (a setting's broadcast reaches every top-level window), and the system reads
    // a window that stops answering as hung. Posted messages wait for the loop.
    // `running` names the event that says the work is done while it runs.
    static void answering_sent_messages(const std::function<void()>& work, HANDLE* running) {
        win::Handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        std::exception_ptr failure;
        std::thread worker;
        if (done.valid()) {
            try {
                worker = std::thread([&] {
                    try {
                        work();
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    ::SetEvent(done.get());
                });
            } catch (const std::system_error&) {
            }
        }
        if (!worker.joinable()) return work();
        *running = done.get();
        answering_sent_messages_until(done.get());
        *running = nullptr;
        worker.join();
        if (failure) std::rethrow_exception(failure);
    }

    // Waits for `h` while delivering the messages sent to this thread's windows; posted ones
    // stay queued.
    static void answering_sent_messages_until(HANDLE h) {
        for (;;) {
            const DWORD r = ::MsgWaitForMultipleObjectsEx(1, &h, INFINITE, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
            if (r == WAIT_OBJECT_0 + 1) {
                MSG m;
                ::PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
                continue;
            }
            if (r != WAIT_OBJECT_0) ::WaitForSingleObject(h, INFINITE);
            return;
        }
    }

    static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
        if (msg == WM_NCCREATE) {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
            auto* self = static_cast<WinSession*>(cs->lpCreateParams);
            self->hwnd_ = h;
            ::SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        auto* self = reinterpret_cast<WinSession*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
        if (self) return self->handle(msg, w, l);
        return ::DefWindowProcW(h, msg, w, l);
    }

    // The end request (request_copy_end): an event only this account may set, waited on by the
    // system's thread pool, which posts kEndRequestMsg to the window. A name someone else made
    // first is not ours to listen to: the copy then has no end request.
    void open_end_request() {
        auto sid = proc::current_user_sid();
        if (!sid) return;
        // EVENT_MODIFY_STATE | SYNCHRONIZE for the account alone, protected from inheritance. An
        // object takes its maker's integrity level, and an elevated copy's (high) would keep the
        // account's ordinary programs from setting it: the label says medium, no write up.
        const std::wstring sddl = L"D:P(A;;0x00100002;;;" + win::wide(*sid) + L")S:(ML;;NW;;;ME)";
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) return;
        SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
        HANDLE e = ::CreateEventW(&sa, FALSE, FALSE, end_request_name(::GetCurrentProcessId()).c_str());
        const DWORD made = ::GetLastError();
        ::LocalFree(sd);
        win::Handle event(e);
        if (!event.valid() || made == ERROR_ALREADY_EXISTS) return;
        HANDLE wait = nullptr;
        if (!::RegisterWaitForSingleObject(&wait, event.get(), &WinSession::end_requested, this, INFINITE,
                                           WT_EXECUTEDEFAULT))
            return;
        end_request_ = std::move(event);
        end_wait_ = wait;
    }

    static VOID CALLBACK end_requested(PVOID self, BOOLEAN) {
        ::PostMessageW(static_cast<WinSession*>(self)->hwnd_, kEndRequestMsg, 0, 0);
    }

    SessionHandlers handlers_;
    HWND hwnd_ = nullptr;
    std::mutex m_;  // the icon's state below (icon_ to shown_seq_); never held across the shell
    win::Handle end_request_;
    HANDLE end_wait_ = nullptr;
    TrayIcon icon_;
    bool wanted_ = false;    // add_tray was called: the icon belongs in the notification area
    bool has_tray_ = false;  // it is there
    HICON shown_icon_ = nullptr;  // the newest icon given to the taskbar by set_icon
    HICON spare_icon_ = nullptr;  // the one before it
    uint64_t icons_sent_ = 0, shown_seq_ = 0;
    int retries_left_ = 0;
    const std::function<bool()>* pump_ = nullptr;
    bool pumping_ = false;
    bool again_ = false;
    bool done_ = false;
    bool ending_session_ = false;
    HANDLE ending_done_ = nullptr;  // set while the end of the session's handler runs
};

}  // namespace

struct InstanceGuard::Impl {
    win::Handle mutex;
};

InstanceGuard::InstanceGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;
InstanceGuard::~InstanceGuard() = default;

OsResult<InstanceResult> acquire_instance(std::string_view name) {
    win::Handle m(::CreateMutexW(nullptr, FALSE, mutex_name(name).c_str()));
    if (!m.valid()) {
        if (::GetLastError() == ERROR_ACCESS_DENIED) return InstanceResult{Instance::HeldElsewhere, nullptr};
        return err(win::last_error());
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) return InstanceResult{Instance::HeldElsewhere, nullptr};
    auto impl = std::make_unique<InstanceGuard::Impl>();
    impl->mutex = std::move(m);
    return InstanceResult{Instance::Taken, std::make_unique<InstanceGuard>(std::move(impl))};
}

OsResult<Activation> activate_running_copy(std::string_view) {
    // A copy still starting has no window yet: the caller asks again.
    HWND h = ::FindWindowW(kClass, nullptr);
    if (!h) return err(win::error_of(ERROR_NOT_FOUND));
    if (HANDLE e = ::GetPropW(h, kEndingProp))
        return reinterpret_cast<uintptr_t>(e) == kEndingAwaitsUser ? Activation::EndingAwaitsUser : Activation::Ending;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(h, &pid);
    if (pid) ::AllowSetForegroundWindow(pid);
    if (!::PostMessageW(h, activate_message(), 0, 0)) return err(win::last_error());
    return Activation::Shown;
}

namespace {

// The session window of the process `pid` on this desktop; null when it shows none.
HWND session_window_of(uint32_t pid) {
    HWND h = nullptr;
    while ((h = ::FindWindowExW(nullptr, h, kClass, nullptr)) != nullptr) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(h, &owner);
        if (owner == pid) return h;
    }
    return nullptr;
}

// SendMessageTimeoutW, its failure in words: the time-out (or a hung thread) as 1460.
OsResult<DWORD_PTR> send_waiting(HWND h, UINT msg, WPARAM w, LPARAM l, std::chrono::milliseconds limit) {
    const auto ms = std::clamp<int64_t>(limit.count(), 1, 0x7FFFFFFF);
    DWORD_PTR answer = 0;
    ::SetLastError(ERROR_SUCCESS);  // the call does not always set it
    if (::SendMessageTimeoutW(h, msg, w, l, SMTO_ABORTIFHUNG, static_cast<UINT>(ms), &answer)) return answer;
    const DWORD e = ::GetLastError();
    return err(win::error_of(e ? e : ERROR_TIMEOUT));
}

}  // namespace

OsResult<CopySession> copy_session(uint32_t pid) {
    HWND h = session_window_of(pid);
    if (!h) return CopySession::None;
    return ::GetPropW(h, kEndingProp) ? CopySession::Ending : CopySession::Running;
}

OsResult<std::vector<uint32_t>> session_copies() {
    std::vector<uint32_t> pids;
    HWND h = nullptr;
    while ((h = ::FindWindowExW(nullptr, h, kClass, nullptr)) != nullptr) {
        DWORD owner = 0;
        if (::GetWindowThreadProcessId(h, &owner) == 0 || owner == 0) continue;  // gone meanwhile
        if (std::find(pids.begin(), pids.end(), owner) == pids.end()) pids.push_back(owner);
    }
    return pids;
}

OsResult<void> end_copy_session(uint32_t pid, std::chrono::milliseconds limit) {
    HWND h = session_window_of(pid);
    if (!h) return err(win::error_of(ERROR_NOT_FOUND));
    auto query = send_waiting(h, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, limit);
    if (!query) return err(query.error());
    const bool ends = *query != 0;
    auto told = send_waiting(h, WM_ENDSESSION, ends ? TRUE : FALSE, ENDSESSION_CLOSEAPP, limit);
    if (!told) return err(told.error());
    if (!ends) return err(win::error_of(ERROR_CANCELLED));
    return {};
}

OsResult<void> request_copy_end(uint32_t pid) {
    win::Handle e(::OpenEventW(EVENT_MODIFY_STATE, FALSE, end_request_name(pid).c_str()));
    if (!e.valid()) return err(win::last_error());
    if (!::SetEvent(e.get())) return err(win::last_error());
    return {};
}

OsResult<std::unique_ptr<Session>> open_session(std::string_view, SessionHandlers handlers) {
    auto s = std::make_unique<WinSession>(std::move(handlers));
    if (auto r = s->create(); !r) return err(r.error());
    return std::unique_ptr<Session>(std::move(s));
}

std::optional<IconPixels> program_icon_pixels() { return draw_program_icon(program_icon_size()); }

std::optional<uint32_t> foreground_process() {
    HWND w = ::GetForegroundWindow();
    if (!w) return std::nullopt;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(w, &pid);
    if (pid == 0) return std::nullopt;
    return static_cast<uint32_t>(pid);
}

std::optional<uint32_t> user_notification_state() {
    QUERY_USER_NOTIFICATION_STATE state{};
    if (FAILED(::SHQueryUserNotificationState(&state))) return std::nullopt;
    return static_cast<uint32_t>(state);
}

std::optional<uint32_t> loaded_driver_count() {
    static thread_local std::vector<LPVOID> bases(1024);
    DWORD needed = 0;
    if (!::K32EnumDeviceDrivers(bases.data(), static_cast<DWORD>(bases.size() * sizeof(LPVOID)), &needed))
        return std::nullopt;
    return static_cast<uint32_t>(needed / sizeof(LPVOID));
}

}  // namespace zt::desktop
