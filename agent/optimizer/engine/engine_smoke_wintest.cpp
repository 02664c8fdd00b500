// The optimizer engine on the real system: start-up in a scratch data folder, a built-in
// profile simulated, and a user's profile activated on a real child process and closed again.
#include <gtest/gtest.h>

#include <chrono>

#include "agent/optimizer/engine/engine.h"
#include "agent/optimizer/engine/view.h"
#include "common/winpath.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "tests/support/scratch_dir.h"
#include "platform/windows/win_util.h"
#include "tests/support/child_mode.h"

namespace zt {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;

// Runs in the spawned child. The sleep limits its life to a minute, should the test fail before it
// terminates the child.
int child_wait(const std::vector<std::string>&) {
    ::Sleep(60'000);
    return 0;
}
ZT_CHILD_MODE("engine-target", child_wait);

// Gives each test a real engine over its own data folder, started in SetUp and joined in TearDown.
class WinEngine : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = env::get("LOCALAPPDATA");
        // Has to precede engine_start, since the engine places its state and logs under this
        // folder.
        ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", win::wide(dir_.path()).c_str()));
        auto e = opt::engine_start();
        ASSERT_TRUE(e) << e.error();
        engine_.emplace(std::move(*e));
    }
    void TearDown() override {
        // Empty when SetUp failed before the engine started; TearDown runs even then and must
        // still restore the variable.
        if (engine_) {
            (void)opt::optimizer_request(engine_->sender, opt::EngineCommand::shutdown());
            // A std::thread destroyed while joinable ends the process. Joining first also keeps
            // the variable from changing under a running engine.
            engine_->thread.join();
        }
        ::SetEnvironmentVariableW(L"LOCALAPPDATA", saved_ ? win::wide(*saved_).c_str() : nullptr);
    }
    opt::EngineReply request(opt::EngineCommand c) { return opt::optimizer_request(engine_->sender, std::move(c)); }

    ScratchDir dir_;
    // Empty when the variable was not set; TearDown then passes null, which removes it again.
    std::optional<std::string> saved_;
    std::optional<opt::RunningEngine> engine_;
};

TEST_F(WinEngine, StartsInTheDataFolderAndSimulatesABuiltInProfile) {
    auto state = request(opt::EngineCommand::state());
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->snapshots_path, dir_ / "Zantor\\state\\snapshots.json");
    auto sim = request(opt::EngineCommand::simulate("competitivo"));
    ASSERT_TRUE(sim) << sim.error();
    EXPECT_EQ(sim->viewed_profile.value_or(""), "competitivo");
    EXPECT_FALSE(sim->items.empty());
    auto logs = fs::list_dir(dir_ / "Zantor\\logs");
    ASSERT_TRUE(logs) << logs.error().text();
    // Start-up and a simulation together share one log file.
    ASSERT_EQ(logs->size(), 1u);
    EXPECT_TRUE(logs->front().name.rfind("actions-", 0) == 0) << logs->front().name;
}

TEST_F(WinEngine, KnowsItRunsWithoutAdministratorRightsNonAdmin) {
    ZT_ONLY_AS_NON_ADMIN();
    auto state = request(opt::EngineCommand::state());
    ASSERT_TRUE(state) << state.error();
    EXPECT_FALSE(state->elevated);
}

TEST_F(WinEngine, ActivatesOnARealProcessAndPutsItBack) {
    // Starts this same test program in the child mode registered above as "engine-target".
    auto child = shell::spawn_self({"--zt-child", "engine-target"});
    ASSERT_TRUE(child) << child.error().text();
    const uint32_t pid = child->pid();
    // This handle stays open to the end of the test, so Windows cannot give the PID to another
    // process meanwhile.
    auto before = proc::open(pid, proc::access::query_limited);
    ASSERT_TRUE(before) << before.error().text();
    // Read before activation: the value the close must bring back, whatever priority the child
    // started with.
    const auto original = proc::priority_class(*before);
    ASSERT_TRUE(original) << original.error().text();

    // The child runs this very executable, so its image name can be taken from the current
    // process.
    const auto image = *winpath::file_name(proc::current_exe_path());
    // A background rule, because a file with foreground rules is refused on loading.
    const std::string doc = "schema = \"pravik.profiles/2\"\n"
                            "[[profiles]]\nid = \"teste\"\nname = \"Teste\"\n"
                            "[[profiles.rules]]\nid = \"alvo\"\ncategory = \"background\"\n"
                            "match = { image = [\"" + image + "\"] }\npriority = \"below-normal\"\n";
    const auto file = dir_ / "perfis.toml";
    ASSERT_TRUE(fs::write_file(file, doc));
    auto loaded = request(opt::EngineCommand::load_file(file));
    ASSERT_TRUE(loaded) << loaded.error();
    auto active = request(opt::EngineCommand::activate("teste"));
    ASSERT_TRUE(active) << active.error();
    EXPECT_EQ(active->active_profile.value_or(""), "teste");

    // Opened while the profile is active and used again after the close, so both readings concern
    // the same process.
    auto during = proc::open(pid, proc::access::query_limited);
    ASSERT_TRUE(during);
    EXPECT_EQ(*proc::priority_class(*during), proc::priority::below_normal);

    auto closed = request(opt::EngineCommand::deactivate());
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_FALSE(closed->active_profile);
    EXPECT_EQ(*proc::priority_class(*during), *original);
    (void)child->terminate(0);
}

}  // namespace
}  // namespace zt
