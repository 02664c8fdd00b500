// Building the optimizer view (state/optimizer_view.h) from the engine's state, and its JSON wire
// form.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/optimizer/state/optimizer_view.h"
#include "common/json_fwd.h"

namespace zt::opt {

struct EngineState;

// The view of the engine as it is now; changes nothing.
OptimizerView build_view(const EngineState& state);
// The profiles part alone (the active and viewed profiles, the load error), for callers that only
// need to know what is active: every list is left empty.
OptimizerView build_profile_view(const EngineState& state);

// What undoing the Memory Management fix would bring back, one line each.
std::vector<std::string> tweakpack_undo_effects(const MmValues& values);

// The view as one compact JSON object, keys in the wire order.
std::string optimizer_view_json(OptimizerView view);

// A 32-bit fraction as JSON: the shortest decimal that reads back as the same value, with ".0"
// on whole numbers; null when not finite.
void write_json_fraction(std::string& out, float v);
// A text as a JSON string: quotation mark, reverse solidus and control characters escaped, other
// characters kept as UTF-8 (invalid sequences become U+FFFD).
void write_json_text(std::string& out, std::string_view s);

}  // namespace zt::opt
