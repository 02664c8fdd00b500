// EcoQoS, memory priority, CPU sets and working-set limits on this test's own process.
// Wine answers some of these calls and lacks others; each test states what Wine answers and,
// on Windows, that the value read can be written back unchanged.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "platform/processes.h"

namespace zt {
namespace {

namespace pa = proc::access;

constexpr uint32_t kProcNotFound = 127;    // ERROR_PROC_NOT_FOUND: the system lacks the call
constexpr uint32_t kInvalidFunction = 1;  // ERROR_INVALID_FUNCTION: Wine's answer to an unknown class

bool on_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

proc::Handle self() {
    auto h = proc::open(proc::current_pid(), pa::query_information | pa::query_limited | pa::set_information |
                                                 pa::set_quota | pa::set_limited_information);
    if (!h) ADD_FAILURE() << h.error().text();
    return h ? std::move(*h) : proc::Handle();
}

TEST(WinProcessSettings, EcoQosIsReadAndWrittenBackOrFailsWithAnError) {
    auto h = self();
    auto st = proc::power_throttling(h);
    if (on_wine()) {
        // Wine has no GetProcessInformation: found missing at run time, an error like any other.
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().code, kProcNotFound);
        auto w = proc::set_power_throttling(h, {proc::kThrottleExecutionSpeed, proc::kThrottleExecutionSpeed});
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().code, kInvalidFunction);
        return;
    }
    if (!st) {
        // Windows 10 before 22H2 cannot read the power-throttling class.
        EXPECT_EQ(st.error().code, 87u) << st.error().text();
        return;
    }
    ASSERT_TRUE(proc::set_power_throttling(h, *st));
    EXPECT_EQ(*proc::power_throttling(h), *st);
}

TEST(WinProcessSettings, MemoryPriorityIsReadAndWrittenBackOrFailsWithAnError) {
    auto h = self();
    auto v = proc::memory_priority(h);
    if (on_wine()) {
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().code, kProcNotFound);
        auto w = proc::set_memory_priority(h, proc::kMemoryPriorityNormal);
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().code, kInvalidFunction);
        return;
    }
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_LE(*v, proc::kMemoryPriorityNormal);
    ASSERT_TRUE(proc::set_memory_priority(h, *v));
    EXPECT_EQ(*proc::memory_priority(h), *v);
}

TEST(WinProcessSettings, CpuSetsOfTheSystemAndOfThisProcess) {
    uint32_t needed = 0;
    auto sized = proc::system_cpu_set_information({}, needed);
    ASSERT_FALSE(sized);
    EXPECT_EQ(sized.error().code, 122u);
    ASSERT_GT(needed, 0u);
    std::vector<std::byte> buf(needed);
    uint32_t returned = 0;
    ASSERT_TRUE(proc::system_cpu_set_information(buf, returned));
    ASSERT_EQ(returned % proc::cpuset::record_size, 0u);
    std::set<uint32_t> ids;
    for (size_t at = 0; at + proc::cpuset::record_size <= returned; at += proc::cpuset::record_size) {
        uint32_t size = 0, id = 0;
        std::memcpy(&size, buf.data() + at + proc::cpuset::size, 4);
        std::memcpy(&id, buf.data() + at + proc::cpuset::id, 4);
        EXPECT_EQ(size, proc::cpuset::record_size);
        EXPECT_GE(id, 256u);  // CPU-set ids start at 256
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), proc::active_processor_count());

    auto h = self();
    const std::vector<uint32_t> one = {*ids.begin()};
    ASSERT_TRUE(proc::set_default_cpu_sets(h, one));
    auto got = proc::default_cpu_sets(h);
    if (on_wine()) {
        ASSERT_FALSE(got);  // Wine has no GetProcessDefaultCpuSets
        EXPECT_EQ(got.error().code, kProcNotFound);
    } else {
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, one);
    }
    ASSERT_TRUE(proc::set_default_cpu_sets(h, {}));
    if (!on_wine()) {
        EXPECT_TRUE(proc::default_cpu_sets(h)->empty());
    }
}

TEST(WinProcessSettings, WorkingSetLimitsAreReadWrittenBackAndTrimmed) {
    auto h = self();
    auto limits = proc::working_set_limits(h);
    ASSERT_TRUE(limits) << limits.error().text();
    EXPECT_GT(limits->minimum, 0u);
    EXPECT_LE(limits->minimum, limits->maximum);
    ASSERT_TRUE(proc::set_working_set_limits(h, *limits));
    EXPECT_EQ(*proc::working_set_limits(h), *limits);
    EXPECT_TRUE(proc::empty_working_set(h));
}

}  // namespace
}  // namespace zt
