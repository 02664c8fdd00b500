// Threads: naming the current thread, so debuggers and process viewers show what it is, and the
// processor time of this process's own threads.
//
// Windows: SetThreadDescription; a Toolhelp thread snapshot (CreateToolhelp32Snapshot), OpenThread
// with THREAD_QUERY_LIMITED_INFORMATION, GetThreadTimes and GetThreadDescription. The simulated
// machine answers with the real threads of this process and the names set_current_name gave them;
// its call names: "thread.snapshot" (an empty list), "thread.open" and "thread.times" (no answer
// for a thread), matched against the thread id in decimal.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt::thread {

// Best effort; names longer than the system allows are cut.
void set_current_name(std::string_view name);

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

}  // namespace zt::thread
