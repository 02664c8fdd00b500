// The change file between processes: a change torn by a process killed in its write is cut off or
// passed over, never half applied; appends racing another process's folds keep every change; the
// changes made for a machine.json replaced since are dropped.
#include "platform/simulated/change_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/json.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/machine_test_util.h"
#include "tests/support/child_mode.h"
#include "tests/support/temp_machine.h"

namespace zt {
namespace {

using json::Json;
using testing::exit_code_of;
using testing::slurp;
using testing::spill;
using testing::TempMachine;
using namespace std::chrono_literals;

TEST(SimMachineState, ATornLastChangeIsCutOffAndNeverContinued) {
    TempMachine m;
    ASSERT_TRUE(reg::create_key(reg::Hive::CurrentUser, "Software\\Zantor"));
    ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, "Software\\Zantor", "Um", reg::Value::dword(1)));
    const std::string changes = m.root() + "/machine.changes";
    ASSERT_TRUE(std::filesystem::exists(changes));
    const std::string whole = slurp(changes);
    // A process ended in the middle of its write.
    spill(changes, whole + R"([{"set":["registry","HKCU\\Software\\Zantor","Dois"],"to":{"ty)");
    sim::use_machine(m.root());  // a process that starts now
    EXPECT_FALSE(reg::get_value(reg::Hive::CurrentUser, "Software\\Zantor", "Dois"));
    EXPECT_EQ(slurp(changes), whole);
    ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, "Software\\Zantor", "Tres", reg::Value::dword(3)));
    sim::use_machine(m.root());
    EXPECT_EQ(reg::get_value(reg::Hive::CurrentUser, "Software\\Zantor", "Um")->as_dword(), 1u);
    EXPECT_EQ(reg::get_value(reg::Hive::CurrentUser, "Software\\Zantor", "Tres")->as_dword(), 3u);
}

constexpr const char* kKey = "Software\\Zantor";
constexpr uint32_t kKilled = 0xC000013Au;

bool has_value(const std::string& name) { return static_cast<bool>(reg::get_value(reg::Hive::CurrentUser, kKey, name)); }

// Sets each named value, one change each, and is killed in the append its first argument names
// ("N:POINT", see ZANTOR_SIM_KILL_IN_APPEND).
int child_appends_and_dies(const std::vector<std::string>& args) {
    ::setenv("ZANTOR_SIM_KILL_IN_APPEND", args.at(0).c_str(), 1);
    for (size_t i = 1; i < args.size(); ++i)
        if (!reg::set_value(reg::Hive::CurrentUser, kKey, args[i], reg::Value::dword(static_cast<uint32_t>(i))))
            return 2;
    return 0;
}
ZT_CHILD_MODE("appends-and-dies", child_appends_and_dies);

// A process that starts now: 64 plus one bit for each named value it finds (exit 1 when it cannot
// read the machine).
int child_values_seen(const std::vector<std::string>& args) {
    int bits = 0;
    for (size_t i = 0; i < args.size(); ++i)
        if (has_value(args[i])) bits |= 1 << i;
    return 64 + bits;
}
ZT_CHILD_MODE("values-seen", child_values_seen);

uint32_t values_seen_by_a_new_process(const std::vector<std::string>& names) {
    std::vector<std::string> args = {"--zt-child", "values-seen"};
    args.insert(args.end(), names.begin(), names.end());
    return exit_code_of(args);
}

// Another process killed at any point of its append: its change is there for everyone, this
// running process included, or for no one; what this process appends next and its fold keep it.
TEST(SimMachineState, AProcessKilledInItsAppendLeavesItsChangeWholeOrNotAtAll) {
    for (const char* point : {"none", "half", "all"}) {
        for (const bool new_file : {false, true}) {
            SCOPED_TRACE(std::string(point) + (new_file ? ", change file new" : ", change file grown"));
            TempMachine m;
            ASSERT_TRUE(reg::create_key(reg::Hive::CurrentUser, kKey));
            ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, kKey, "DoPai1", reg::Value::dword(1)));
            if (new_file) sim::hold_machine([] {});
            ASSERT_EQ(std::filesystem::exists(m.root() + "/machine.changes"), !new_file);
            ASSERT_EQ(exit_code_of({"--zt-child", "appends-and-dies", std::string("1:") + point, "DoFilho"}), kKilled);
            const bool made = std::string(point) == "all";
            EXPECT_EQ(has_value("DoFilho"), made);
            ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, kKey, "DoPai2", reg::Value::dword(2)));
            EXPECT_EQ(values_seen_by_a_new_process({"DoPai1", "DoPai2", "DoFilho"}), 64u + 3u + (made ? 4u : 0u));
            // This process's fold (as at its end) writes machine.json with every change made.
            sim::hold_machine([] {});
            sim::use_machine(m.root());
            EXPECT_TRUE(has_value("DoPai1"));
            EXPECT_TRUE(has_value("DoPai2"));
            EXPECT_EQ(has_value("DoFilho"), made);
        }
    }
}

// Sets "Deles0" .. "Deles<N-1>", one change each; before the last it waits for a byte on the
// named pipe, and it is killed in that last append at the point named.
int child_appends_waits_and_dies(const std::vector<std::string>& args) {
    const int n = std::stoi(args.at(2));
    ::setenv("ZANTOR_SIM_KILL_IN_APPEND", fmt::format("{}:{}", n, args.at(0)).c_str(), 1);
    for (int i = 0; i < n; ++i) {
        if (i == n - 1) {
            std::ifstream go(args.at(1), std::ios::binary);
            if (go.get() == EOF) return 3;
        }
        if (!reg::set_value(reg::Hive::CurrentUser, kKey, fmt::format("Deles{}", i), reg::Value::dword(1))) return 2;
    }
    return 0;
}
ZT_CHILD_MODE("appends-waits-and-dies", child_appends_waits_and_dies);

// Another process appends while this one changes the machine and folds it again and again; once
// this one has seen all but the other's last change, the other is killed in that last append. No
// fold loses a change the other made, and this process sees it as a new one does.
TEST(SimMachineState, FoldsRacingAnotherProcessesAppendsKeepEveryChange) {
    for (const char* point : {"half", "all"}) {
        SCOPED_TRACE(point);
        TempMachine m;
        ASSERT_TRUE(reg::create_key(reg::Hive::CurrentUser, kKey));
        const std::string go = m.root() + "/go";
        ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
        constexpr int kTheirs = 40;
        auto other = shell::spawn_self({"--zt-child", "appends-waits-and-dies", point, go, std::to_string(kTheirs)});
        ASSERT_TRUE(other);
        int ours = 0;
        while (!has_value(fmt::format("Deles{}", kTheirs - 2))) {
            ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, kKey, fmt::format("Nosso{}", ours), reg::Value::dword(1)));
            if (++ours % 3 == 0) sim::hold_machine([] {});
        }
        std::ofstream(go, std::ios::binary) << 'x';
        auto code = other->wait(60s);
        ASSERT_TRUE(code && code->has_value());
        ASSERT_EQ(**code, kKilled);
        ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, kKey, "Depois", reg::Value::dword(1)));
        const bool last_made = std::string(point) == "all";
        for (const bool fresh : {false, true}) {
            SCOPED_TRACE(fresh ? "depois de dobrar, um processo novo" : "este processo");
            if (fresh) {
                sim::hold_machine([] {});
                sim::use_machine(m.root());
            }
            for (int i = 0; i + 1 < kTheirs; ++i) EXPECT_TRUE(has_value(fmt::format("Deles{}", i))) << i;
            EXPECT_EQ(has_value(fmt::format("Deles{}", kTheirs - 1)), last_made);
            for (int i = 0; i < ours; ++i) EXPECT_TRUE(has_value(fmt::format("Nosso{}", i))) << i;
            EXPECT_TRUE(has_value("Depois"));
        }
    }
}

// A write that never finished and was appended to before anyone cut it: the change after it is
// read, the unfinished one is not, and the file stays readable.
TEST(SimMachineState, AnUnfinishedChangeFollowedByAWholeOneLosesOnlyItself) {
    TempMachine m;
    ASSERT_TRUE(reg::create_key(reg::Hive::CurrentUser, kKey));
    ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, kKey, "Um", reg::Value::dword(1)));
    const std::string changes = m.root() + "/machine.changes";
    const std::string first = slurp(changes);
    ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, kKey, "Dois", reg::Value::dword(2)));
    const std::string second = slurp(changes).substr(first.size());
    ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, kKey, "Tres", reg::Value::dword(3)));
    const std::string third = slurp(changes).substr(first.size() + second.size());
    spill(changes, first + second.substr(0, second.size() / 2) + third);
    EXPECT_EQ(values_seen_by_a_new_process({"Um", "Dois", "Tres"}), 64u + 1u + 4u);
}

TEST(SimMachineState, ChangesMadeForAMachineJsonReplacedSinceAreNotApplied) {
    TempMachine m;
    const std::string file = m.root() + "/machine.json";
    const std::string original = slurp(file);
    sim::set_prompt_policy("hang");
    ASSERT_TRUE(std::filesystem::exists(m.root() + "/machine.changes"));
    // Someone replaces machine.json with a machine of their own (no lock, nothing else running).
    Json other = Json::parse(original);
    other["computerName"] = "OUTRO-PC";
    spill(file + ".novo", other.dump(2));
    std::filesystem::rename(file + ".novo", file);
    sim::use_machine(m.root());
    EXPECT_EQ(sim::prompt_policy(), "accept");
    EXPECT_EQ(sim::read_state()["computerName"], "OUTRO-PC");
    EXPECT_FALSE(std::filesystem::exists(m.root() + "/machine.changes"));
}

}  // namespace
}  // namespace zt
