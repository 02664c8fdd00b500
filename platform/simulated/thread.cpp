#include "platform/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "common/text.h"
#include "platform/simulated/machine.h"

namespace zt::thread {

namespace {

// The whole names given to threads (the kernel keeps only 15 bytes), by thread id.
struct Names {
    std::mutex m;
    std::map<uint32_t, std::string> by_tid;
};
Names& names() {
    static Names n;
    return n;
}

uint32_t current_tid() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

bool failing(std::string_view call, uint32_t tid) {
    return sim::has_machine() && sim::injected(call, std::to_string(tid)).has_value();
}

std::optional<std::string> read_small(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

void set_current_name(std::string_view name) {
    const std::string n(name.substr(0, 15));  // the kernel keeps 15 bytes
    ::pthread_setname_np(::pthread_self(), n.c_str());
    std::lock_guard l(names().m);
    names().by_tid[current_tid()] = std::string(name);
}

namespace {
thread_local int t_priority = kPriorityNormal;
}  // namespace

int current_priority() { return t_priority; }

bool set_current_priority(int priority) {
    if (sim::has_machine() && sim::injected("thread.priority", std::to_string(current_tid()))) return false;
    t_priority = priority;
    return true;
}

std::vector<uint32_t> own_thread_ids() {
    if (sim::has_machine() && sim::injected("thread.snapshot")) return {};
    std::vector<uint32_t> ids;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        uint32_t tid = 0;
        auto r = std::from_chars(name.data(), name.data() + name.size(), tid);
        if (r.ec == std::errc() && r.ptr == name.data() + name.size()) ids.push_back(tid);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<ThreadCpu> thread_cpu_info(uint32_t tid) {
    if (failing("thread.open", tid)) return std::nullopt;
    // /proc/<tid> serves every thread of the host, ours and those of other processes alike.
    const std::string dir = "/proc/" + std::to_string(tid);
    auto stat = read_small(dir + "/stat");
    if (!stat || failing("thread.times", tid)) return std::nullopt;
    // Fields after the name in parentheses: state is field 3, utime 14 and stime 15 (clock ticks).
    const size_t close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat->substr(close + 1));
    std::string field;
    uint64_t utime = 0, stime = 0;
    for (int n = 3; n <= 15 && rest >> field; ++n) {
        if (n == 14) utime = std::stoull(field);
        if (n == 15) stime = std::stoull(field);
    }
    const long hz = ::sysconf(_SC_CLK_TCK);
    const uint64_t per_tick = hz > 0 ? 10'000'000ull / static_cast<uint64_t>(hz) : 100'000ull;
    const uint64_t ticks = utime + stime;
    const uint64_t max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    ThreadCpu out;
    out.cpu_time_100ns = static_cast<int64_t>(ticks > max / per_tick ? max : ticks * per_tick);

    // As on Windows, only a name the program gave the thread: the whole of it, while the kernel
    // still shows its start (a thread id used again by an unnamed thread shows none).
    std::string comm = read_small(dir + "/comm").value_or("");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    std::string name;
    {
        std::lock_guard l(names().m);
        auto it = names().by_tid.find(tid);
        if (it != names().by_tid.end() && !comm.empty() && it->second.compare(0, comm.size(), comm) == 0)
            name = it->second;
    }
    out.description = text::utf8_to_utf16(name);
    if (out.description.size() > kMaxThreadDescriptionUnits) out.description.resize(kMaxThreadDescriptionUnits);
    return out;
}

std::optional<int64_t> current_thread_cpu_100ns() {
    timespec ts{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return std::nullopt;
    return static_cast<int64_t>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

}  // namespace zt::thread
