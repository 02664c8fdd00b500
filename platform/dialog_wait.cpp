#include "platform/dialog_wait.h"

#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/dialogs.h"

namespace zt::dialogs {

namespace {

struct Inside {
    int depth = 0;
    const cancel::Token* stop = nullptr;  // of the outermost dialog
    std::optional<std::chrono::steady_clock::time_point> told_to_close;  // first seen
};

struct Waits {
    std::mutex m;
    std::unordered_map<std::thread::id, Inside> inside;
};

Waits& waits() {
    static Waits* w = new Waits();  // threads left in a dialog outlive static destruction
    return *w;
}

}  // namespace

namespace detail {

SaveDialogWait::SaveDialogWait(const cancel::Token& stop) {
    auto& w = waits();
    std::lock_guard l(w.m);
    Inside& i = w.inside[std::this_thread::get_id()];
    if (i.depth++ == 0) i.stop = &stop;
}

SaveDialogWait::~SaveDialogWait() {
    auto& w = waits();
    std::lock_guard l(w.m);
    auto it = w.inside.find(std::this_thread::get_id());
    if (it != w.inside.end() && --it->second.depth <= 0) w.inside.erase(it);
}

}  // namespace detail

bool in_save_dialog(std::thread::id thread) {
    auto& w = waits();
    std::lock_guard l(w.m);
    auto it = w.inside.find(thread);
    if (it == w.inside.end()) return false;
    Inside& i = it->second;
    if (!i.stop || !i.stop->requested()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (!i.told_to_close) i.told_to_close = now;
    return now - *i.told_to_close >= detail::kCloseGrace;
}

}  // namespace zt::dialogs
