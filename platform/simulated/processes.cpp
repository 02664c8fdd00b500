#include "platform/processes.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/json.h"
#include "platform/simulated/machine.h"

namespace zt::proc {

// The machine's table holds simulated pids; a host pid could equal one of them and make this
// program mistake a fixture's process for itself. Its own pid lies in a range no table uses
// (a multiple of 4, as Windows gives them). The host's pid (liveness checks) stays ::getpid().
uint32_t current_pid() { return 0x40000000u + static_cast<uint32_t>(::getpid()) * 4u; }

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
