// Dialogs on Windows: MessageBoxW and the common save dialog.
#include "platform/dialogs.h"

#include "platform/dialog_wait.h"
#include "platform/window.h"
#include "platform/windows/win_util.h"

#include <commdlg.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <vector>

namespace zt::dialogs {

namespace {

// A save dialog open on its thread. Its owner window (another process's, Edge's) is disabled by
// the dialog manager while the dialog is open and enabled again when the dialog ends; a process
// that ends with the dialog open never gives it back.
struct OpenDialog {
    DWORD thread = 0;
    HWND owner = nullptr;
    bool owner_was_enabled = false;
    std::atomic<bool> closing{false};
};

struct OpenDialogs {
    std::mutex m;
    std::set<OpenDialog*> open;
};

OpenDialogs& open_dialogs() {
    static OpenDialogs* d = new OpenDialogs();  // threads left in a dialog outlive static destruction
    return *d;
}

thread_local OpenDialog* t_dialog = nullptr;

constexpr UINT kCloseAgainMs = 100;

BOOL CALLBACK close_one(HWND h, LPARAM) {
    wchar_t cls[16] = {};
    if (::GetClassNameW(h, cls, 16) == 0 || std::wstring_view(cls) != L"#32770") return TRUE;  // dialogs only
    // A question without Cancel ("replace the file?") takes no WM_CLOSE: it is answered "No".
    HWND no = ::GetDlgItem(h, IDNO);
    if (no && !::GetDlgItem(h, IDCANCEL)) {
        ::PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), reinterpret_cast<LPARAM>(no));
        return TRUE;
    }
    // As the Close button: the dialog's default procedure turns it into Cancel.
    ::PostMessageW(h, WM_CLOSE, 0, 0);
    return TRUE;
}

// Closes the dialog windows (top-level, of the dialog class) of the thread.
void close_windows_of(DWORD thread) { ::EnumThreadWindows(thread, &close_one, 0); }

// Runs on the dialog's thread (its modal loop dispatches the timer): a window the close missed,
// one created after it or a question asked meanwhile, is closed again.
void CALLBACK close_again(HWND, UINT, UINT_PTR, DWORD) {
    if (t_dialog && t_dialog->closing.load()) close_windows_of(t_dialog->thread);
}

}  // namespace

Result<void, OsError> message_box(std::string_view caption, std::string_view text, Icon icon) {
    UINT style = MB_OK | MB_SETFOREGROUND;
    style |= icon == Icon::Error ? MB_ICONERROR : icon == Icon::Warning ? MB_ICONWARNING : MB_ICONINFORMATION;
    if (::MessageBoxW(nullptr, win::wide(text).c_str(), win::wide(caption).c_str(), style) == 0)
        return err(win::last_error());
    return {};
}

OsResult<std::optional<std::string>> save_file(const SaveRequest& r, const cancel::Token& stop) {
    if (stop.requested()) return std::optional<std::string>{};  // the program is ending: none opens
    std::vector<wchar_t> file(32768, L'\0');
    const std::wstring name = win::wide(r.suggested_name);
    std::copy_n(name.data(), std::min(name.size(), file.size() - 1), file.data());
    // "Label (*.ext)\0*.ext\0\0"
    const std::wstring ext = win::wide(r.extension);
    std::wstring filter = win::wide(r.filter_label) + L" (*." + ext + L")";
    filter.push_back(L'\0');
    filter += L"*." + ext;
    filter.push_back(L'\0');
    filter.push_back(L'\0');
    const std::wstring title = win::wide(r.title);

    OPENFILENAMEW o{};
    o.lStructSize = sizeof o;
    // Owned by the page's window when in front, so that the dialog opens in front of it.
    o.hwndOwner = reinterpret_cast<HWND>(window::dialog_owner());
    o.lpstrFilter = filter.c_str();
    o.lpstrFile = file.data();
    o.nMaxFile = static_cast<DWORD>(file.size());
    o.lpstrTitle = title.empty() ? nullptr : title.c_str();
    o.lpstrDefExt = ext.c_str();
    o.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;

    OpenDialog dialog;
    dialog.thread = ::GetCurrentThreadId();
    dialog.owner = o.hwndOwner;
    dialog.owner_was_enabled = o.hwndOwner && ::IsWindowEnabled(o.hwndOwner);
    BOOL chosen = FALSE;
    DWORD e = 0;
    {
        const detail::SaveDialogWait inside(stop);
        {
            auto& all = open_dialogs();
            std::lock_guard l(all.m);
            all.open.insert(&dialog);
        }
        OpenDialog* const outer = t_dialog;
        t_dialog = &dialog;
        // The program's end closes the dialog: at once from the ending thread, then from the
        // dialog's own thread until it has ended.
        const UINT_PTR timer = ::SetTimer(nullptr, 0, kCloseAgainMs, &close_again);
        {
            cancel::Token::Hook close(stop, [&dialog] {
                dialog.closing = true;
                close_windows_of(dialog.thread);
            });
            chosen = ::GetSaveFileNameW(&o);
            if (!chosen) e = ::CommDlgExtendedError();
        }
        if (timer) ::KillTimer(nullptr, timer);
        t_dialog = outer;
        auto& all = open_dialogs();
        std::lock_guard l(all.m);
        all.open.erase(&dialog);
    }
    if (!chosen) {
        if (e == 0) return std::optional<std::string>{};  // cancelled
        return err(win::error_of(e));
    }
    return std::optional<std::string>(win::narrow(file.data()));
}

void release_dialog_owners() {
    auto& all = open_dialogs();
    std::lock_guard l(all.m);
    for (const OpenDialog* d : all.open) {
        if (d->owner && d->owner_was_enabled && ::IsWindow(d->owner) && !::IsWindowEnabled(d->owner))
            ::EnableWindow(d->owner, TRUE);
    }
}

}  // namespace zt::dialogs
