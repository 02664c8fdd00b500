#include "platform/env.h"

#include "common/json.h"
#include "common/text.h"
#include "platform/simulated/machine.h"

namespace zt::env {

std::optional<std::string> get(std::string_view name) {
    std::optional<std::string> out;
    sim::with_state([&](json::Json& s, bool&) {
        auto it = s.find("env");
        if (it == s.end() || !it->is_object()) return;
        for (auto e = it->begin(); e != it->end(); ++e) {
            if (text::iequals_ascii(e.key(), name) && e.value().is_string()) {
                out = e.value().get<std::string>();
                return;
            }
        }
    });
    return out;
}

}  // namespace zt::env
