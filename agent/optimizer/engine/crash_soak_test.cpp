// Abrupt ends: a copy of the program activates the Turbo and is killed (SIGKILL) at a different
// moment each round, in the middle of any system call or store write, or just after the
// activation; the next copy's start-up undoes what the earlier one left. After every round the
// machine must come back to what it was before the first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include <fmt/format.h>

#include "agent/optimizer/engine/engine.h"
#include "agent/optimizer/engine/engine_test_util.h"
#include "agent/optimizer/store/snapshot_store.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"
#include "tests/support/child_mode.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

// One round: start the engine (its start-up reverts what an earlier round left), activate
// "competitivo" and end without closing anything. ZANTOR_SIM_KILL_AT, set from the argument
// before the first simulated call, kills the process at that call.
int crash_round(const std::vector<std::string>& args) {
    if (!args.empty()) ::setenv("ZANTOR_SIM_KILL_AT", args[0].c_str(), 1);
    auto engine = engine_start();
    if (!engine) return 3;
    auto view = optimizer_request(engine->sender, EngineCommand::activate("competitivo"));
    if (!view || view->active_profile != "competitivo") return 4;
    std::_Exit(0);  // an end without the shutdown, like a crash after the activation
}
ZT_CHILD_MODE("engine-crash-round", crash_round);

// A session that activates "competitivo" and undoes it all with "Reverter tudo": it leaves a
// store file that holds no record.
int activate_and_revert_all(const std::vector<std::string>&) {
    auto engine = engine_start();
    if (!engine) return 3;
    auto view = optimizer_request(engine->sender, EngineCommand::activate("competitivo"));
    if (!view || view->active_profile != "competitivo") return 4;
    if (!optimizer_request(engine->sender, EngineCommand::revert_all())) return 5;
    std::_Exit(0);
}
ZT_CHILD_MODE("engine-activate-revert-all", activate_and_revert_all);

constexpr uint32_t kKilled = 0xC000013Au;

// What the Turbo changes and must give back: the processes' settings (a default left out of the
// record reads as the default), the services, the power schemes and the registry.
Json changeable(const Json& state) {
    Json out = Json::object();
    Json procs = Json::array();
    for (const auto& record : state["processes"]) {
        const Json p = sim::process_with_defaults(record);
        Json kept = {{"pid", p["pid"]}};
        for (const char* k : {"priorityClass", "ecoQos", "cpuSets", "memoryPriority", "minWorkingSet", "maxWorkingSet",
                              "workingSetFlags"})
            if (p.contains(k)) kept[k] = p[k];
        procs.push_back(std::move(kept));
    }
    out["processes"] = std::move(procs);
    for (const char* k : {"services", "power", "registry"})
        if (state.contains(k)) out[k] = state[k];
    return out;
}

TEST(CrashSoak, EveryActivationIsRevertedAfterAKill) {
    zt::testing::TempMachine machine;
    sim::with_state([](Json& s, bool& changed) {
        s["self"]["isAdmin"] = true;  // every change is made, and undone, by the engine itself
        changed = true;
    });
    const char* names[] = {"slack.exe", "Telegram.exe", "OneDrive.exe", "ms-teams.exe", "Dropbox.exe"};
    for (int i = 0; i < 30; ++i) {
        const std::string name = names[i % std::size(names)];
        ASSERT_TRUE(sim::start_process(
            {{"name", name}, {"path", "C:\\Users\\Gamer\\AppData\\Local\\" + name}, {"parentPid", 4120}}));
    }
    const Json before = changeable(sim::read_state());

    // Kill points spread over the whole run of a round (start-up, plan, every change and its
    // record; a round makes about 4,000 calls); a point past the end lets the round finish its
    // activation.
    std::mt19937 rng(27);
    std::vector<long> points = {1, 2, 5, 20, 60};
    for (int i = 0; i < 25; ++i) points.push_back(std::uniform_int_distribution<long>(60, 3500)(rng));
    points.push_back(1'000'000);
    int killed = 0, finished = 0;
    for (long at : points) {
        SCOPED_TRACE(fmt::format("morto na chamada {}", at));
        auto child = shell::spawn_self({"--zt-child", "engine-crash-round", std::to_string(at)});
        ASSERT_TRUE(child);
        auto code = child->wait(std::chrono::seconds(120));
        ASSERT_TRUE(code && *code);
        if (**code == kKilled) {
            ++killed;
        } else {
            ASSERT_EQ(**code, 0u);
            ++finished;
        }
    }
    EXPECT_GT(killed, 20);
    EXPECT_GE(finished, 1);

    // The last start-up undoes what the last round left.
    EngineChannel ch = engine_channel();
    EngineInputs in{std::move(ch.receiver), ch.sender.internal(), {}};
    EngineState st = engine_start_up(in);
    ASSERT_TRUE(st.actions);
    for (const auto& [id, s] : st.actions->store.items())
        EXPECT_FALSE(s.revert_on_close) << s.action_id << " " << target_label(s.target) << " ficou aplicado";
    EXPECT_EQ(changeable(sim::read_state()), before);
}

// A store file damaged after a kill in the middle of an activation: the changes that the record
// file beside it holds are still undone, and the start says that others may be in force.
TEST(CrashSoak, ARecordFileOverADamagedStoreFileIsStillUndone) {
    zt::testing::TempMachine machine;
    sim::with_state([](Json& s, bool& changed) {
        s["self"]["isAdmin"] = true;
        changed = true;
    });
    for (const char* name : {"slack.exe", "Telegram.exe", "OneDrive.exe"})
        ASSERT_TRUE(sim::start_process({{"name", name}, {"path", fmt::format("C:\\Program Files\\{}", name)}}));
    const Json before = changeable(sim::read_state());
    const std::string state_dir = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state";
    const std::string store = state_dir + "\\snapshots.json", log = state_dir + "\\snapshots.wal";
    auto run = [](std::vector<std::string> args) -> uint32_t {
        auto child = shell::spawn_self(args);
        if (!child) return 1;
        auto code = child->wait(std::chrono::seconds(120));
        return code && *code ? **code : 2;
    };

    // A point in the middle of the activation: the record file holds changes when the kill comes.
    bool killed_mid_activation = false;
    std::string tried;
    for (long at = 100; at <= 2000 && !killed_mid_activation; at += 100) {
        ASSERT_EQ(run({"--zt-child", "engine-activate-revert-all"}), 0u);
        ASSERT_EQ(changeable(sim::read_state()), before);
        const auto empty = snapshot_store_read(fs::read_file(store).value_or(""));
        ASSERT_TRUE(empty && empty->items.empty() && !fs::exists(log));
        const uint32_t code = run({"--zt-child", "engine-crash-round", std::to_string(at)});
        const std::string lines = fs::read_file(log).value_or("");
        tried += fmt::format(" {}: código {:#x}, {} bytes de registro;", at, code, lines.size());
        if (code != kKilled) continue;
        if (lines.find("{\"put\":") == std::string::npos || changeable(sim::read_state()) == before) continue;
        killed_mid_activation = true;
    }
    ASSERT_TRUE(killed_mid_activation) << tried;
    std::string text = fs::read_file(store).value();
    text.pop_back();  // one byte cut off
    ASSERT_TRUE(fs::write_file(store, text));

    auto engine = engine_start();
    ASSERT_TRUE(engine);
    auto view = optimizer_request(engine->sender, EngineCommand::state());
    ASSERT_TRUE(view) << view.error();
    ASSERT_FALSE(view->warnings.empty());
    const std::string& warning = view->warnings.front();
    EXPECT_TRUE(warning.starts_with("diário de snapshots ilegível (")) << warning;
    EXPECT_NE(warning.find("\"Reverter tudo\" as desfaz"), std::string::npos) << warning;
    EXPECT_NE(warning.find("podem continuar em vigor"), std::string::npos) << warning;
    auto back = optimizer_request(engine->sender, EngineCommand::revert_all());
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(back->pending.empty());
    EXPECT_EQ(changeable(sim::read_state()), before);
    ASSERT_TRUE(optimizer_request(engine->sender, EngineCommand::shutdown()));
    engine->thread.join();
}

}  // namespace
}  // namespace zt::opt
