/*
 * Forwards each request of the sampler to the platform layer's counter, memory, process and thread
 * functions, passing arguments and results through unchanged. The class holds no state, and
 * callers reach its one instance through system_platform.
 */
#include "agent/live/live_platform.h"

#include "platform/processes.h"
#include "platform/thread.h"

namespace zt::live {

namespace {

class SystemPlatform final : public LivePlatform {
public:
    counters::Status open_query(counters::QueryHandle& out) override { return counters::open_query(out); }
    counters::Status add_counter(counters::QueryHandle q, std::string_view path,
                                 counters::CounterHandle& out) override {
        return counters::add_english_counter(q, path, out);
    }
    counters::Status collect(counters::QueryHandle q) override { return counters::collect(q); }
    void close_query(counters::QueryHandle q) override { counters::close_query(q); }
    counters::Formatted formatted(counters::CounterHandle c) override { return counters::formatted_double(c); }
    counters::Raw raw(counters::CounterHandle c) override { return counters::raw_value(c); }
    counters::Status array(counters::CounterHandle c, std::span<uint64_t> buffer, uint32_t& bytes,
                           uint32_t& count) override {
        return counters::formatted_array(c, buffer, bytes, count);
    }
    OsResult<mem::PerformanceInfo> performance_info() override { return mem::performance_info(); }
    // Hands back the function itself; the query runs when the receiver calls it.
    processes::ProcessQuery process_query() override { return proc::query_process_information; }
    uint32_t processor_count() override { return proc::active_processor_count(); }
    // Measures the calling thread, so the sampler must ask from its own thread.
    std::optional<int64_t> thread_cpu_100ns() override { return thread::current_thread_cpu_100ns(); }
    uint32_t own_pid() override { return proc::current_pid(); }
};

}  // namespace

LivePlatform& system_platform() {
    // Built on the first call, which C++ makes safe across threads, and kept until exit; callers
    // never own it.
    static SystemPlatform p;
    return p;
}

}  // namespace zt::live
