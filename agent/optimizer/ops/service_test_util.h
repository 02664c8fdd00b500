// Test helpers for the service and the elevated tests: the simulated machine's administrator flag
// and its services' records.
#pragma once
#include <string>

#include "common/json.h"
#include "platform/simulated/machine.h"

namespace zt::opt::testing {

inline void set_admin(bool on) {
    sim::with_state([&](json::Json& s, bool& changed) {
        s["self"]["isAdmin"] = on;
        changed = true;
    });
}

// Sets these fields of the service's record.
inline void set_service(const std::string& name, const json::Json& fields) {
    sim::with_state([&](json::Json& s, bool& changed) {
        for (auto it = fields.begin(); it != fields.end(); ++it) s["services"][name][it.key()] = it.value();
        changed = true;
    });
}

inline json::Json service_record(const std::string& name) { return sim::read_state()["services"][name]; }

}  // namespace zt::opt::testing
