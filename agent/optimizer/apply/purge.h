// Deleting the quarantined temporary files for good.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/optimizer/state/engine_state.h"
#include "agent/optimizer/ops/tempclean.h"

namespace zt::opt {

inline constexpr std::string_view kQuarantineInvalid = "quarentena inválida";

// Deletes the folder of every quarantine snapshot that lies inside the quarantine root and
// forgets the snapshot, one "quarantine-purge" entry each (the freed megabytes, "apagar ..." or
// "quarentena inválida"), then refreshes the viewed profile's simulation. Never fails.
void purge_quarantine(EngineState& state);

}  // namespace zt::opt
