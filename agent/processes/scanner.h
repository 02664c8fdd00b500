// ProcessScanner: the process-table reader. Each user owns one and scans it on its own
// schedule; a scan reuses the query buffer and updates the records in place.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "agent/processes/process_records.h"
#include "common/result.h"
#include "platform/clock.h"

namespace zt::processes {

// Walks returned process-information data entry by entry. Every read stays inside data: an
// entry is read only when its first 208 bytes lie inside, and a name whose pointer or length
// reaches outside reads as no name.
class ProcessInfoWalker {
public:
    explicit ProcessInfoWalker(std::span<const std::byte> data) : data_(data) {}
    // The next entry; false at the end of the chain.
    bool next(ProcessInfo& out);

private:
    std::span<const std::byte> data_;
    uint64_t offset_ = 0;
    bool done_ = false;
};

// The system's process-information query: fills buffer, sets returned, answers the NTSTATUS.
using ProcessQuery = std::function<int32_t(std::span<std::byte> buffer, uint32_t& returned)>;

class ProcessScanner {
public:
    struct PidHash {
        uint64_t k0 = 0;
        uint64_t k1 = 0;
        size_t operator()(uint32_t pid) const noexcept;
    };
    using Table = std::unordered_map<uint32_t, ProcessRecord, PidHash>;

    static constexpr size_t kInitialBufferUnits = 131072;  // 8-byte units: 1 MiB
    static constexpr size_t kInitialNewPids = 256;
    static constexpr size_t kInitialRecords = 1792;

    // The system's query and its active processor count.
    ProcessScanner();
    ProcessScanner(ProcessQuery query, uint32_t processor_count);

    // One scan: success, or the failing NTSTATUS (nothing changes then but a larger buffer).
    Result<void, int32_t> scan();

    const Table& table() const { return table_; }
    // For the fields the live monitor writes into the records.
    Table& mutable_table() { return table_; }
    const ProcessRecord* find(uint32_t pid) const;
    // Processes new since the previous successful scan, in the system's order.
    std::span<const uint32_t> new_pids() const { return new_pids_; }
    uint32_t processor_count() const { return processor_count_; }
    uint64_t scan_number() const { return scan_number_; }
    std::optional<clk::MonoTime> last_scan_time() const { return last_scan_; }
    size_t buffer_bytes() const { return buffer_.size() * sizeof(uint64_t); }

private:
    ProcessQuery query_;
    std::vector<uint64_t> buffer_;
    std::vector<uint32_t> new_pids_;
    std::optional<clk::MonoTime> last_scan_;
    Table table_;
    uint64_t scan_number_ = 0;
    uint32_t processor_count_ = 1;
};

ProcessScanner proc_scanner_new();
Result<void, int32_t> proc_scan(ProcessScanner& scanner);

}  // namespace zt::processes
