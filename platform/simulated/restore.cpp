#include "platform/restore.h"

#include <optional>

#include "common/json.h"
#include "common/text.h"
#include "platform/processes.h"
#include "platform/simulated/machine.h"

namespace zt::restore {

namespace {

using json::Json;

// A member that is not false counts as true.
bool on(const Json& rec, const char* key) {
    auto it = rec.find(key);
    return it == rec.end() || !it->is_boolean() || it->get<bool>();
}

}  // namespace

Result<int64_t, PointError> set_point(bool end, int64_t sequence, std::string_view description) {
    // The description as the call receives it: at most 255 UTF-16 units.
    std::u16string units = text::utf8_to_utf16(description);
    if (units.size() > kDescriptionUnits - 1) units.resize(kDescriptionUnits - 1);
    const std::string passed = text::utf16_to_utf8(units);

    const Json state = sim::read_state();
    const Json sr = state.contains("systemRestore") && state["systemRestore"].is_object() ? state["systemRestore"]
                                                                                           : Json::object();
    if (!on(sr, "library")) return err(PointError{PointError::Kind::NoLibrary, 126});
    if (!on(sr, "function")) return err(PointError{PointError::Kind::NoFunction, 127});
    if (auto c = sim::injected(end ? "restore.end" : "restore.begin", passed))
        return err(PointError{PointError::Kind::Refused, *c});
    if (!on(sr, "protection")) return err(PointError{PointError::Kind::Refused, 1058});
    if (!proc::is_admin()) return err(PointError{PointError::Kind::Refused, win_error::access_denied});

    std::optional<int64_t> answer;
    sim::with_state([&](Json& s, bool& changed) {
        if (end) {
            auto rec = s.find("systemRestore");
            if (rec == s.end() || !rec->is_object() || !rec->contains("points") || !(*rec)["points"].is_array()) return;
            for (auto& p : (*rec)["points"])
                if (p.is_object() && p.value("sequence", int64_t{-1}) == sequence && !p.value("ended", true)) {
                    p["ended"] = true;
                    answer = sequence;
                    changed = true;
                    return;
                }
            return;
        }
        Json& rec = s["systemRestore"];
        if (!rec.is_object()) rec = Json::object();
        Json& points = rec["points"];
        if (!points.is_array()) points = Json::array();
        const int64_t next =
            rec.contains("nextSequence") && rec["nextSequence"].is_number_integer() ? rec["nextSequence"].get<int64_t>() : 1;
        points.push_back({{"sequence", next}, {"type", kModifySettings}, {"description", passed}, {"ended", false}});
        rec["nextSequence"] = next + 1;
        answer = next;
        changed = true;
    });
    if (!answer) return err(PointError{PointError::Kind::Refused, win_error::invalid_parameter});
    return *answer;
}

}  // namespace zt::restore
