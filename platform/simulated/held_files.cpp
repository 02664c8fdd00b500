#include "platform/simulated/held_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "common/json.h"
#include "platform/simulated/host_tasks.h"
#include "platform/simulated/machine.h"

namespace zt::sim {

namespace {

using json::Json;

// A process that has ended holds nothing, also while nobody has reaped it yet (a zombie: an
// orphan whose new parent does not wait for it), as Windows closes a dead process's handles.
bool alive(int64_t pid) {
    return pid > 0 && pid <= INT32_MAX && host_task_runs(static_cast<pid_t>(pid), static_cast<pid_t>(pid));
}

bool same(const Json& e, uint64_t dev, uint64_t ino) {
    return e.is_object() && e.value("dev", uint64_t{0}) == dev && e.value("ino", uint64_t{0}) == ino;
}

}  // namespace

void hold_file(uint64_t dev, uint64_t ino) {
    const int64_t me = ::getpid();
    with_state([&](Json& s, bool& changed) {
        Json kept = Json::array();
        if (auto it = s.find("heldFiles"); it != s.end() && it->is_array())
            for (auto& e : *it)
                if (e.is_object() && alive(e.value("pid", int64_t{0}))) kept.push_back(e);
        kept.push_back(Json{{"dev", dev}, {"ino", ino}, {"pid", me}});
        s["heldFiles"] = std::move(kept);
        changed = true;
    });
}

void release_file(uint64_t dev, uint64_t ino) {
    const int64_t me = ::getpid();
    with_state([&](Json& s, bool& changed) {
        auto it = s.find("heldFiles");
        if (it == s.end() || !it->is_array()) return;
        Json kept = Json::array();
        for (auto& e : *it)
            if (!(same(e, dev, ino) && e.value("pid", int64_t{0}) == me)) kept.push_back(e);
        if (kept.size() != it->size()) {
            *it = std::move(kept);
            changed = true;
        }
    });
}

bool is_held(const std::string& host_path) {
    struct stat st {};
    if (::lstat(host_path.c_str(), &st) != 0) return false;
    bool held = false;
    with_state([&](Json& s, bool&) {
        auto it = s.find("heldFiles");
        if (it == s.end() || !it->is_array()) return;
        for (const auto& e : *it)
            if (same(e, st.st_dev, st.st_ino) && alive(e.value("pid", int64_t{0}))) held = true;
    });
    return held;
}

}  // namespace zt::sim
