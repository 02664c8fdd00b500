// Test helpers for the hardware probes: parts of the simulated machine's state set from JSON text.
#pragma once
#include <gtest/gtest.h>

#include <string_view>

#include "agent/setup/report.h"
#include "common/json.h"
#include "platform/simulated/machine.h"

namespace zt::setup::testing {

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

// The section's row with this label (a failure, and an empty row, when there is none).
inline const ReportItem& item(const ReportSection& s, std::string_view label) {
    for (const auto& i : s.items)
        if (i.label == label) return i;
    static const ReportItem none;
    ADD_FAILURE() << "no row " << label << " in " << s.id;
    return none;
}

}  // namespace zt::setup::testing
