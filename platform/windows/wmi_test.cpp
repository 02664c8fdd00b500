// Process-creation events from the system's WMI: a child of this test is reported.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/processes.h"
#include "platform/shell.h"
#include "platform/wmi.h"
#include "tests/support/child_mode.h"
#include "tests/support/under_wine.h"

namespace zt {
namespace {

using namespace std::chrono_literals;

ZT_CHILD_MODE("wmi-idle", [](const std::vector<std::string>&) {
    std::this_thread::sleep_for(5s);
    return 0;
});

std::string own_image_name() {
    const std::string path = proc::current_exe_path();
    return path.substr(path.find_last_of('\\') + 1);
}

std::string own_query() {
    return "SELECT * FROM __InstanceCreationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process' AND "
           "(TargetInstance.Name = '" + own_image_name() + "')";
}

// Whether it failed or not, the subscription leaves the thread outside any apartment: entering
// another kind of apartment then succeeds as the thread's first.
TEST(WinWmi, TheThreadLeavesTheApartmentWhenTheSubscriptionEnds) {
    std::thread([] {
        {
            auto events = wmi::ProcessStartEvents::subscribe(own_query());
            if (!events) {
                EXPECT_NE(events.error().step, wmi::Step::ComInit) << events.error().text();
            }
        }
        const HRESULT rc = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        EXPECT_EQ(rc, S_OK);
        if (SUCCEEDED(rc)) ::CoUninitialize();
    }).join();
}

TEST(WinWmi, AStartedChildIsReported) {
    const std::string wql = own_query();
    std::optional<uint32_t> reported;
    uint32_t child_pid = 0;
    std::thread([&] {  // a thread of its own, as the watcher has: it enters the apartment itself
        auto events = wmi::ProcessStartEvents::subscribe(wql);
        if (!events) {
            const auto& f = events.error();
            EXPECT_NE(f.error.code & 0x80000000u, 0u) << f.text();  // a failing HRESULT
            EXPECT_EQ(f.text(), wmi::error_text(f.error));
            if (under_wine() && f.step == wmi::Step::Query) {
                // Every step before the query ran against Wine's WMI; Wine has no event queries.
                GTEST_SKIP() << "o WMI do Wine não aceita consultas de eventos: " << f.text();
            }
            ADD_FAILURE() << wmi::step_name(f.step) << ": " << f.text();
            return;
        }
        auto child = shell::spawn_self({"--zt-child", "wmi-idle"});
        ASSERT_TRUE(child) << child.error().text();
        child_pid = child->pid();
        for (int i = 0; i < 15 && reported != child_pid; ++i) {
            auto next = events->next(1000ms);
            ASSERT_TRUE(next) << next.error().text();
            if (*next) reported = **next;
        }
        (void)child->terminate(0);
    }).join();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
    EXPECT_EQ(reported, child_pid);
}

}  // namespace
}  // namespace zt
