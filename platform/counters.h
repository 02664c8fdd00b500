// Performance counters (Performance Data Helper), added by their English paths so that they work
// in every display language of Windows.
//
// Handles are the system's query and counter handles (opaque numbers); a query is closed with
// close_query, which also frees its counters. Every read of a value asks for a double without the
// cap at 100 (PDH_FMT_DOUBLE | PDH_FMT_NOCAP100). Statuses are PDH_STATUS values; a value counts
// only when the call succeeds and its counter status (cstatus) is valid or new data.
//
// Windows: PdhOpenQueryW (no log file), PdhAddEnglishCounterW, PdhCollectQueryData,
// PdhGetFormattedCounterValue, PdhGetRawCounterValue, PdhGetFormattedCounterArrayW, PdhCloseQuery.
//
// The simulated machine keeps its counters in machine.json "counters", keyed by English path:
//   "\\Memory\\Modified Page List Bytes": {"value": 123456789}
//   "\\Memory\\Pages Input/sec": {"perSecond": 12.5, "base": 0, "baseTime": <FILETIME>}
//   "\\GPU Engine(*)\\Utilization Percentage": {"instances": {"pid_4_luid_..._engtype_3D": 12.0,
//                                                              "name": {"value": 1, "status": 3221228474}}}
//   "\\X\\Y": {"addFails": 3221228472}
// A path that is missing cannot be added (PDH_CSTATUS_NO_OBJECT). "status" gives a counter
// status other than valid data. Values are taken at each collect from the machine as it is then;
// rate counters (paths with "% Processor Utility", "Utilization Percentage" or "/sec") have no
// valid formatted value until the query was collected twice, as on Windows. A raw counter's first
// value is base + perSecond x the seconds since baseTime (the wall clock as a FILETIME), stamped
// with the wall clock. Failure injection, matched against the counter's path (the query calls
// against nothing): pdh.open_query, pdh.add_counter, pdh.collect, pdh.value, pdh.raw, pdh.array;
// the code is the PDH status returned.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zt::counters {

using Status = uint32_t;
using QueryHandle = uintptr_t;
using CounterHandle = uintptr_t;

inline constexpr Status kSuccess = 0;
inline constexpr Status kCStatusValidData = 0x00000000;
inline constexpr Status kCStatusNewData = 0x00000001;
inline constexpr Status kCStatusNoInstance = 0x800007D1;
inline constexpr Status kMoreData = 0x800007D2;
inline constexpr Status kNoData = 0x800007D5;
inline constexpr Status kCStatusNoObject = 0xC0000BB8;
inline constexpr Status kCStatusNoCounter = 0xC0000BB9;
inline constexpr Status kCStatusInvalidData = 0xC0000BBA;
inline constexpr Status kMemoryAllocationFailure = 0xC0000BBB;
inline constexpr Status kInvalidHandle = 0xC0000BBC;
inline constexpr Status kInvalidArgument = 0xC0000BBD;
inline constexpr Status kInvalidData = 0xC0000BC6;

// A counter status that holds a value.
inline bool value_ok(Status cstatus) { return cstatus == kCStatusValidData || cstatus == kCStatusNewData; }

// The query's handle, or a failing status.
Status open_query(QueryHandle& out);
Status add_english_counter(QueryHandle query, std::string_view english_path, CounterHandle& out);
Status collect(QueryHandle query);
void close_query(QueryHandle query);

struct Formatted {
    Status status = kInvalidData;          // of the call
    Status cstatus = kCStatusInvalidData;  // of the value
    double value = 0;
    bool ok() const { return status == kSuccess && value_ok(cstatus); }
};
Formatted formatted_double(CounterHandle counter);

struct Raw {
    Status status = kInvalidData;
    Status cstatus = kCStatusInvalidData;
    int64_t first_value = 0;
    uint64_t time_stamp = 0;  // FILETIME, 100-ns units
    bool ok() const { return status == kSuccess && value_ok(cstatus); }
};
Raw raw_value(CounterHandle counter);

// The counter's instances as doubles into buffer, in the system's layout (below). bytes holds
// the buffer's size in bytes on entry; on success and on kMoreData it holds the bytes needed,
// count the number of items.
Status formatted_array(CounterHandle counter, std::span<uint64_t> buffer, uint32_t& bytes, uint32_t& count);

// The layout of one item of a formatted array (PDH_FMT_COUNTERVALUE_ITEM_W on 64-bit Windows):
// the name's address (a NUL-terminated UTF-16 text, which the system puts inside the same
// buffer, after the items), the counter status, the double value.
namespace layout {
inline constexpr size_t item_size = 24;
inline constexpr size_t name = 0;
inline constexpr size_t cstatus = 8;
inline constexpr size_t value = 16;
}  // namespace layout

// Longest instance name read, in UTF-16 units; a longer one is cut.
inline constexpr size_t kMaxInstanceNameUnits = 512;

struct ArrayItem {
    std::u16string_view name;  // empty when its address lies outside the buffer
    Status cstatus = kCStatusInvalidData;
    double value = 0;
};

// Reads the items of a formatted array in place. Only the items that fit in the buffer are
// read (the smaller of the count and what the buffer holds); a name is read only inside the
// buffer, up to its NUL, the buffer's end or kMaxInstanceNameUnits. Linear in what it reads.
class ArrayItems {
public:
    ArrayItems(std::span<const uint64_t> buffer, uint32_t bytes, uint32_t count);
    size_t size() const { return count_; }
    ArrayItem operator[](size_t i) const;

private:
    const std::byte* base_;
    size_t bytes_;
    size_t count_;
};

// "0x" and the status as eight upper-case hexadecimal digits.
std::string status_hex(Status s);

}  // namespace zt::counters
