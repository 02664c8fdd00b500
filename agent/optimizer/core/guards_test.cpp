/*
 * Checks the refusal of protected targets, the Windows folder test, the outcome texts and the
 * cooldown arithmetic. The folder test runs on a temporary simulated machine whose environment is
 * edited between cases; the cooldown test passes its own clock readings, so nothing waits for real
 * time.
 */
#include "agent/optimizer/core/guards.h"

#include <gtest/gtest.h>

#include "platform/processes.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

// An empty error means the target must pass. The folder and registry cases name system locations
// and still pass: this guard judges services and processes only.
TEST(Guards, TargetGuard) {
    struct Case {
        Target target;
        std::optional<std::string> error;
    } cases[] = {
        {ServiceTarget{"windefend"}, "proibido pela Lista Negra (L-13)"},
        {ServiceTarget{"OemSvc"}, std::nullopt},
        {ProcessTarget{4, "System", 0}, "alvo na lista de exclusão: processo do kernel"},
        {ProcessTarget{proc::current_pid(), "Zantor.exe", 1}, "alvo na lista de exclusão: o próprio agente"},
        {ProcessTarget{5000, "dwm.exe", 1}, "alvo na lista de exclusão: processo de sistema"},
        {ProcessTarget{5000, "vgtray.exe", 1}, "alvo na lista de exclusão: anti-cheat"},
        {ProcessTarget{5000, "slack.exe", 1}, std::nullopt},
        {PowerSchemeTarget{}, std::nullopt},
        {FolderTarget{"C:\\Windows\\Temp"}, std::nullopt},
        {RegistryTarget{"HKLM\\SYSTEM"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(target_label(c.target));
        auto r = target_guard(c.target);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(to_text(r.error()), *c.error);
        } else {
            EXPECT_TRUE(r);
        }
    }
}

TEST(Guards, SystemRootReason) {
    zt::testing::TempMachine machine;
    // Unset and empty are different cases: nullopt erases the variable, and the default folder
    // applies; an empty string stays set and switches the test off.
    auto set_root = [](std::optional<std::string> v) {
        sim::with_state([&](json::Json& s, bool& changed) {
            if (v) s["env"]["SystemRoot"] = *v;
            else s["env"].erase("SystemRoot");
            changed = true;
        });
    };
    struct Case {
        std::optional<std::string> root;
        const char* path;
        bool inside;
    } cases[] = {
        {"C:\\Windows", "C:\\Windows\\System32\\svchost.exe", true},
        {"C:\\Windows", "c:\\windows\\explorer.exe", true},
        {"C:\\Windows", "C:\\WindowsApps\\app.exe", true},  // a plain prefix test
        {"C:\\Windows", "D:\\Games\\game.exe", false},
        {"D:\\WINDOWS", "d:\\windows\\system32\\svchost.exe", true},
        {"D:\\WINDOWS", "C:\\Windows\\System32\\svchost.exe", false},
        {std::nullopt, "C:\\Windows\\notepad.exe", true},
        {"", "C:\\Windows\\notepad.exe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.root.value_or("<unset>")) + " " + c.path);
        // The variable is written before each call because system_root_reason reads it anew every
        // time.
        set_root(c.root);
        auto r = system_root_reason(c.path);
        EXPECT_EQ(r.has_value(), c.inside);
        if (r) {
            EXPECT_EQ(*r, "binário em %SystemRoot%");
        }
    }
}

TEST(Guards, OutcomeTextsAndQuotes) {
    EXPECT_EQ(to_text(ApplyOutcome::already_at_target()), "já estava no estado-alvo");
    EXPECT_EQ(to_text(ApplyOutcome::applied(12)), "aplicado (snapshot 12)");
    EXPECT_EQ(to_text(ApplyOutcome::auto_reverted("verificação: x")), "revertido automaticamente: verificação: x");
    EXPECT_EQ(to_text(ApplyOutcome::cooldown(5)), "em cooldown (5 s)");
    EXPECT_EQ(strip_quotes("C:\\sem aspas"), "C:\\sem aspas");
    // Quotes in the middle go as well, not just an enclosing pair.
    EXPECT_EQ(strip_quotes("\"C:\\a b\\\"x\"\""), "C:\\a b\\x");
}

TEST(Guards, CooldownMap) {
    using namespace std::chrono;
    CooldownMap map;
    // Five hours in, so the reading ten seconds earlier used below is still positive.
    const clk::MonoTime t0(hours(5));
    // The key comes from target_key, the form under which a real process target would be recorded.
    const std::string key = target_key(ProcessTarget{900, "slack.exe", 77});
    EXPECT_EQ(map.remaining("A-PROC-WS-TRIM-COND", key, 1800, t0), std::nullopt);
    map.record("A-PROC-WS-TRIM-COND", key, t0);
    EXPECT_EQ(map.remaining("A-PROC-WS-TRIM-COND", key, 1800, t0 + seconds(100)), 1700u);
    // Elapsed time is cut to whole seconds: 100.999 s counts as 100, so 1800 - 100 = 1700 remain.
    EXPECT_EQ(map.remaining("A-PROC-WS-TRIM-COND", key, 1800, t0 + milliseconds(100'999)), 1700u);
    EXPECT_EQ(map.remaining("A-PROC-WS-TRIM-COND", key, 1800, t0 - seconds(10)), 1800u);  // clock behind
    // The cooldown ends at exactly its length, not one second after it.
    EXPECT_EQ(map.remaining("A-PROC-WS-TRIM-COND", key, 1800, t0 + seconds(1800)), std::nullopt);
    // The same target under another action has no entry, so one action's cooldown does not hold
    // back another.
    EXPECT_EQ(map.remaining("A-TEMP-QUARANTINE", key, 21600, t0 + seconds(1)), std::nullopt);

    map.record("A-TEMP-QUARANTINE", "dir:c:\\t", t0);
    map.record("A-PROC-WS-TRIM-COND", key, t0 + seconds(5));  // replaces
    EXPECT_EQ(map.last("A-PROC-WS-TRIM-COND", key), t0 + seconds(5));
    // Two entries exist here, as the second record for the same pair replaced the first.
    // Forgetting goes by target key alone, whatever the action, and leaves the folder's entry.
    map.forget_target(key);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_TRUE(map.last("A-TEMP-QUARANTINE", "dir:c:\\t"));
}

}  // namespace
}  // namespace zt::opt
