// The hook's threads at the program's end: joined once told to stop, except one held in an
// elevation prompt nobody answers, which the end does not wait for.
#include "app/session/desktop_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/processes.h"
#include "platform/shell.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::app {
namespace {

using namespace std::chrono_literals;

TEST(DesktopThreads, TheEndDoesNotWaitForAThreadHeldInAPrompt) {
    zt::testing::TempMachine machine;
    sim::set_prompt_policy("hang");
    DesktopThreads threads;
    std::promise<std::thread::id> asking;
    ASSERT_TRUE(threads.start("zantor-fps", [&](const StopSignal&) {
        asking.set_value(std::this_thread::get_id());
        (void)shell::run_as_admin(proc::current_exe_path(), {"--zt-child", "nada"});
    }));
    ASSERT_TRUE(threads.start("zantor-auto", [](const StopSignal& stop) {
        while (stop.pause_for(10ms)) {
        }
    }));
    const std::thread::id held = asking.get_future().get();
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!shell::waiting_on_prompt(held) && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(shell::waiting_on_prompt(held));

    // Far deadline: it returns as soon as only the held thread is left.
    const auto far = std::chrono::steady_clock::now() + 1h;
    EXPECT_FALSE(threads.stop_and_join_until(far, [](std::thread::id id) { return shell::waiting_on_prompt(id); }));
    EXPECT_TRUE(threads.stop_signal().requested());
    sim::set_prompt_policy("decline");  // answered at last: now it is joined
    EXPECT_TRUE(threads.stop_and_join_until(far));
}

}  // namespace
}  // namespace zt::app
