// The start-up scan thread ("pravik-setup-scan"): scans once, stores the report in the
// application's report slot, tells the page and starts the live sampler once.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "agent/scan/report.h"
#include "common/json_fwd.h"
#include "common/result.h"
#include "platform/error.h"

namespace zt::scan {

inline constexpr std::string_view kScanThreadName = "pravik-setup-scan";

// The report slot of the application's state: a lock held only to swap or copy the reference.
// A stored report is never changed; a newer one replaces it whole.
class ReportSlot {
public:
    std::shared_ptr<const SetupReport> get() const;
    void put(std::shared_ptr<const SetupReport> report);

private:
    mutable std::mutex m_;
    std::shared_ptr<const SetupReport> report_;
};

// The sampler-start guard: a second lock, held while the flag is tested and the thread created.
struct SamplerGate {
    std::mutex m;
    bool started = false;
};

// What the live sampler is started with, worked out from the first report.
struct SamplerStart {
    uint64_t dedicated_vram_bytes = 0;                  // first adapter's, 0 without one
    uint64_t fixed = 10;
    std::optional<std::pair<uint32_t, uint32_t>> luid;  // first adapter's (high, low)
    bool mixed_refresh = false;
    bool any_hdr = false;
};

// round(hz * 10), halves away from zero; not a number gives 0, out of range saturates.
int64_t refresh_tenths(double hz);
SamplerStart sampler_start_values(const SetupReport& report);

// What the thread needs of the application (its state, its page and its sampler).
struct ScanThreadHost {
    ReportSlot* slot = nullptr;
    SamplerGate* gate = nullptr;
    // Sends an event to the page; failures are ignored.
    std::function<void(std::string_view event, const json::Json& payload)> emit;
    // Creates the thread "pravik-sampler" with these values.
    std::function<Result<void, OsError>(const SamplerStart&)> start_sampler;
    // The scan itself (setup_scan unless a test gives another).
    std::function<SetupReport()> scan;
};

// The thread's body.
void setup_scan_thread(const ScanThreadHost& host);

}  // namespace zt::scan
