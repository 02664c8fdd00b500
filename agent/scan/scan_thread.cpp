/*
 * Runs one scan, publishes its report, and then starts the sampler with values drawn from that
 * report. ReportSlot shares the finished, read-only report between threads under a mutex, and the
 * host's gate keeps the sampler from being started twice.
 */
#include "agent/scan/scan_thread.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "agent/scan/scan.h"
#include "common/json.h"
#include "platform/thread.h"

namespace zt::scan {

// The caller gets its own share of the report, which stays valid after a later put replaces it.
std::shared_ptr<const SetupReport> ReportSlot::get() const {
    std::lock_guard lock(m_);
    return report_;
}

void ReportSlot::put(std::shared_ptr<const SetupReport> report) {
    std::shared_ptr<const SetupReport> old;
    {
        std::lock_guard lock(m_);
        old = std::exchange(report_, std::move(report));
    }
    // The previous report is freed here, outside the lock, when this was its last holder.
}

// Tenths make rates comparable as integers: 59.94 becomes 599 and 60 becomes 600, so the two count
// as different.
int64_t refresh_tenths(double hz) {
    if (std::isnan(hz)) return 0;
    const double r = std::round(hz * 10);  // halves away from zero
    // As a double this limit is 2^63, so the test catches every value too large for the cast,
    // infinity included.
    if (r >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

SamplerStart sampler_start_values(const SetupReport& report) {
    SamplerStart v;
    std::vector<int64_t> rates;
    for (const auto& d : report.facts.displays) {
        rates.push_back(refresh_tenths(d.refresh_hz));
        if (d.hdr_enabled.value_or(false)) v.any_hdr = true;
    }
    // unique removes only neighbouring duplicates, hence the sort. Rates 60, 144, 60 end as 600
    // and 1440, which is mixed.
    std::sort(rates.begin(), rates.end());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    v.mixed_refresh = rates.size() >= 2;
    if (!report.facts.gpu.adapters.empty()) {
        const auto& a = report.facts.gpu.adapters.front();
        v.dedicated_vram_bytes = a.dedicated_vram_bytes;
        v.luid = std::make_pair(a.luid_high, a.luid_low);
    }
    return v;
}

void setup_scan_thread(const ScanThreadHost& host) {
    thread::set_current_name(kScanThreadName);
    auto report = std::make_shared<const SetupReport>(host.scan ? host.scan() : setup_scan());
    // Stored before the event goes out, so a listener that reacts by reading the slot finds this
    // report.
    if (host.slot) host.slot->put(report);
    if (host.emit) host.emit("setup:ready", json::Json(nullptr));

    const SamplerStart values = sampler_start_values(*report);
    if (!host.gate || !host.start_sampler) return;
    // Held while the sampler starts, so two scans cannot both start it. A failed start leaves
    // started false, and a later scan may try again.
    std::lock_guard lock(host.gate->m);
    if (host.gate->started) return;
    auto started = host.start_sampler(values);
    if (started) {
        host.gate->started = true;
    } else if (host.emit) {
        host.emit("agent:error", json::Json("thread do amostrador: " + started.error().message));
    }
}

}  // namespace zt::scan
