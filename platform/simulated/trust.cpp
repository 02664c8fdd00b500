#include "platform/trust.h"

#include "common/winpath.h"
#include "platform/simulated/machine.h"

namespace zt::trust {

std::optional<std::string> signer_name(std::string_view path) {
    if (sim::injected("trust.signer", path)) return std::nullopt;
    const json::Json state = sim::read_state();
    auto it = state.find("signatures");
    if (it == state.end() || !it->is_object()) return std::nullopt;
    for (const auto& [file, signer] : it->items())
        if (signer.is_string() && winpath::equals(file, path)) return signer.get<std::string>();
    return std::nullopt;
}

}  // namespace zt::trust
