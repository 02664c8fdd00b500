#include "platform/env.h"

#include <cstdlib>

#include "common/json.h"
#include "common/text.h"
#include "platform/simulated/env_sim.h"
#include "platform/simulated/machine.h"

namespace zt::sim {

std::optional<std::string> env_override(std::string_view name) {
    const char* text = std::getenv(kEnvOverridesEnv);
    if (!text || !*text) return std::nullopt;
    auto doc = json::parse_document(text);
    if (!doc || !doc->root.is_object()) return std::nullopt;
    for (auto e = doc->root.begin(); e != doc->root.end(); ++e)
        if (text::iequals_ascii(e.key(), name) && e.value().is_string()) return e.value().get<std::string>();
    return std::nullopt;
}

}  // namespace zt::sim

namespace zt::env {

std::optional<std::string> get(std::string_view name) {
    if (auto own = sim::env_override(name)) return own;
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

std::string system_directory() {
    std::string dir = "C:\\Windows\\System32";
    sim::with_state([&](json::Json& s, bool&) {
        auto os = s.find("os");
        if (os != s.end() && os->is_object() && os->contains("systemDirectory") && (*os)["systemDirectory"].is_string())
            dir = (*os)["systemDirectory"].get<std::string>();
    });
    return dir;
}

}  // namespace zt::env
