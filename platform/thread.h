// Threads: naming the current thread, so debuggers and process viewers show what it is, the
// processor time of this process's own threads, and parking a thread until a deadline.
//
// Windows: SetThreadDescription; a Toolhelp thread snapshot (CreateToolhelp32Snapshot), OpenThread
// with THREAD_QUERY_LIMITED_INFORMATION, GetThreadTimes and GetThreadDescription. The simulated
// machine answers with the real threads of this process and the names set_current_name gave them;
// its call names: "thread.snapshot" (an empty list), "thread.open" and "thread.times" (no answer
// for a thread), matched against the thread id in decimal. The current thread's own processor
// time: GetThreadTimes(GetCurrentThread()) on Windows, the thread's CPU clock on the workbench
// (real time in both; no machine call, so it can run on every tick).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace zt::thread {

// Best effort; names longer than the system allows are cut.
void set_current_name(std::string_view name);

// The calling thread's scheduling priority (GetThreadPriority, SetThreadPriority) in the system's
// levels: 0 normal, 15 time critical. The simulated machine keeps it per thread in memory; its
// call name "thread.priority" makes setting fail.
inline constexpr int kPriorityNormal = 0;
inline constexpr int kPriorityTimeCritical = 15;
int current_priority();
bool set_current_priority(int priority);

// The ids of this process's threads, in the snapshot's order; empty when it can't be taken.
std::vector<uint32_t> own_thread_ids();

// Longest thread description kept, in UTF-16 units.
inline constexpr size_t kMaxThreadDescriptionUnits = 256;

struct ThreadCpu {
    int64_t cpu_time_100ns = 0;  // kernel plus user time, saturating instead of overflowing
    std::u16string description;  // up to the first NUL, at most 256 units; empty without one
};

// None when the thread can't be opened for a limited query or its times can't be read.
std::optional<ThreadCpu> thread_cpu_info(uint32_t tid);

// Kernel plus user time of the calling thread in 100-ns units; none when it can't be read.
// Never allocates.
std::optional<int64_t> current_thread_cpu_100ns();

// Parks one thread until another wakes it or a deadline passes. A wake given while the thread is
// not parked is kept: the next park returns at once (and takes it). The deadline is on the clock
// in use (clk::wait_until): under a FakeClock, moving the clock ends a park whose deadline it
// reaches.
class Parker {
public:
    // True when a wake ended the park, false when the deadline passed first.
    bool park_until(clk::MonoTime deadline);
    void unpark();

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool notified_ = false;
};

}  // namespace zt::thread
