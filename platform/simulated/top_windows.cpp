#include "platform/top_windows.h"

#include <string>

#include "common/json.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"

namespace zt::topwin {

namespace {

using json::Json;

uint64_t u64_of(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_unsigned()) return 0;
    return it->get<uint64_t>();
}

bool has_pid(const Json& s, uint32_t pid) {
    auto ps = s.find("processes");
    if (ps == s.end() || !ps->is_array()) return false;
    for (const auto& p : *ps)
        if (u64_of(p, "pid") == pid) return true;
    return false;
}

}  // namespace

std::vector<TopWindow> list() {
    std::vector<TopWindow> out;
    const Json s = sim::read_state();
    auto ws = s.find("topWindows");
    if (ws == s.end() || !ws->is_array()) return out;
    for (const auto& w : *ws) {
        if (!w.is_object()) continue;
        TopWindow t;
        t.handle = u64_of(w, "handle");
        t.pid = static_cast<uint32_t>(u64_of(w, "pid"));
        t.visible = w.value("visible", true);
        t.owned = u64_of(w, "owner") != 0;
        if (!has_pid(s, t.pid)) continue;
        out.push_back(t);
    }
    return out;
}

Result<void, OsError> post_close(uint64_t handle) {
    if (auto c = sim::injected("win.post_close", std::to_string(handle))) return err(os_error(*c));
    std::optional<uint32_t> pid;
    Json win;
    bool found = false;
    sim::with_state([&](Json& s, bool& changed) {
        auto ws = s.find("topWindows");
        if (ws == s.end() || !ws->is_array()) return;
        for (const auto& w : *ws)
            if (u64_of(w, "handle") == handle) {
                found = true;
                win = w;
                pid = static_cast<uint32_t>(u64_of(w, "pid"));
                break;
            }
        if (found) {
            s["closePosts"].push_back(handle);
            changed = true;
        }
    });
    if (!found) return err(os_error(1400));  // ERROR_INVALID_WINDOW_HANDLE
    const auto p = sim::find_process(*pid);
    if (!p) return {};
    const std::string how = win.value("onClose", std::string());
    if (how == "exit") {
        sim::stop_process(*pid);
    } else if (how == "freePart") {
        const uint64_t part = u64_of(win, "onCloseFreesBytes");
        sim::update_process(*pid, [&](Json& rec) {
            const uint64_t now = u64_of(rec, "privateBytes");
            rec["privateBytes"] = now > part ? now - part : 0;
        });
    }
    return {};
}

}  // namespace zt::topwin
