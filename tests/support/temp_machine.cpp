#include "tests/support/temp_machine.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "common/json.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/power_sim.h"

namespace zt::testing {

TempMachine::TempMachine(const std::string& fixture) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zt-machine-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    root_ = tmpl + "/m";
    auto r = sim::create_machine(root_, fixture);
    if (!r) throw std::runtime_error(r.error());
    sim::use_machine(root_);
    // Scheme-change notifications arrive only when a test delivers them.
    sim::set_power_notifications_manual(true);
}

TempMachine::~TempMachine() {
    sim::use_machine("");
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(root_).parent_path(), ec);
}

std::string TempMachine::host(const std::string& win_path) const {
    auto h = sim::host_path(win_path);
    return h ? h.value() : std::string();
}

void prompt_approved_by_another_account() {
    sim::with_state([](json::Json& s, bool& changed) {
        s["elevatedEnv"] = json::Json{{"LOCALAPPDATA", "C:\\Users\\Admin\\AppData\\Local"},
                                      {"USERPROFILE", "C:\\Users\\Admin"},
                                      {"USERNAME", "Admin"},
                                      {"TEMP", "C:\\Users\\Admin\\AppData\\Local\\Temp"},
                                      {"TMP", "C:\\Users\\Admin\\AppData\\Local\\Temp"}};
        changed = true;
    });
}

int elevation_prompts() { return sim::read_state().value("elevationPrompts", 0); }

}  // namespace zt::testing
