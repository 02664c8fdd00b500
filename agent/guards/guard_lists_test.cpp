/*
 * Checks the guard lists with tables whose rows hold an input and the expected answer. Hits in
 * mixed letter case and with either path separator stand beside near misses such as a missing
 * extension, an extra suffix or a stray space. The process rows also fix the order of the tests,
 * pid before name.
 */
#include "agent/guards/guard_lists.h"

#include <gtest/gtest.h>

#include "platform/processes.h"

namespace zt::guards {
namespace {

TEST(GuardLists, ProtectedProcessReason) {
    // Read at run time, so the rows for the agent itself use the same pid that the guard compares
    // with.
    const uint32_t self = proc::current_pid();
    struct Case {
        std::optional<uint32_t> pid;
        std::string image;
        const char* reason;  // nullptr: none
    } cases[] = {
        {4, "EasyAntiCheat.exe", "processo do kernel"},
        {0, "", "processo do kernel"},
        {4, "game.exe", "processo do kernel"},
        {self, "Zantor.exe", "o próprio agente"},
        {self, "svchost.exe", "o próprio agente"},
        {1200, "C:\\Windows\\System32\\SVCHOST.EXE", "processo de sistema"},
        {1200, "C:/Windows/System32/csrss.exe", "processo de sistema"},
        {1200, "System Idle Process", "processo de sistema"},
        {1200, "MsMpEng.exe", "processo de sistema"},
        {1200, "tiworker.exe", "processo de sistema"},
        {1200, "svchost", nullptr},
        {1200, "svchost.exe.bak", nullptr},
        {std::nullopt, "explorer.exe", "processo de sistema"},
        {std::nullopt, "Game.exe", nullptr},
        {1300, "D:\\Games\\BEService_x64.exe", "anti-cheat"},
        {1300, "vgc.exe", "anti-cheat"},
        {1300, "cs2.exe", nullptr},
        {1300, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        auto r = protected_process_reason(c.pid, c.image);
        if (c.reason) {
            // Stops the test on an empty result, since the next line dereferences it.
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, c.reason);
        } else {
            // The streamed *r is evaluated only when the expectation fails, which is when r holds
            // a value.
            EXPECT_FALSE(r) << *r;
        }
    }
}

TEST(GuardLists, ProtectedServices) {
    // Names are compared as given, without trimming: a space before or after "windefend" makes it
    // a different name.
    struct Case {
        const char* name;
        bool is_protected;
    } cases[] = {
        {"TrustedInstaller", true}, {"WINDEFEND", true}, {"wuauserv", true},    {"SecurityHealthService", true},
        {"BITS", true},             {"windefend2", false}, {" windefend", false}, {"WinDefend ", false},
        {"OemSvc", false},          {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_protected_service(c.name), c.is_protected) << c.name;
}

TEST(GuardLists, AnticheatImages) {
    // Only the file name counts. "xFiveM.exe" fails because the pattern is tied to the start of
    // the name, and "C:\Games\" fails because nothing is left after the last separator.
    struct Case {
        const char* image;
        bool anticheat;
    } cases[] = {
        {"FiveM.exe", true},
        {"fivem_b2944_GTAProcess.EXE", true},
        {"C:\\Users\\Gamer\\AppData\\Local\\FiveM\\FiveM_GameProcess.exe", true},
        {"FiveM.exe.bak", false},
        {"FiveM.dll", false},
        {"xFiveM.exe", false},
        {"RedM.exe", true},
        {"RedM", false},
        {"redm.exe.exe", true},  // the star also covers ".exe"
        {"x3.xem", true},
        {"GameGuard.des", true},
        {"atvi-randgrid_sr.exe", true},
        {"EasyAntiCheat_EOS_Setup.exe", true},
        {"easyanticheat", false},
        {"", false},
        {"C:\\Games\\", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_anticheat_image(c.image), c.anticheat) << c.image;
}

}  // namespace
}  // namespace zt::guards
