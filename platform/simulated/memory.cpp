/*
 * Answers two memory queries from the "memory" object of the simulated machine's state, with
 * built-in figures for keys that are missing or no integers. performance_info counts in pages and
 * uses up one scripted reading per call, so it can change the state; global_status counts in bytes
 * and only reads. Both ask for an injected failure first, so a call failed that way uses up no
 * reading.
 */
#include "platform/memory.h"
#include "platform/memory_status.h"

#include <algorithm>

#include "common/json.h"
#include "platform/simulated/machine.h"

namespace zt::mem {

namespace {

constexpr uint64_t kDefaultTotal = 32ull << 30;

// A negative integer becomes 0, not def. Unsigned values are taken as they are, so figures above
// INT64_MAX survive.
uint64_t bytes_or(const json::Json& j, const char* key, uint64_t def) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return def;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    const int64_t v = it->get<int64_t>();
    return v < 0 ? 0 : static_cast<uint64_t>(v);
}

}  // namespace

OsResult<PerformanceInfo> performance_info() {
    if (auto code = sim::injected("mem.performance_info")) return err(os_error(*code));
    PerformanceInfo info;
    sim::with_state([&](json::Json& s, bool& changed) {
        static const json::Json kNone = json::Json::object();
        auto found = s.find("memory");
        const bool present = found != s.end() && found->is_object();
        if (present) {
            json::Json& mm = *found;
            // The front reading moves into physicalAvailable, where it stays in force once the
            // list is empty.
            if (auto r = mm.find("availableReadings"); r != mm.end() && r->is_array() && !r->empty()) {
                mm["physicalAvailable"] = r->front();
                r->erase(r->begin());
                changed = true;
            }
        }
        const json::Json& m = present ? *found : kNone;
        const uint64_t page = bytes_or(m, "pageSize", 4096);
        // A stored 0 would make the divisions below divide by zero.
        info.page_size = page == 0 ? 4096 : page;
        const uint64_t total = bytes_or(m, "physicalTotal", kDefaultTotal);
        const uint64_t avail = bytes_or(m, "physicalAvailable", total / 2);
        info.physical_total = total / info.page_size;
        info.physical_available = avail / info.page_size;
        // More available than total gives 0 in use, since the unsigned difference would wrap.
        const uint64_t used = total > avail ? total - avail : 0;
        info.commit_total = bytes_or(m, "commitTotal", used + (2ull << 30)) / info.page_size;
        info.commit_limit = bytes_or(m, "commitLimit", total + (8ull << 30)) / info.page_size;
        info.kernel_paged = bytes_or(m, "kernelPaged", 400ull << 20) / info.page_size;
        info.kernel_nonpaged = bytes_or(m, "kernelNonpaged", 200ull << 20) / info.page_size;
    });
    return info;
}

OsResult<GlobalStatus> global_status() {
    if (auto code = sim::injected("mem.global_status")) return err(os_error(*code));
    const json::Json st = sim::read_state();
    static const json::Json kNone = json::Json::object();
    auto found = st.find("memory");
    const json::Json& m = found != st.end() && found->is_object() ? *found : kNone;
    GlobalStatus g;
    g.total_phys = bytes_or(m, "physicalTotal", kDefaultTotal);
    // Capped at the total so that the subtraction for the load cannot wrap.
    g.avail_phys = std::min(bytes_or(m, "physicalAvailable", g.total_phys / 2), g.total_phys);
    g.load_pct = g.total_phys == 0 ? 0 : static_cast<uint32_t>((g.total_phys - g.avail_phys) * 100 / g.total_phys);
    return g;
}

}  // namespace zt::mem
