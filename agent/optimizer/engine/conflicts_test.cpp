#include "agent/optimizer/plan/conflicts.h"

#include <gtest/gtest.h>

#include "agent/optimizer/engine/engine_test_util.h"
#include "agent/profiles/power_plans.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kClosing =
    ". Os dois vão disputar o plano de energia; o app não encerra nem altera o outro programa.";

void start_named(const std::string& name, const std::string& path) {
    ASSERT_TRUE(sim::start_process(Json{{"name", name}, {"path", path}}));
}

class Conflicts : public ::testing::Test {
protected:
    void SetUp() override {
        tuner_cache_clear();
        last_power_change_clear();
    }
    void TearDown() override {
        tuner_cache_clear();
        last_power_change_clear();
    }

    zt::testing::TempMachine machine;
    clk::FakeClock clock;
    clk::ScopedClock scoped{clock};
};

TEST_F(Conflicts, TunersAreReportedByFolderOrSignatureOncePerImage) {
    sim::with_state([](Json& s, bool& changed) {
        s["signatures"] = {{"C:\\Tools\\pg\\processgovernor.exe", "BITSUM LLC"},
                           {"C:\\Apps\\agente\\BitsumSessionAgent.exe", "Bitsum LLC Europe"}};
        changed = true;
    });
    for (const char* signed_file :
         {"C:\\Tools\\pg\\processgovernor.exe", "C:\\Apps\\agente\\BitsumSessionAgent.exe"}) {
        ASSERT_TRUE(fs::create_dirs(*winpath::parent(signed_file)));
        ASSERT_TRUE(fs::write_file(signed_file, "MZ"));
    }
    start_named("ProcessLasso.exe", "C:\\Program Files\\Bitsum\\ProcessLasso.exe");  // marked, unsigned
    start_named("parkcontrol.exe", "C:\\Tools\\parkcontrol.exe");                    // neither
    start_named("processgovernor.exe", "C:\\Tools\\pg\\processgovernor.exe");        // signed, twice
    start_named("processgovernor.exe", "C:\\Tools\\pg\\processgovernor.exe");
    start_named("BitsumSessionAgent.exe", "C:\\Apps\\agente\\BitsumSessionAgent.exe");  // another signer

    auto c = detect_conflict(nullptr, 0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->severity, "info");
    EXPECT_FALSE(c->plan_change);
    ASSERT_EQ(c->processes.size(), 2u);
    EXPECT_EQ(c->processes[0].image, "processgovernor.exe");
    EXPECT_TRUE(c->processes[0].is_signed);
    EXPECT_EQ(c->processes[1].image, "processlasso.exe");
    EXPECT_EQ(c->processes[1].path, "C:\\Program Files\\Bitsum\\ProcessLasso.exe");
    EXPECT_FALSE(c->processes[1].is_signed);
    for (const auto& p : c->processes) EXPECT_EQ(p.vendor, "Bitsum (ParkControl / Process Lasso)");
    EXPECT_EQ(c->detail,
              "otimizador concorrente em execução: processgovernor.exe, processlasso.exe" + std::string(kClosing));

    // The engine's view carries it.
    EngineState st = testing::start_state();
    auto view = build_view(st);
    ASSERT_TRUE(view.conflict);
    EXPECT_EQ(view.conflict->detail, c->detail);
}

TEST_F(Conflicts, TheSearchIsReusedForTenSeconds) {
    EXPECT_FALSE(detect_conflict(nullptr, 0));
    const uint64_t scans = tuner_scans();
    start_named("ParkControl.exe", "C:\\Program Files\\Bitsum\\ParkControl\\ParkControl.exe");

    clock.advance(9999ms);
    EXPECT_FALSE(detect_conflict(nullptr, 0));
    EXPECT_EQ(tuner_scans(), scans);

    clock.advance(1ms);
    auto c = detect_conflict(nullptr, 0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->processes.at(0).image, "parkcontrol.exe");
    EXPECT_EQ(tuner_scans(), scans + 1);
}

TEST_F(Conflicts, ForeignPlanSwitchesAfterActivation) {
    const int64_t activated = 1'700'000'000'000;
    profiles::ResolvedProfile fast;
    fast.id = "competitivo";
    fast.power_plan = "alto-desempenho";
    profiles::ResolvedProfile no_plan;
    no_plan.id = "dia-a-dia";
    const auto balanced = *profiles::guid_from_text(profiles::kBalancedGuid);
    const auto high = *profiles::guid_from_text("8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C");

    struct Case {
        const char* name;
        const profiles::ResolvedProfile* active;
        std::optional<PowerSchemeChange> change;
        bool reported;
    } cases[] = {
        {"foreign switch", &fast, PowerSchemeChange{balanced, activated + 5'999, false}, true},
        {"at the activation", &fast, PowerSchemeChange{balanced, activated, false}, true},
        {"own switch", &fast, PowerSchemeChange{balanced, activated + 5'000, true}, false},
        {"before the activation", &fast, PowerSchemeChange{balanced, activated - 1, false}, false},
        {"to the expected plan", &fast, PowerSchemeChange{high, activated + 5'000, false}, false},
        {"profile without a plan", &no_plan, PowerSchemeChange{balanced, activated + 5'000, false}, false},
        {"no active profile", nullptr, PowerSchemeChange{balanced, activated + 5'000, false}, false},
        {"no switch seen", &fast, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.change) last_power_change_set(*c.change);
        else last_power_change_clear();
        auto found = detect_conflict(c.active, activated);
        ASSERT_EQ(found.has_value(), c.reported);
        if (!found) continue;
        EXPECT_EQ(found->severity, "warning");
        EXPECT_TRUE(found->processes.empty());
        ASSERT_TRUE(found->plan_change);
        EXPECT_EQ(found->plan_change->guid, "381b4222-f694-41f0-9685-ff5bb260df2e");
        EXPECT_EQ(found->plan_change->at_unix, static_cast<uint64_t>(c.change->at_ms / 1000));
        EXPECT_EQ(found->detail, "o plano de energia foi trocado por outro programa (ou pelo usuário) para "
                                 "381b4222-f694-41f0-9685-ff5bb260df2e" + std::string(kClosing));
    }
}

}  // namespace
}  // namespace zt::opt
