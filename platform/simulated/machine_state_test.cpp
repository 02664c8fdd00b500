// The simulated machine's state shared through its folder: a change writes what changed, not the
// whole machine, and every other process (children, an abrupt end, an editor outside the program)
// still sees every change.
#include "platform/simulated/machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/json.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/simulated/machine_test_util.h"
#include "platform/simulated/process_table.h"
#include "tests/support/child_mode.h"
#include "tests/support/temp_machine.h"

namespace zt {
namespace {

using json::Json;
using testing::exit_code_of;
using testing::slurp;
using testing::spill;
using testing::TempMachine;

// Bytes this process has handed to write calls so far.
uint64_t bytes_written_by_process() {
    std::ifstream in("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (in >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

void add_processes(int n) {
    sim::with_state([&](Json& s, bool& changed) {
        for (int i = 0; i < n; ++i)
            s["processes"].push_back({{"pid", 40000 + 4 * i}, {"name", "slack.exe"}, {"parentPid", 4120},
                                      {"createTime", 133765632600000000 + i}});
        changed = true;
    });
}

TEST(SimMachineState, AChangeWritesWhatChangedNotTheWholeMachine) {
    TempMachine m;
    add_processes(500);
    const size_t machine_size = sim::read_state().dump(2).size();
    ASSERT_GT(machine_size, 80'000u);
    const auto before = bytes_written_by_process();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(sim::update_process(40000 + 4 * i, [](Json& p) { p["priorityClass"] = 64; }));
        ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, "Control Panel\\Mouse", "MouseSpeed",
                                   reg::Value::sz(std::to_string(i))));
    }
    const auto written = bytes_written_by_process() - before;
    // Two hundred changes: a few hundred bytes each, where each used to rewrite the whole file.
    EXPECT_LT(written, 200u * 1024) << "de uma máquina de " << machine_size << " bytes";
    EXPECT_EQ((*sim::find_process(40000 + 4 * 99))["priorityClass"], 64);
}

// A child checks what its parent changed, then changes the machine itself.
int child_sees_and_changes(const std::vector<std::string>& args) {
    auto p = sim::find_process(40000);
    if (!p || (*p)["priorityClass"] != 64) return 2;
    auto v = reg::get_value(reg::Hive::CurrentUser, "Software\\Zantor", "DoPai");
    if (!v || v->as_string() != "pai") return 3;
    if (!sim::update_process(40004, [](Json& q) { q["priorityClass"] = 16384; })) return 4;
    if (!reg::set_value(reg::Hive::CurrentUser, "Software\\Zantor", "DoFilho", reg::Value::sz("filho"))) return 5;
    // An abrupt end: no fold, the change file keeps what this process did.
    if (!args.empty() && args[0] == "abrupt") std::_Exit(0);
    return 0;
}
ZT_CHILD_MODE("sees-and-changes", child_sees_and_changes);

TEST(SimMachineState, ProcessesSeeEachOthersChangesWhateverTheWayTheyEnd) {
    for (const char* end : {"normal", "abrupt"}) {
        SCOPED_TRACE(end);
        TempMachine m;
        add_processes(2);
        ASSERT_TRUE(sim::update_process(40000, [](Json& p) { p["priorityClass"] = 64; }));
        ASSERT_TRUE(reg::create_key(reg::Hive::CurrentUser, "Software\\Zantor"));
        ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, "Software\\Zantor", "DoPai", reg::Value::sz("pai")));
        ASSERT_EQ(exit_code_of({"--zt-child", "sees-and-changes", end}), 0u);
        EXPECT_EQ((*sim::find_process(40004))["priorityClass"], 16384);
        EXPECT_EQ(reg::get_value(reg::Hive::CurrentUser, "Software\\Zantor", "DoFilho")->as_string(), "filho");
        const Json file = Json::parse(slurp(m.root() + "/machine.json"));
        if (std::string(end) == "normal") {
            // The child folded every change, its parent's too, into machine.json when it ended.
            EXPECT_FALSE(std::filesystem::exists(m.root() + "/machine.changes"));
            EXPECT_TRUE(file == sim::read_state());
        } else {
            EXPECT_TRUE(std::filesystem::exists(m.root() + "/machine.changes"));
        }
        // A process that starts now reads the same machine.
        sim::use_machine(m.root());
        EXPECT_EQ(reg::get_value(reg::Hive::CurrentUser, "Software\\Zantor", "DoFilho")->as_string(), "filho");
        EXPECT_EQ((*sim::find_process(40000))["priorityClass"], 64);
    }
}

TEST(SimMachineState, AnEditorHoldingTheMachineSeesEveryChangeAndEveryoneSeesItsEdit) {
    TempMachine m;
    add_processes(1);
    ASSERT_TRUE(sim::update_process(40000, [](Json& p) { p["priorityClass"] = 64; }));
    const std::string file = m.root() + "/machine.json";
    sim::hold_machine([&] {
        Json s = Json::parse(slurp(file));
        EXPECT_EQ(s["processes"].back()["priorityClass"], 64);
        s["promptPolicy"] = "decline";
        spill(file + ".novo", s.dump(2));
        std::filesystem::rename(file + ".novo", file);
    });
    EXPECT_EQ(sim::prompt_policy(), "decline");
    EXPECT_EQ((*sim::find_process(40000))["priorityClass"], 64);
}

int child_injects(const std::vector<std::string>&) {
    sim::inject_failure("fs.read", 32, "alvo", 1);
    return 0;
}
ZT_CHILD_MODE("injects", child_injects);

TEST(SimMachineState, AFailureInjectedByAnotherProcessMeetsTheNextCall) {
    TempMachine m;
    ASSERT_TRUE(fs::write_file("C:\\alvo.txt", "x"));
    ASSERT_TRUE(fs::read_file("C:\\alvo.txt"));  // seen without failures
    ASSERT_EQ(exit_code_of({"--zt-child", "injects"}), 0u);
    auto r = fs::read_file("C:\\alvo.txt");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, 32u);
    EXPECT_TRUE(fs::read_file("C:\\alvo.txt"));
}

TEST(SimMachineStateDeathTest, AChangeOutsideThePlaceItNamesIsCaught) {
    TempMachine m;
    add_processes(1);
    EXPECT_EXIT(sim::with_state([](Json& s, bool& changed) {
                    sim::changes_within(Json::array({"processes", 0}));
                    s["promptPolicy"] = "hang";
                    changed = true;
                }),
                ::testing::ExitedWithCode(1), "mudança fora de");
}

}  // namespace
}  // namespace zt
