#include "agent/live/live_sample.h"

#include "common/json.h"

namespace zt::live {

using json::Json;

Json live_sample_json(const LiveSample& s) {
    std::string text;
    write_snapshot(text, snapshot_view(s));
    auto parsed = json::parse_strict(text);
    return parsed ? std::move(*parsed) : Json::object();
}

}  // namespace zt::live
