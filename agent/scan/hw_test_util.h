// Test helpers for the hardware probes: parts of the simulated machine's state set from JSON text.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "agent/scan/report.h"
#include "common/json.h"
#include "platform/simulated/machine.h"

namespace zt::scan::testing {

// Replaces one member of machine.json with the JSON text.
inline void set_machine(std::string_view key, std::string_view json_text) {
    const auto value = json::Json::parse(json_text);
    sim::with_state([&](json::Json& s, bool& changed) {
        s[std::string(key)] = value;
        changed = true;
    });
}

inline void set_admin(bool admin) {
    sim::with_state([&](json::Json& s, bool& changed) {
        s["self"]["isAdmin"] = admin;
        changed = true;
    });
}

// The report's section of this id (an exception when there is none).
inline const ReportSection& section(const SetupReport& r, std::string_view id) {
    auto it = std::find_if(r.sections.begin(), r.sections.end(), [&](const auto& s) { return s.id == id; });
    if (it == r.sections.end()) throw std::runtime_error("no section");
    return *it;
}

// The section's row with this label (a failure, and an empty row, when there is none).
inline const ReportItem& item(const ReportSection& s, std::string_view label) {
    for (const auto& i : s.items)
        if (i.label == label) return i;
    static const ReportItem none;
    ADD_FAILURE() << "no row " << label << " in " << s.id;
    return none;
}

}  // namespace zt::scan::testing
