#include <windows.h>
#include <pdh.h>
#include <pdhmsg.h>

#include <cstddef>

#include "common/text.h"
#include "platform/counters.h"

namespace zt::counters {

static_assert(sizeof(PDH_FMT_COUNTERVALUE_ITEM_W) == layout::item_size);
static_assert(offsetof(PDH_FMT_COUNTERVALUE_ITEM_W, szName) == layout::name);
static_assert(offsetof(PDH_FMT_COUNTERVALUE_ITEM_W, FmtValue) + offsetof(PDH_FMT_COUNTERVALUE, CStatus) ==
              layout::cstatus);
static_assert(offsetof(PDH_FMT_COUNTERVALUE_ITEM_W, FmtValue) + offsetof(PDH_FMT_COUNTERVALUE, doubleValue) ==
              layout::value);
static_assert(kMoreData == PDH_MORE_DATA && kNoData == PDH_NO_DATA && kInvalidData == PDH_INVALID_DATA);
static_assert(kCStatusInvalidData == PDH_CSTATUS_INVALID_DATA && kCStatusNoObject == PDH_CSTATUS_NO_OBJECT);
static_assert(kCStatusNewData == PDH_CSTATUS_NEW_DATA && kCStatusNoCounter == PDH_CSTATUS_NO_COUNTER);
static_assert(kInvalidHandle == PDH_INVALID_HANDLE && kCStatusNoInstance == PDH_CSTATUS_NO_INSTANCE);

namespace {

constexpr DWORD kFormat = PDH_FMT_DOUBLE | PDH_FMT_NOCAP100;

PDH_HQUERY q(QueryHandle h) { return reinterpret_cast<PDH_HQUERY>(h); }
PDH_HCOUNTER c(CounterHandle h) { return reinterpret_cast<PDH_HCOUNTER>(h); }

}  // namespace

Status open_query(QueryHandle& out) {
    PDH_HQUERY h = nullptr;
    const PDH_STATUS s = ::PdhOpenQueryW(nullptr, 0, &h);
    out = s == ERROR_SUCCESS ? reinterpret_cast<QueryHandle>(h) : 0;
    return static_cast<Status>(s);
}

Status add_english_counter(QueryHandle query, std::string_view english_path, CounterHandle& out) {
    const std::u16string w = text::utf8_to_utf16(english_path);
    PDH_HCOUNTER h = nullptr;
    const PDH_STATUS s = ::PdhAddEnglishCounterW(q(query), reinterpret_cast<LPCWSTR>(w.c_str()), 0, &h);
    out = s == ERROR_SUCCESS ? reinterpret_cast<CounterHandle>(h) : 0;
    if (s == ERROR_SUCCESS && !h) return kInvalidHandle;
    return static_cast<Status>(s);
}

Status collect(QueryHandle query) { return static_cast<Status>(::PdhCollectQueryData(q(query))); }

void close_query(QueryHandle query) {
    if (query) ::PdhCloseQuery(q(query));
}

Formatted formatted_double(CounterHandle counter) {
    Formatted out;
    PDH_FMT_COUNTERVALUE v{};
    DWORD type = 0;
    out.status = static_cast<Status>(::PdhGetFormattedCounterValue(c(counter), kFormat, &type, &v));
    out.cstatus = v.CStatus;
    out.value = v.doubleValue;
    return out;
}

Raw raw_value(CounterHandle counter) {
    Raw out;
    PDH_RAW_COUNTER r{};
    DWORD type = 0;
    out.status = static_cast<Status>(::PdhGetRawCounterValue(c(counter), &type, &r));
    out.cstatus = r.CStatus;
    out.first_value = r.FirstValue;
    out.time_stamp = (static_cast<uint64_t>(r.TimeStamp.dwHighDateTime) << 32) | r.TimeStamp.dwLowDateTime;
    return out;
}

Status formatted_array(CounterHandle counter, std::span<uint64_t> buffer, uint32_t& bytes, uint32_t& count) {
    DWORD size = bytes;
    if (size > buffer.size() * sizeof(uint64_t)) size = static_cast<DWORD>(buffer.size() * sizeof(uint64_t));
    DWORD items = 0;
    auto* out = size ? reinterpret_cast<PDH_FMT_COUNTERVALUE_ITEM_W*>(buffer.data()) : nullptr;
    const PDH_STATUS s = ::PdhGetFormattedCounterArrayW(c(counter), kFormat, &size, &items, out);
    bytes = size;
    count = items;
    return static_cast<Status>(s);
}

}  // namespace zt::counters
