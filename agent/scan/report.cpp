/*
 * Builds report sections row by row and turns Windows file times into Unix seconds, day numbers
 * and UTC text. A section starts at Ok in make_section, section_push_item can only raise its
 * status, and overall_status takes the greatest of the sections it is given, so it has to run
 * after the last row is pushed.
 */
#include "agent/scan/report.h"

#include <fmt/format.h>

#include "common/calendar.h"

namespace zt::scan {

std::string_view severity_name(Severity s) {
    switch (s) {
        case Severity::Ok: return "ok";
        case Severity::Unknown: return "unknown";
        case Severity::Info: return "info";
        case Severity::Warning: return "warning";
        case Severity::Critical: return "critical";
    }
    return "ok";
}

Severity max_severity(Severity a, Severity b) {
    return static_cast<uint8_t>(b) > static_cast<uint8_t>(a) ? b : a;
}

ReportSection make_section(SectionId id) {
    // The enum value is the index, so SectionId and kSections must keep the same order: Windows is
    // 5 and finds the entry "windows".
    const auto& k = kSections[static_cast<size_t>(id)];
    ReportSection s;
    s.id = std::string(k.id);
    s.title = std::string(k.title);
    return s;
}

void section_push_item(ReportSection& s, std::string_view label, std::string&& value, Severity status,
                       std::optional<std::string_view> source, std::optional<std::string> note) {
    s.status = max_severity(s.status, status);
    ReportItem item;
    item.label = std::string(label);
    item.value = std::move(value);
    item.status = status;
    item.note = std::move(note);
    if (source) item.source = std::string(*source);
    s.items.push_back(std::move(item));
}

void section_push_item(ReportSection& s, std::string_view label, std::string_view value, Severity status,
                       std::optional<std::string_view> source, std::optional<std::string> note) {
    // The temporary std::string binds to the && form, so this hands over to the other overload and
    // does not call itself.
    section_push_item(s, label, std::string(value), status, source, std::move(note));
}

Severity overall_status(const std::vector<ReportSection>& sections) {
    Severity o = Severity::Ok;
    for (const auto& s : sections) o = max_severity(o, s.status);
    return o;
}

uint64_t unix_seconds_from_filetime(int64_t filetime) {
    constexpr int64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 in 100-ns units since 1601
    // Tested before the subtraction because a negative difference would become a huge number in
    // the unsigned cast.
    if (filetime < kUnixEpoch) return 0;
    return static_cast<uint64_t>((filetime - kUnixEpoch) / 10'000'000);
}

int64_t day_number(uint64_t unix_seconds) { return static_cast<int64_t>(unix_seconds / 86400); }

std::string utc_timestamp(uint64_t unix_seconds) {
    const auto date = cal::civil_from_days(day_number(unix_seconds));
    // Seconds into the day. For 25689 the hour is 25689 / 3600 = 7, the minute 25689 / 60 % 60 = 8
    // and the second 25689 % 60 = 9, giving 07:08:09.
    const uint64_t rest = unix_seconds % 86400;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", date.year, date.month, date.day, rest / 3600,
                       rest / 60 % 60, rest % 60);
}

}  // namespace zt::scan
