/*
 * Opens the performance counter queries, adds counters to them by path and remembers which ones
 * could be added. Only a failure to open the main query is reported; another query or counter that
 * fails just stays unavailable and the rest carries on. open_main has to succeed before counters
 * are added to the main query or it is collected. Array reads go through read_array, which
 * enlarges the caller's buffer as needed.
 */
#include "agent/live/counter_set.h"

#include <algorithm>
#include <limits>

namespace zt::live {

namespace {

// Indexed by Ctr, so the order must be that of the enum; a path out of place would give one
// counter the readings of another.
constexpr std::array<std::string_view, kCounters> kPaths = {
    "\\Processor Information(_Total)\\% Processor Utility",
    "\\Memory\\Pages Input/sec",
    "\\Memory\\Pages Output/sec",
    "\\Paging File(_Total)\\% Usage",
    "\\Memory\\Standby Cache Core Bytes",
    "\\Memory\\Standby Cache Normal Priority Bytes",
    "\\Memory\\Standby Cache Reserve Bytes",
    "\\Memory\\Modified Page List Bytes",
    "\\Memory\\Free & Zero Page List Bytes",
    "\\GPU Engine(*)\\Utilization Percentage",
    "\\GPU Adapter Memory(*)\\Dedicated Usage",
    "\\GPU Adapter Memory(*)\\Shared Usage",
    "\\GPU Process Memory(*)\\Dedicated Usage",
    "\\Processor Information(*)\\Parking Status",
    "\\Processor Information(*)\\% Processor Utility",
};

}  // namespace

CounterSet::CounterSet(LivePlatform& p) : p_(p) {}

// The platform is held by reference and is used here, so it must outlive this object.
CounterSet::~CounterSet() {
    for (counters::QueryHandle q : {main_, gpu_, pvram_, cores_})
        if (q) p_.close_query(q);
}

void CounterSet::add(counters::QueryHandle q, Ctr c) {
    const size_t i = static_cast<size_t>(c);
    counters::CounterHandle h = 0;
    // Success with a zero handle counts as unavailable too, so an available counter has a non-zero
    // handle.
    avail_[i] = p_.add_counter(q, kPaths[i], h) == counters::kSuccess && h != 0;
    handles_[i] = avail_[i] ? h : 0;
}

counters::Status CounterSet::open_main() {
    counters::QueryHandle q = 0;
    const counters::Status s = p_.open_query(q);
    if (s != counters::kSuccess) return s;
    main_ = q;
    return counters::kSuccess;
}

void CounterSet::add_main_counters() {
    for (Ctr c : {Ctr::CpuUtility, Ctr::PagesInput, Ctr::PagesOutput, Ctr::PagingFileUsage, Ctr::StandbyCore,
                  Ctr::StandbyNormal, Ctr::StandbyReserve, Ctr::ModifiedList, Ctr::FreeZeroList})
        add(main_, c);
}

void CounterSet::open_gpu_engine() {
    counters::QueryHandle q = 0;
    if (p_.open_query(q) != counters::kSuccess || !q) return;
    gpu_ = q;
    // The query stays open even when this counter could not be added, so a non-zero gpu() does not
    // prove that there is data; available() does.
    add(gpu_, Ctr::GpuEngine);
    (void)p_.collect(gpu_);
}

void CounterSet::add_adapter_memory() {
    add(main_, Ctr::AdapterDedicated);
    add(main_, Ctr::AdapterShared);
}

void CounterSet::open_process_vram() {
    counters::QueryHandle q = 0;
    if (p_.open_query(q) != counters::kSuccess || !q) return;
    pvram_ = q;
    add(pvram_, Ctr::ProcessVram);
    (void)p_.collect(pvram_);
}

void CounterSet::collect_main() { (void)p_.collect(main_); }

void CounterSet::open_cores() {
    counters::QueryHandle q = 0;
    if (p_.open_query(q) != counters::kSuccess || !q) return;
    add(q, Ctr::CoreParking);
    add(q, Ctr::CoreUtility);
    // Either counter alone is enough to keep the query. cores_ is set only in that case, so the
    // destructor does not close q a second time.
    if (available(Ctr::CoreParking) || available(Ctr::CoreUtility)) {
        cores_ = q;
    } else {
        p_.close_query(q);
    }
}

counters::Status CounterSet::read_array(Ctr c, std::vector<uint64_t>& buffer, counters::ArrayItems& out) {
    // Emptied first, so a failed read cannot leave the items of an earlier one in out.
    out = counters::ArrayItems({}, 0, 0);
    counters::Status s = counters::kMoreData;
    for (int call = 0; call < kArrayReadCalls; ++call) {
        // The size travels as 32 bits, so a larger buffer is offered only up to that limit.
        const size_t have = std::min<size_t>(buffer.size() * sizeof(uint64_t), std::numeric_limits<uint32_t>::max());
        uint32_t bytes = static_cast<uint32_t>(have);
        uint32_t count = 0;
        s = p_.array(handle(c), buffer, bytes, count);
        if (s == counters::kSuccess) {
            out = counters::ArrayItems(buffer, static_cast<uint32_t>(have), count);
            return s;
        }
        if (s != counters::kMoreData) return s;
        // For 200000 needed bytes this gives 25000 + 1024 = 26024 units. The spare 8 KiB leaves
        // room for an array that grows before the next call.
        const size_t need = (static_cast<size_t>(bytes) + 7) / 8 + 1024;
        buffer.resize(std::max(buffer.size(), need), 0);
    }
    return s;
}

}  // namespace zt::live
