#include "platform/thread.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zt {
namespace {

TEST(WinThreads, OwnThreadsWithTheirDescriptionsAndTimes) {
    std::mutex m;
    std::condition_variable cv;
    uint32_t tid = 0;
    bool done = false;
    std::thread t([&] {
        thread::set_current_name("pravik-setup-scan-teste");
        {
            std::lock_guard l(m);
            tid = ::GetCurrentThreadId();
        }
        cv.notify_all();
        std::unique_lock l(m);
        cv.wait(l, [&] { return done; });
    });
    {
        std::unique_lock l(m);
        cv.wait(l, [&] { return tid != 0; });
    }
    const auto ids = thread::own_thread_ids();
    EXPECT_NE(std::find(ids.begin(), ids.end(), tid), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), static_cast<uint32_t>(::GetCurrentThreadId())), ids.end());
    auto info = thread::thread_cpu_info(tid);
    ASSERT_TRUE(info);
    EXPECT_GE(info->cpu_time_100ns, 0);
    // Wine keeps thread descriptions as Windows does; the name reads back whole.
    EXPECT_EQ(info->description, u"pravik-setup-scan-teste");
    EXPECT_FALSE(thread::thread_cpu_info(0xFFFFFFF0u));
    {
        std::lock_guard l(m);
        done = true;
    }
    cv.notify_all();
    t.join();
}

}  // namespace
}  // namespace zt
