// The JSON value type by name only, for headers that pass values by reference or return them:
// the full library (common/json.h) stays out of every unit that includes such a header.
#pragma once
#include <nlohmann/json_fwd.hpp>

namespace zt::json {

using Json = nlohmann::ordered_json;
class Document;

}  // namespace zt::json
