// The CIM worker: whether virtualisation-based security runs (Win32_DeviceGuard) and, for disks
// without a native health reading, the health and media type the storage stack reports
// (MSFT_PhysicalDisk). The queries run on a thread of their own, "cim-query", which enters COM
// there; the scan waits for it at most kCimWaitLimit and then merges what it handed back.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/scan/report.h"
#include "platform/cim.h"

namespace zt::scan {

inline constexpr std::string_view kDeviceGuardNamespace = "root\\Microsoft\\Windows\\DeviceGuard";
inline constexpr std::string_view kStorageNamespace = "root\\Microsoft\\Windows\\Storage";

// A query that never comes back ends the scan's wait after this long (a note tells so).
inline constexpr std::chrono::seconds kCimWaitLimit{30};

// One MSFT_PhysicalDisk row that names a disk number.
struct CimDiskRow {
    std::optional<uint16_t> health_status;
    uint32_t disk_number = 0;  // N of \\.\PhysicalDriveN, the disk's index
    std::optional<uint16_t> media_type;
};

struct CimResult {
    std::vector<uint32_t> vbs_services_running;  // empty when unknown
    std::vector<CimDiskRow> disks;               // in the order the query returned them
    std::vector<std::string> notes;              // one per failure, in order
    std::optional<uint32_t> vbs_status;
};

// A DeviceId that is an unsigned decimal number fitting 32 bits: an optional leading "+", then
// at least one digit and digits only.
std::optional<uint32_t> cim_disk_number(std::string_view device_id);

// The queries, on the calling thread (which enters COM and stays in it until the thread ends).
// Never fails: every failure becomes a note and an empty part of the result.
CimResult wmi_query_thread(bool query_disks);

// Runs body(query_disks) on a new thread "cim-query" and waits for its result until `limit` has
// passed on clk::mono(). A thread that cannot be started or ends without a result gives only the
// note "thread CIM falhou"; one still running at the limit is left behind and gives only the note
// "CIM: sem resposta em <s> s".
using CimBody = std::function<CimResult(bool query_disks)>;
CimResult cim_run(bool query_disks, std::chrono::nanoseconds limit = kCimWaitLimit,
                  const CimBody& body = wmi_query_thread);

// Puts the result into the report: the VBS facts; when disks were asked for, the first row of each
// disk number into the disks without an NVMe reading, with one fallback record when any matched;
// then the result's notes.
void cim_merge(SetupReport& report, const CimResult& result, bool query_disks);

}  // namespace zt::scan
