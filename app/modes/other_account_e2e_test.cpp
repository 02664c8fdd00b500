// A standard account on the simulated machine: the elevation prompt is approved with another
// administrator's password, so every elevated copy of the program runs as that administrator,
// with that account's profile folders (machine.json "elevatedEnv"). From the page's commands, with
// the real program as the copy: a DPC measurement and a frame-time proof work, and leave nothing
// in the user's exchange folder (the optimizer's batch: elevated_batch_e2e_test.cpp; restore defaults:
// padrao_cmds_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "agent/proof/measurer.h"
#include "app/testing/app_test_util.h"
#include "app/testing/proof_wait.h"
#include "app/commands/core.h"
#include "app/proof/proof_run.h"
#include "app/session/proof_state.h"
#include "common/json.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/scaled_clock.h"
#include "tests/support/accelerated.h"
#include "tests/support/sanitized.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

using app::testing::call;
using app::testing::ProgramAsElevatedCopy;
using json::Json;

constexpr const char* kElev = "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\elev";


// A machine whose prompt an administrator approves: the copy gets that account's variables.
struct OutraConta {
    zt::testing::TempMachine m;
    ProgramAsElevatedCopy program;
    OutraConta() {
        EXPECT_TRUE(fs::create_dirs("C:\\Users\\Admin\\AppData\\Local\\Temp"));
        zt::testing::prompt_approved_by_another_account();
    }
};


// Nothing of the copies' exchange is left in the user's folder, nor anything in the other account's.
void nada_sobrou() {
    for (const auto& e : fs::list_dir(kElev).value_or(std::vector<fs::DirEntry>{})) ADD_FAILURE() << e.name;
    EXPECT_FALSE(fs::exists("C:\\Users\\Admin\\AppData\\Local\\Zantor"));
}

TEST(OutraConta, ADpcMeasurement) {
    OutraConta conta;
    sim::with_state([](Json& s, bool& changed) {
        s["etw"]["script"] = Json{{"events", Json::array({Json{{"opcode", 68}, {"routine", "10"}, {"initial", 1},
                                                               {"ticks", 25000}}})}};
        changed = true;
    });
    zt::testing::Accelerated fast{20};
    auto core = core_start();
    host::App& app = core->app();
    const host::Answer r = call(app, "dpc_medir", {{"segundos", 5}});
    ASSERT_TRUE(r.ok) << r.body;
    const Json relatorio = Json::parse(r.body);
    EXPECT_EQ(relatorio["segundos"], 5);
    EXPECT_EQ(relatorio["nivel"], "ruim");
    EXPECT_EQ(zt::testing::elevation_prompts(), 1);
    core->shutdown();
    nada_sobrou();
}

TEST(OutraConta, AProofThroughThePrompt) {
    OutraConta conta;
    // The account may not capture frames: the frame-capture program runs in the elevated copy.
    sim::with_state([](Json& s, bool& changed) {
        s["self"]["groups"] = Json::array();
        s["captureSim"] = {{"fps", 100}, {"fpsTurbo", 130}};
        changed = true;
    });
    prova_em_andamento() = false;
    (void)prova_restauro().take();
    zt::testing::Accelerated fast{20, {std::string(kProvaThreadName)}};
    auto core = core_start();
    host::App& app = core->app();
    const host::Answer run = call(app, "prova_run", {{"pid", 9436}, {"name", "VALORANT-Win64-Shipping.exe"}});
    ASSERT_TRUE(run.ok) << run.body;
    ASSERT_TRUE(app::testing::esperar_fim_da_prova(app, std::chrono::minutes(3)));
    const Json st = Json::parse(call(app, "prova_status").body);
    ASSERT_EQ(st["fase"], "pronto") << st.dump();
    EXPECT_EQ(st["resultado"]["comparacao"]["veredito"], "Comprovado") << st["resultado"]["comparacao"].dump();
    EXPECT_GE(zt::testing::elevation_prompts(), 1);
    EXPECT_TRUE(fs::exists("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\prova\\ultima.csv"));
    core->shutdown();
    for (const auto& e : fs::list_dir(kElev).value_or(std::vector<fs::DirEntry>{}))
        EXPECT_NE(e.name.rfind("Zantor-prova-", 0), 0u) << e.name;
    EXPECT_FALSE(fs::exists("C:\\Users\\Admin\\AppData\\Local\\Zantor"));
}

}  // namespace
}  // namespace zt::app
