// The set-up report: seven sections of judged rows, findings, fallback records, notes and the
// machine facts behind them. Built whole by one scan and never changed once stored.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/scan/facts.h"

namespace zt::scan {

// Ordered by rank: every comparison of statuses uses this order ("unknown" ranks above "ok").
enum class Severity : uint8_t { Ok = 0, Unknown = 1, Info = 2, Warning = 3, Critical = 4 };

// "ok", "unknown", "info", "warning", "critical"; any other number reads "ok".
std::string_view severity_name(Severity s);
// The one that ranks above.
Severity max_severity(Severity a, Severity b);

struct ReportItem {
    std::string label;
    std::string value;
    Severity status = Severity::Ok;
    std::optional<std::string> note;
    std::optional<std::string> source;  // "D-01" ... "D-34", or "cpu_db"
};

struct ReportSection {
    std::string id;
    std::string title;
    Severity status = Severity::Ok;  // the greatest status among its rows
    std::vector<ReportItem> items;
};

struct Finding {
    std::string rule_id;
    Severity severity = Severity::Ok;
    std::string title;
    std::string detail;
    std::vector<std::string> recommended;
    std::optional<uint64_t> silenced_until_unix;
};

struct FallbackUsed {
    std::string event = "FALLBACK_USED";
    std::string detection_id;
    std::string source;
    std::string reason;
};

// The sections, always all seven, always in this order.
struct SectionKind {
    std::string_view id;
    std::string_view title;
};
inline constexpr std::array<SectionKind, 7> kSections{{
    {"cpu", "Processador"},
    {"gpu", "Placa de vídeo"},
    {"memory", "Memória"},
    {"storage", "Armazenamento"},
    {"board", "Placa-mãe e BIOS"},
    {"windows", "Windows"},
    {"displays", "Monitores"},
}};
enum class SectionId : uint8_t { Cpu, Gpu, Memory, Storage, Board, Windows, Displays };

// A section with status "ok" and no rows.
ReportSection make_section(SectionId id);

inline constexpr std::string_view kReportSchema = "pravik.setup-report/1";

struct SetupReport {
    std::string schema{kReportSchema};
    std::string collected_at;  // "2026-03-05T07:08:09Z"
    uint32_t elapsed_ms = 0;
    Severity overall = Severity::Ok;
    std::vector<ReportSection> sections;
    std::vector<Finding> findings;
    std::vector<FallbackUsed> fallbacks;
    std::vector<std::string> notes;
    SetupFacts facts;
};

// Appends one row and raises the section's status to the row's when that ranks above it.
// This form copies the value text; the other takes over a text the caller built.
void section_push_item(ReportSection& s, std::string_view label, std::string_view value, Severity status,
                       std::optional<std::string_view> source = std::nullopt,
                       std::optional<std::string> note = std::nullopt);
void section_push_item(ReportSection& s, std::string_view label, std::string&& value, Severity status,
                       std::optional<std::string_view> source = std::nullopt,
                       std::optional<std::string> note = std::nullopt);
inline void section_push_item(ReportSection& s, std::string_view label, const char* value, Severity status,
                              std::optional<std::string_view> source = std::nullopt,
                              std::optional<std::string> note = std::nullopt) {
    section_push_item(s, label, std::string_view(value), status, source, std::move(note));
}

// The greatest status of the sections ("ok" with none).
Severity overall_status(const std::vector<ReportSection>& sections);

// Whole Unix seconds of a time in 100-ns units since 1601-01-01; 0 before 1970.
uint64_t unix_seconds_from_filetime(int64_t filetime);
// Days since 1970-01-01 of a count of Unix seconds.
int64_t day_number(uint64_t unix_seconds);
// "YYYY-MM-DDTHH:MM:SSZ" (proleptic Gregorian, UTC, year at least four digits).
std::string utc_timestamp(uint64_t unix_seconds);

}  // namespace zt::scan
