/*
 * Builds the diagnosis by appending to one string in report order. severity_dot turns a status
 * into the marker that opens a line, and diagnosis_text uses it for items and findings alike. A
 * null report ends the text after the waiting line, before anything reads through the pointer.
 */
#include "agent/scan/diagnosis.h"

#include <fmt/format.h>

namespace zt::scan {

std::string_view severity_dot(Severity s) {
    switch (s) {
        case Severity::Ok: return "\U0001F7E2";
        case Severity::Unknown:
        case Severity::Info: return "\u26AA";
        case Severity::Warning: return "\U0001F7E1";
        case Severity::Critical: return "\U0001F534";
    }
    return "\U0001F7E2";
}

std::string diagnosis_text(const SetupReport* report, std::string_view version) {
    std::string out = fmt::format("*Zantor {}* \u00B7 diagnóstico\n", version);
    if (!report) {
        out += "Scan ainda não terminou.\n";
        return out;
    }
    for (const auto& section : report->sections) {
        out += fmt::format("\n*{}*\n", section.title);
        const size_t rows = std::min(section.items.size(), kDiagnosisRowsPerSection);
        for (size_t i = 0; i < rows; ++i) {
            const auto& item = section.items[i];
            out += fmt::format("{} {}: {}\n", severity_dot(item.status), item.label, item.value);
        }
    }
    // Collected before printing because the heading shows the count. The pointers refer into
    // report->findings, which stays unchanged here, and its order is kept, so a critical alert may
    // follow a warning.
    std::vector<const Finding*> alerts;
    for (const auto& f : report->findings)
        if (f.severity == Severity::Warning || f.severity == Severity::Critical) alerts.push_back(&f);
    out += fmt::format("\n*Alertas do Scan ({})*\n", alerts.size());
    for (const Finding* f : alerts) out += fmt::format("{} {}\n", severity_dot(f->severity), f->title);
    return out;
}

}  // namespace zt::scan
