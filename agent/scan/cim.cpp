/*
 * Reads virtualization-based security state and physical disk health through WMI and merges them
 * into the scan report. cim_run executes a body on a detached thread and waits for it up to a
 * limit; wmi_query_thread has the shape of such a body, entering COM and setting security before
 * it connects to any namespace. Failures become notes in the result instead of errors, so the scan
 * carries on with whatever was read. cim_merge then copies the result into the report.
 */
#include "agent/scan/cim.h"

#include <array>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/thread.h"

namespace zt::scan {

namespace {

using cim::Value;

// A row whose property has a type the field cannot take fails the whole query.
struct RowError {
    std::string text;
};

std::string type_error(std::string_view property) {
    return fmt::format("propriedade {} com tipo inesperado", property);
}

// Null means not given and is no error. The sign is tested before the cast to unsigned, which
// would turn -1 into a huge positive number. For uint16_t, 65535 passes and 65536 is an error.
template <class T>
Result<std::optional<T>, RowError> unsigned_field(const Value& v, std::string_view property) {
    if (v.kind == Value::Kind::Null) return std::optional<T>();
    if (v.kind != Value::Kind::Integer || v.integer < 0 ||
        static_cast<uint64_t>(v.integer) > std::numeric_limits<T>::max())
        return err(RowError{type_error(property)});
    return std::optional<T>(static_cast<T>(v.integer));
}

Result<std::optional<std::vector<uint32_t>>, RowError> u32_list_field(const Value& v, std::string_view property) {
    if (v.kind == Value::Kind::Null) return std::optional<std::vector<uint32_t>>();
    if (v.kind != Value::Kind::IntegerList) return err(RowError{type_error(property)});
    std::vector<uint32_t> out;
    // All or nothing: one element out of range fails the list instead of being left out.
    for (int64_t n : v.integers) {
        if (n < 0 || n > static_cast<int64_t>(UINT32_MAX)) return err(RowError{type_error(property)});
        out.push_back(static_cast<uint32_t>(n));
    }
    return std::optional<std::vector<uint32_t>>(std::move(out));
}

Result<std::optional<std::string>, RowError> text_field(const Value& v, std::string_view property) {
    if (v.kind == Value::Kind::Null) return std::optional<std::string>();
    if (v.kind != Value::Kind::Text) return err(RowError{type_error(property)});
    return std::optional<std::string>(v.text);
}

// Rows are read by index in the order of these arrays, so an array, the SELECT text beside its use
// and the row[n] accesses have to change together.
constexpr std::array<std::string_view, 2> kGuardProps = {"VirtualizationBasedSecurityStatus",
                                                         "SecurityServicesRunning"};
constexpr std::array<std::string_view, 3> kDiskProps = {"DeviceId", "HealthStatus", "MediaType"};

void device_guard(CimResult& out) {
    auto ns = cim::Namespace::connect(kDeviceGuardNamespace);
    if (!ns) {
        out.notes.push_back("namespace DeviceGuard: " + ns.error().text());
        return;
    }
    auto rows = ns->query("SELECT VirtualizationBasedSecurityStatus, SecurityServicesRunning FROM Win32_DeviceGuard",
                          kGuardProps);
    if (!rows) {
        out.notes.push_back("Win32_DeviceGuard: " + rows.error().text());
        return;
    }
    std::optional<uint32_t> status;
    std::optional<std::vector<uint32_t>> services;
    // Only the first row supplies values, yet every row is checked, so a bad later row discards
    // the first one too. The values wait in locals until the loop ends, leaving out without
    // half-read data.
    for (size_t i = 0; i < rows->size(); ++i) {
        const auto& row = (*rows)[i];
        auto s = unsigned_field<uint32_t>(row[0], kGuardProps[0]);
        auto list = u32_list_field(row[1], kGuardProps[1]);
        if (!s || !list) {
            out.notes.push_back("Win32_DeviceGuard: " + (!s ? s.error().text : list.error().text));
            return;
        }
        if (i == 0) {
            status = *s;
            services = std::move(*list);
        }
    }
    out.vbs_status = status;
    if (services) out.vbs_services_running = std::move(*services);
}

void physical_disks(CimResult& out) {
    auto ns = cim::Namespace::connect(kStorageNamespace);
    if (!ns) {
        out.notes.push_back("namespace Storage: " + ns.error().text());
        return;
    }
    auto rows = ns->query("SELECT DeviceId, HealthStatus, MediaType FROM MSFT_PhysicalDisk", kDiskProps);
    if (!rows) {
        out.notes.push_back("MSFT_PhysicalDisk: " + rows.error().text());
        return;
    }
    // Collected aside and moved into out only after the last row, so a failing row leaves no
    // partial disk list.
    std::vector<CimDiskRow> disks;
    for (const auto& row : *rows) {
        auto id = text_field(row[0], kDiskProps[0]);
        auto health = unsigned_field<uint16_t>(row[1], kDiskProps[1]);
        auto media = unsigned_field<uint16_t>(row[2], kDiskProps[2]);
        if (!id || !health || !media) {
            const RowError& e = !id ? id.error() : !health ? health.error() : media.error();
            out.notes.push_back("MSFT_PhysicalDisk: " + e.text);
            return;
        }
        // A row whose id is null or not a plain number is dropped without a note, since it could
        // not be matched to a disk.
        const auto number = *id ? cim_disk_number(**id) : std::nullopt;
        if (number) disks.push_back(CimDiskRow{*health, *number, *media});
    }
    out.disks = std::move(disks);
}

// What the waiting scan and the worker thread share; kept alive by whichever ends last.
struct Handoff {
    // Guards result and ended. Once ended is true, an empty result means that the body threw.
    std::mutex m;
    std::condition_variable cv;
    std::optional<CimResult> result;
    bool ended = false;
};

CimResult failed_thread() {
    CimResult r;
    r.notes.push_back("thread CIM falhou");
    return r;
}

// Longest real wait between two looks at the clock, so that a moved test clock is seen soon.
constexpr auto kLookAgain = std::chrono::milliseconds(10);

}  // namespace

// Accepts one optional '+' and then digits only: "+7" and "007" both give 7, while "", "+", "-1"
// and " 1" give nothing.
std::optional<uint32_t> cim_disk_number(std::string_view id) {
    if (!id.empty() && id.front() == '+') id.remove_prefix(1);
    if (id.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : id) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
        // Checking after each digit keeps n within 32 bits before the next multiplication, so the
        // 64-bit sum cannot wrap. "4294967296" is refused at its last digit.
        if (n > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(n);
}

CimResult wmi_query_thread(bool query_disks) {
    CimResult out;
    // COM has to be entered on the thread that uses it. The local keeps the apartment alive until
    // both queries have returned.
    auto apartment = cim::Apartment::enter();
    if (!apartment) {
        out.notes.push_back("COM: " + apartment.error().text());
        return out;
    }
    // COM security can be set only once per process, so "too late" means that it is already in
    // place and the queries can go ahead.
    if (auto sec = cim::initialize_security(); !sec && sec.error().error.code != cim::hr::rpc_too_late) {
        out.notes.push_back("COM: " + sec.error().text());
        return out;
    }
    // A failure in here only adds notes, so the disk query still runs.
    device_guard(out);
    if (query_disks) physical_disks(out);
    return out;
}

CimResult cim_run(bool query_disks, std::chrono::nanoseconds limit, const CimBody& body) {
    // Taken before the thread starts, so the time spent starting it counts against the limit.
    const auto deadline = clk::mono() + std::chrono::duration_cast<clk::MonoTime::duration>(limit);
    auto handoff = std::make_shared<Handoff>();
    try {
        // The thread may outlive this call after a timeout, so it captures its own copies of the
        // shared pointer and the body, not references into this frame.
        std::thread([handoff, body, query_disks] {
            thread::set_current_name("cim-query");
            std::optional<CimResult> r;
            // An exception leaving a thread's function would end the process. Swallowing it leaves
            // r empty, which the waiting side reports as a failed thread.
            try {
                r = body(query_disks);
            } catch (...) {
            }
            // Locked only after the body has finished, so a slow query never holds up the waiting
            // side's look at the clock.
            std::lock_guard l(handoff->m);
            handoff->result = std::move(r);
            handoff->ended = true;
            handoff->cv.notify_all();
        }).detach();
    } catch (const std::exception&) {
        return failed_thread();
    }

    std::unique_lock l(handoff->m);
    // The loop absorbs spurious wake-ups. Checking ended before the clock means that a result
    // already stored is used even when the deadline has passed.
    while (!handoff->ended) {
        const auto now = clk::mono();
        if (now >= deadline) {
            CimResult r;
            // Whole seconds, cut down: a limit of 1500 ms is reported as 1 s.
            r.notes.push_back(fmt::format("CIM: sem resposta em {} s",
                                          std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
            return r;
        }
        // Releases the mutex while waiting, which lets the worker store its result. With 3 ms left
        // it waits at most 3 ms, otherwise at most 10.
        handoff->cv.wait_for(l, std::min<std::chrono::nanoseconds>(deadline - now, kLookAgain));
    }
    if (!handoff->result) return failed_thread();
    return std::move(*handoff->result);
}

// The two security fields are overwritten even when the result is empty, as after a timeout, while
// notes are appended to those already there.
void cim_merge(SetupReport& report, const CimResult& result, bool query_disks) {
    auto& w = report.facts.windows;
    w.vbs_services_running = result.vbs_services_running;
    w.vbs_status = result.vbs_status;
    if (query_disks && !result.disks.empty()) {
        bool matched = false;
        for (auto& disk : report.facts.disks) {
            if (disk.smart.kind == DiskHealth::Kind::Nvme) continue;
            for (const auto& row : result.disks) {
                if (row.disk_number != disk.index) continue;
                disk.cim_health = row.health_status;
                disk.cim_media_type = row.media_type;
                matched = true;
                // The first row with the disk's number wins; later duplicates are ignored.
                break;
            }
        }
        // One fallback entry is recorded however many disks matched, and none when no row was
        // used.
        if (matched)
            report.fallbacks.push_back(FallbackUsed{
                "FALLBACK_USED", "D-11", "CIM root\\Microsoft\\Windows\\Storage:MSFT_PhysicalDisk",
                "SMART nativo indisponível (usuário padrão ou disco não-NVMe): usando HealthStatus"});
    }
    for (const auto& n : result.notes) report.notes.push_back(n);
}

}  // namespace zt::scan
