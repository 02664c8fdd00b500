#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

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

namespace zt {
namespace {

// A thread that stays alive until told to end, having named itself (or not).
class Parked {
public:
    explicit Parked(std::string name) {
        t_ = std::thread([this, name = std::move(name)] {
            if (!name.empty()) thread::set_current_name(name);
            {
                std::lock_guard l(m_);
                tid_ = static_cast<uint32_t>(::gettid());
            }
            cv_.notify_all();
            std::unique_lock l(m_);
            cv_.wait(l, [&] { return done_; });
        });
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return tid_ != 0; });
    }
    ~Parked() {
        {
            std::lock_guard l(m_);
            done_ = true;
        }
        cv_.notify_all();
        t_.join();
    }
    uint32_t tid() const { return tid_; }

private:
    std::mutex m_;
    std::condition_variable cv_;
    uint32_t tid_ = 0;
    bool done_ = false;
    std::thread t_;
};

TEST(SimThreads, OwnThreadsWithTheirWholeNamesAndTimes) {
    Parked named("pravik-setup-scan");
    Parked unnamed("");
    const auto ids = thread::own_thread_ids();
    EXPECT_NE(std::find(ids.begin(), ids.end(), named.tid()), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), unnamed.tid()), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), static_cast<uint32_t>(::gettid())), ids.end());

    auto a = thread::thread_cpu_info(named.tid());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->description, u"pravik-setup-scan");
    EXPECT_GE(a->cpu_time_100ns, 0);
    auto b = thread::thread_cpu_info(unnamed.tid());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->description, u"");
    EXPECT_FALSE(thread::thread_cpu_info(0xFFFFFFF0u));
}

TEST(SimThreads, InjectedFailures) {
    zt::testing::TempMachine machine("gaming-pc");
    Parked named("zantor-teste");
    sim::inject_failure("thread.open", 5, std::to_string(named.tid()), 1);
    EXPECT_FALSE(thread::thread_cpu_info(named.tid()));
    EXPECT_TRUE(thread::thread_cpu_info(named.tid()));
    sim::inject_failure("thread.times", 5, {}, 1);
    EXPECT_FALSE(thread::thread_cpu_info(named.tid()));
    sim::inject_failure("thread.snapshot", 5, {}, 1);
    EXPECT_TRUE(thread::own_thread_ids().empty());
    EXPECT_FALSE(thread::own_thread_ids().empty());
}

}  // namespace
}  // namespace zt
