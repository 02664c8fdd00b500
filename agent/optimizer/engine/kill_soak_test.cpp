// The kill -9 soak of the engine with elevated batches: an engine in a child process activates a
// profile that stops OEM services (through the elevated worker, another child), applies and undoes
// the Memory Management fix, and is killed at a random moment; in other runs the worker kills
// itself at a random moment, or just before a change. Then the next start and "Reverter tudo" (and
// the fix's undo) must leave the machine exactly as it was. The worker is this test executable's
// "--elevated-batch" mode (elevated_client_test.cpp), which also takes the kill orders.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "agent/optimizer/engine/engine_commands.h"
#include "agent/optimizer/engine/engine_test_util.h"
#include "agent/optimizer/registry/builtin_actions.h"
#include "common/json.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "platform/simulated/machine.h"
#include "tests/support/child_mode.h"
#include "tests/support/test_processes.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using json::Json;
using Clock = std::chrono::steady_clock;

const std::string kSoakProfiles = "C:\\Users\\Gamer\\soak.toml";
const std::string kMm = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";

EngineState real_engine() {
    EngineOptions o;
    o.make_actions = action_registry;
    return testing::start_state(std::move(o));
}

// The engine's whole session, as the child runs it.
int soak_engine(const std::vector<std::string>& args) {
    if (args.empty()) return 2;
    EngineState st = real_engine();
    if (!st.actions) return 3;
    const EngineCommand steps[] = {
        EngineCommand::load_file(args[0]), EngineCommand::activate("soak"), EngineCommand::fix_tweakpack(),
        EngineCommand::revert_all(),       EngineCommand::undo_tweakpack(), EngineCommand::activate("soak"),
        EngineCommand::deactivate(),
    };
    for (const auto& c : steps) (void)engine_dispatch(st, c);
    return 0;
}
ZT_CHILD_MODE("soak-engine", soak_engine);

void tell_worker(Json how) {
    sim::with_state([&](Json& s, bool& changed) {
        s["testWorker"] = std::move(how);
        changed = true;
    });
}

// A machine with something for every step to change: OEM services running, the Memory Management
// values a tweak pack leaves (mitigations off), Balanced with its power saving on.
void prepare() {
    ASSERT_TRUE(fs::write_file(kSoakProfiles, "schema = \"pravik.profiles/2\"\n"
                                          "[[profiles]]\nid = \"soak\"\nname = \"Soak\"\n"
                                          "power_plan = \"high-performance\"\nbaixa_latencia = true\n"
                                          "stop_services = [\"VortexControlSvc\", \"VortexUpdateSvc\"]\n"));
    sim::with_state([](Json& s, bool& changed) {
        Json& mm = s["registry"][kMm];
        mm["DisablePagingExecutive"] = {{"type", "REG_DWORD"}, {"data", 1}};
        mm["FeatureSettingsOverride"] = {{"type", "REG_DWORD"}, {"data", 3}};
        mm["FeatureSettingsOverrideMask"] = {{"type", "REG_DWORD"}, {"data", 3}};
        s["services"]["VortexUpdateSvc"]["state"] = 4;
        changed = true;
    });
}

// What the engine and the worker may change.
Json machine_parts() {
    const Json s = sim::read_state();
    return Json{{"services", s["services"]}, {"registry", s["registry"]}, {"power", s["power"]}};
}

// Another process on this machine still runs (the engine's worker outlives a killed engine). A
// process in the middle of its exec shows no environment, so this alone cannot say that none runs.
bool machine_process_running(const std::string& root) {
    const std::string needle = std::string(sim::kMachineEnv) + "=" + root;
    DIR* d = ::opendir("/proc");
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == ::getpid()) continue;
        const std::string text = zt::testing::ler_proc(static_cast<pid_t>(pid), "environ");
        for (size_t at = 0; at < text.size();) {
            const size_t nul = text.find('\0', at);
            const std::string var = text.substr(at, nul == std::string::npos ? std::string::npos : nul - at);
            if (var == needle) found = true;
            if (nul == std::string::npos) break;
            at = nul + 1;
        }
        if (found) break;
    }
    ::closedir(d);
    return found;
}

// This process adopts the processes its children leave behind while it lives (a worker whose
// engine was killed, even one still starting), so that it can wait for every one of them.
struct AdoptOrphans {
    AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// Waits until every process this one started, and every one they left behind, has ended.
bool descendants_ended(std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (true) {
        const pid_t r = ::waitpid(-1, nullptr, WNOHANG);
        if (r > 0) continue;
        if (r < 0 && errno == ECHILD) return true;
        if (r < 0 && errno != EINTR) return false;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

struct SoakRun {
    int number;
    int mode;            // 0: engine killed; 1: worker killed; 2: both; 3: worker killed before a change
    int engine_kill_ms;  // -1: not killed
    int worker_die_ms;   // -1: not told
};

std::string describe(const SoakRun& r) {
    return "corrida " + std::to_string(r.number) + ", modo " + std::to_string(r.mode) + ", motor morto em " +
           std::to_string(r.engine_kill_ms) + " ms, ajudante em " + std::to_string(r.worker_die_ms) + " ms";
}

// Runs whose next start found changes to undo (the soak would prove nothing without them).
int g_runs_with_changes_left = 0;

// One run on a fresh machine; the run's length in real time.
std::chrono::milliseconds run_once(const SoakRun& r) {
    SCOPED_TRACE(describe(r));
    zt::testing::TempMachine machine;
    prepare();
    const Json before = machine_parts();
    Json told = Json::object();
    if (r.worker_die_ms >= 0) told["dieAfterMs"] = r.worker_die_ms;
    if (r.mode == 3) told["killWhenPending"] = true;
    tell_worker(told);

    AdoptOrphans adopt;
    const auto start = Clock::now();
    auto child = shell::spawn_self({"--zt-child", "soak-engine", kSoakProfiles});
    EXPECT_TRUE(child);
    if (!child) return {};
    if (r.engine_kill_ms >= 0) {
        auto ended = child->wait(std::chrono::milliseconds(r.engine_kill_ms));
        if (ended && !ended->has_value()) (void)child->terminate(9);
    }
    auto ended = child->wait(std::chrono::seconds(120));
    EXPECT_TRUE(ended && ended->has_value()) << "the engine did not end";
    const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // A worker the killed engine left behind finishes first, as it would before the next start.
    EXPECT_TRUE(descendants_ended(std::chrono::seconds(60))) << "a worker did not end";
    EXPECT_FALSE(machine_process_running(sim::machine_root()));

    // The next start, then what a user does to get everything back.
    tell_worker(Json::object());
    {
        EngineState st = real_engine();
        EXPECT_TRUE(st.actions);
        if (!st.actions) return length;
        if (!st.actions->store.items().empty() || machine_parts() != before) ++g_runs_with_changes_left;
        EXPECT_TRUE(engine_dispatch(st, EngineCommand::revert_all()));
        (void)engine_dispatch(st, EngineCommand::undo_tweakpack());
        EXPECT_TRUE(st.actions->store.items().empty()) << json::dump(snapshot_to_json(st.actions->store.items().begin()->second));
        EXPECT_TRUE(st.actions->undo_failures.empty());
    }
    // Nothing of the interrupted batches is left in the folder the user can write.
    if (const auto left = fs::list_dir("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev"))
        for (const auto& e : *left) ADD_FAILURE() << "sobrou em elev: " << e.name;
    const Json after = machine_parts();
    for (const char* part : {"services", "registry", "power"})
        EXPECT_TRUE(json::strict_equal(after[part], before[part]))
            << part << "\nantes:  " << json::dump(before[part]) << "\ndepois: " << json::dump(after[part]);
    return length;
}

TEST(KillSoak, ElevatedBatchesEndWithTheMachineAsItWas) {
    // A whole session untouched gives the span the kills are spread over.
    const auto whole = run_once({0, 0, -1, -1});
    ASSERT_GT(whole.count(), 0);
    int runs = 12;
    if (const char* n = std::getenv("ZT_SOAK_RUNS")) runs = std::atoi(n);
    std::mt19937 rng(20240501);
    for (int i = 1; i <= runs && !HasFailure(); ++i) {
        const int mode = i % 4;
        std::uniform_int_distribution<int> engine_ms(0, static_cast<int>(whole.count()));
        std::uniform_int_distribution<int> worker_ms(0, 60);
        SoakRun r{i, mode, -1, -1};
        if (mode == 0 || mode == 2) r.engine_kill_ms = engine_ms(rng);
        if (mode == 1 || mode == 2) r.worker_die_ms = worker_ms(rng);
        run_once(r);
    }
    std::printf("%d de %d corridas deixaram alterações para a próxima abertura\n", g_runs_with_changes_left, runs);
    EXPECT_GT(g_runs_with_changes_left, 0) << "no kill left anything to undo";
}

}  // namespace
}  // namespace zt::opt
