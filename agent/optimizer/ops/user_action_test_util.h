// Test helpers for the system-setting actions: a fresh simulated machine on a fake clock, the
// machine's whole state (machine.json and its drive folders, the program's data folder left out)
// to compare before and after, and small editors of the machine's power settings and files.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "agent/base/data_dir.h"
#include "agent/optimizer/core/action_registry.h"
#include "agent/optimizer/ops/power.h"
#include "agent/optimizer/ops/registry_actions.h"
#include "agent/optimizer/ops/tempclean.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/power.h"
#include "platform/registry.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::opt::testing {

inline constexpr const char* kTemp = "C:\\Users\\Gamer\\AppData\\Local\\Temp";
inline constexpr uint64_t kDay = 864'000'000'000ull;  // file-time units
inline constexpr uint64_t kHour = 36'000'000'000ull;

inline std::string power_setting_key(std::string_view subgroup, std::string_view setting) {
    return std::string(subgroup) + "/" + std::string(setting);
}

// Sets a member ("ac", "dc", "acDefault", ...) of a setting of a scheme in machine.json.
inline void set_power_setting(std::string_view scheme, std::string_view subgroup, std::string_view setting,
                              const std::string& member, const json::Json& value) {
    sim::with_state([&](json::Json& s, bool& changed) {
        for (auto& e : s["power"]["schemes"])
            if (e["guid"] == scheme) {
                e["settings"][power_setting_key(subgroup, setting)][member] = value;
                changed = true;
            }
    });
}

// Removes a setting from a scheme (its reads then fail with code 2).
inline void drop_power_setting(std::string_view scheme, std::string_view subgroup, std::string_view setting) {
    sim::with_state([&](json::Json& s, bool& changed) {
        for (auto& e : s["power"]["schemes"])
            if (e["guid"] == scheme) changed = e["settings"].erase(power_setting_key(subgroup, setting)) > 0;
    });
}

inline void set_active_scheme_text(std::string_view scheme) {
    sim::with_state([&](json::Json& s, bool& changed) {
        s["power"]["activeScheme"] = scheme;
        changed = true;
    });
}

inline std::string active_scheme_text() { return power::guid_to_string(power::active_scheme().value()); }

inline void set_dword(std::string_view key, std::string_view name, uint32_t v) {
    if (!reg::set_value(reg::Hive::CurrentUser, key, name, reg::Value::dword(v))) throw std::runtime_error("reg set");
}

// A file with the given contents last written at the given file time; parents created.
inline void make_file(const std::string& path, std::string_view data, uint64_t written) {
    if (auto parent = winpath::parent(path)) (void)fs::create_dirs(*parent);
    if (!fs::write_file(path, data) || !fs::set_modified_time(path, written))
        throw std::runtime_error("make_file " + path);
}

// The seven system-setting actions, in the table's order.
inline ActionList user_actions() {
    ActionList out;
    out.push_back(std::make_unique<PowerPlanAction>());
    out.push_back(std::make_unique<GameModeAction>());
    out.push_back(std::make_unique<PowerLatencyAction>());
    out.push_back(std::make_unique<MouseAccelAction>());
    out.push_back(std::make_unique<GameDvrAction>());
    out.push_back(std::make_unique<CoreParkingAction>());
    out.push_back(std::make_unique<TempQuarantineAction>());
    return out;
}

struct UserActionTest : ::testing::Test {
    zt::testing::TempMachine machine;
    clk::FakeClock clock{clk::SysTime(std::chrono::seconds(1'717'200'000))};  // 2024-06-01
    clk::ScopedClock scoped{clock};
    ActionList actions = user_actions();

    const Action& action(std::string_view id) const {
        auto a = find_action(actions, id);
        if (!a) throw std::runtime_error(to_text(a.error()));
        return **a;
    }
    uint64_t now() const { return clk::filetime_now(); }

    // machine.json without the failure list, and every file and folder of the drives (path,
    // size, last write time, contents of small files), the program's data folder left out.
    json::Json world() const {
        json::Json w = json::Json::object();
        json::Json state = sim::read_state();
        state.erase("failures");
        w["machine"] = std::move(state);
        namespace stdfs = std::filesystem;
        const stdfs::path drives(machine.root() + "/c");
        const std::string data = machine.host(data_dir());
        json::Json files = json::Json::object();
        for (auto it = stdfs::recursive_directory_iterator(drives); it != stdfs::recursive_directory_iterator(); ++it) {
            const std::string p = it->path().string();
            if (p == data || p.starts_with(data + "/")) {
                if (it->is_directory()) it.disable_recursion_pending();
                continue;
            }
            json::Json e = json::Json::object();
            e["link"] = it->is_symlink();
            if (!it->is_symlink() && it->is_regular_file()) {
                e["size"] = it->file_size();
                e["written"] = it->last_write_time().time_since_epoch().count();
                if (it->file_size() < 256) {
                    std::ifstream in(p, std::ios::binary);
                    e["data"] = std::string(std::istreambuf_iterator<char>(in), {});
                }
            }
            files[p.substr(machine.root().size())] = std::move(e);
        }
        w["files"] = std::move(files);
        return w;
    }
};

}  // namespace zt::opt::testing
