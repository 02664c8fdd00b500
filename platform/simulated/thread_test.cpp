#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace zt {
namespace {

TEST(SimThreadName, TheSystemShowsTheNameCutToFifteenBytes) {
    std::string shown;
    std::thread([&] {
        thread::set_current_name("pravik-wmi-watcher");
        char buf[32] = {};
        ASSERT_EQ(::pthread_getname_np(::pthread_self(), buf, sizeof buf), 0);
        shown = buf;
    }).join();
    EXPECT_EQ(shown, "pravik-wmi-watc");
}

}  // namespace
}  // namespace zt
