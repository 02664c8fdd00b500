// Dialogs on the simulated machine: message boxes are recorded, the save dialog answers from
// the script in machine.json.
#include "platform/dialogs.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "common/json.h"
#include "platform/dialog_wait.h"
#include "platform/simulated/desktop_sim.h"
#include "platform/simulated/machine.h"
#include "platform/window.h"

namespace zt::dialogs {

namespace {

std::string_view icon_name(Icon i) {
    switch (i) {
        case Icon::Information: return "informacao";
        case Icon::Warning: return "aviso";
        case Icon::Error: return "erro";
    }
    return "informacao";
}

json::Json& desktop_of(json::Json& s) {
    if (!s.contains("desktop") || !s["desktop"].is_object()) s["desktop"] = json::Json::object();
    return s["desktop"];
}

json::Json& list_of(json::Json& d, const char* key) {
    if (!d.contains(key) || !d[key].is_array()) d[key] = json::Json::array();
    return d[key];
}

}  // namespace

Result<void, OsError> message_box(std::string_view caption, std::string_view text, Icon icon) {
    if (auto c = sim::injected("dialog.message")) return err(os_error(*c));
    sim::with_state([&](json::Json& s, bool& changed) {
        list_of(desktop_of(s), "messageBoxes").push_back({{"caption", caption}, {"text", text}, {"icon", icon_name(icon)}});
        changed = true;
    });
    return {};
}

namespace {

constexpr std::string_view kHang = "hang";

// A dialog nobody has answered yet, open on its thread.
struct OpenDialog {
    std::mutex m;
    std::condition_variable cv;
    bool closed = false;  // by the program
    bool owned = false;   // by the page's window
};

struct OpenDialogs {
    std::mutex m;
    std::set<OpenDialog*> open;
};

OpenDialogs& open_dialogs() {
    static OpenDialogs* d = new OpenDialogs();  // threads left in a dialog outlive static destruction
    return *d;
}

// The page's window takes input again once no dialog it owns is open (as the dialog manager
// enables the owner it disabled).
void set_page_window_enabled(bool enabled) {
    sim::with_state([&](json::Json& s, bool& changed) {
        json::Json& d = desktop_of(s);
        if (!d.contains("window") || !d["window"].is_object()) d["window"] = json::Json::object();
        d["window"]["enabled"] = enabled;
        changed = true;
    });
}

// The front answer of the script while it says "hang"; the answer that replaced it (taken).
std::optional<json::Json> late_answer() {
    std::optional<json::Json> got;
    sim::with_state([&](json::Json& s, bool& changed) {
        json::Json& answers = list_of(desktop_of(s), "saveAnswers");
        if (!answers.empty() && answers.front().is_string() && answers.front().get<std::string>() == kHang) return;
        got = answers.empty() ? json::Json(nullptr) : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        changed = true;
    });
    return got;
}

void note_closed_by_program() {
    sim::with_state([](json::Json& s, bool& changed) {
        json::Json& asked = list_of(desktop_of(s), "saveDialogs");
        if (asked.empty() || !asked.back().is_object()) return;
        asked.back()["closedByProgram"] = true;
        changed = true;
    });
}

// Holds the thread until the user answers (the script's entry changes) or the program closes it.
std::optional<std::string> wait_for_answer(OpenDialog& dialog, const cancel::Token& stop) {
    // Known to release_dialog_owners before its thread reads as inside it (its owner is already
    // disabled).
    {
        auto& all = open_dialogs();
        std::lock_guard l(all.m);
        all.open.insert(&dialog);
    }
    const detail::SaveDialogWait inside(stop);
    cancel::Token::Hook close(stop, [&dialog] {
        {
            std::lock_guard l(dialog.m);
            dialog.closed = true;
        }
        dialog.cv.notify_all();
    });
    std::optional<json::Json> answer;
    while (!answer) {
        {
            std::unique_lock l(dialog.m);
            if (dialog.cv.wait_for(l, std::chrono::milliseconds(20), [&] { return dialog.closed; })) break;
        }
        // The dialog's own loop: what is sent to the program's window meanwhile (the end of the
        // session) is answered from here.
        sim::answer_sent_messages_here();
        answer = late_answer();
    }
    bool others_owned = false;
    {
        auto& all = open_dialogs();
        std::lock_guard l(all.m);
        all.open.erase(&dialog);
        for (const OpenDialog* d : all.open) others_owned = others_owned || d->owned;
    }
    if (!answer) note_closed_by_program();
    if (dialog.owned && !others_owned) set_page_window_enabled(true);
    if (answer && answer->is_string()) return answer->get<std::string>();
    return std::nullopt;
}

}  // namespace

OsResult<std::optional<std::string>> save_file(const SaveRequest& r, const cancel::Token& stop) {
    if (auto c = sim::injected("dialog.save")) return err(os_error(*c));
    if (stop.requested()) return std::optional<std::string>{};  // the program is ending: none opens
    std::optional<std::string> chosen;
    bool hang = false;
    const bool owned = window::dialog_owner() != 0;
    sim::with_state([&](json::Json& s, bool& changed) {
        json::Json& d = desktop_of(s);
        json::Json asked = {{"title", r.title}, {"name", r.suggested_name}, {"filter", r.filter_label}, {"extension", r.extension}};
        if (owned) asked["owner"] = "page";  // opened in front of the page's window
        list_of(d, "saveDialogs").push_back(std::move(asked));
        json::Json& answers = list_of(d, "saveAnswers");
        if (!answers.empty()) {
            hang = answers.front().is_string() && answers.front().get<std::string>() == kHang;
            if (!hang) {
                if (answers.front().is_string()) chosen = answers.front().get<std::string>();
                answers.erase(answers.begin());
            }
        }
        if (hang && owned) {
            if (!d.contains("window") || !d["window"].is_object()) d["window"] = json::Json::object();
            d["window"]["enabled"] = false;
        }
        changed = true;
    });
    if (!hang) return chosen;
    OpenDialog dialog;
    dialog.owned = owned;
    return wait_for_answer(dialog, stop);
}

void release_dialog_owners() {
    bool owned = false;
    {
        auto& all = open_dialogs();
        std::lock_guard l(all.m);
        for (const OpenDialog* d : all.open) owned = owned || d->owned;
    }
    if (owned) set_page_window_enabled(true);
}

}  // namespace zt::dialogs
