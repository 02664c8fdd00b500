#include "platform/processes.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/json.h"
#include "platform/simulated/machine.h"

namespace zt::proc {

uint32_t current_pid() { return static_cast<uint32_t>(::getpid()); }

std::string current_exe_path() {
    if (const char* e = std::getenv(sim::kExeEnv); e && *e) return e;
    std::string p = "C:\\Program Files\\Zantor\\Zantor.exe";
    sim::with_state([&](json::Json& s, bool&) {
        if (s.contains("self") && s["self"].contains("exePath")) p = s["self"]["exePath"].get<std::string>();
    });
    return p;
}

bool is_admin() {
    if (const char* e = std::getenv(sim::kAdminEnv)) return std::strcmp(e, "1") == 0;
    bool admin = false;
    sim::with_state([&](json::Json& s, bool&) {
        if (s.contains("self")) admin = s["self"].value("isAdmin", false);
    });
    return admin;
}

}  // namespace zt::proc
