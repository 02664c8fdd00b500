#include "platform/known_folders.h"

#include "common/json.h"
#include "platform/simulated/machine.h"

namespace zt::folders {

namespace {

OsResult<std::string> folder(const char* key, const char* fallback) {
    if (auto c = sim::injected("shell.known_folder", key)) return err(os_error(*c));
    const json::Json s = sim::read_state();
    std::string out = fallback;
    if (auto k = s.find("knownFolders"); k != s.end() && k->is_object()) {
        if (auto v = k->find(key); v != k->end() && v->is_string()) out = v->get<std::string>();
    }
    while (out.size() > 3 && (out.back() == '\\' || out.back() == '/')) out.pop_back();
    return out;
}

}  // namespace

OsResult<std::string> windows() { return folder("windows", "C:\\Windows"); }
OsResult<std::string> program_files() { return folder("programFiles", "C:\\Program Files"); }

}  // namespace zt::folders
