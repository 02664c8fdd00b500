/*
 * Shared helpers for the system-setting actions: the metadata lookup used at construction, a
 * verify that captures again and compares through the derived class's own capture and matches, and
 * JSON lookups that report an unsuitable shape as none or nullptr.
 */
#include "agent/optimizer/ops/user_action.h"

#include <cstdlib>

#include "agent/optimizer/core/action_registry.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/fs.h"

namespace zt::opt {

const ActionMeta& registered_meta(std::string_view id) {
    const ActionMeta* m = known_action_meta(id);
    if (!m) std::abort();  // every built-in action has its row in the table
    return *m;
}

OptStatus SettingAction::verify(const Target& target, const Json& desired) const {
    auto read = capture(target);
    if (!read) return err(read.error());
    if (!matches(*read, desired)) return err(verify_mismatch(*read, desired));
    return {};
}

std::string resolved_folder(const std::string& dir) {
    auto c = fs::canonicalize(dir);
    return c ? winpath::without_verbatim(*c) : winpath::normalize(dir);
}

std::optional<uint64_t> json_unsigned(const Json& v) {
    // Unsigned is tested first because 18446744073709551615 read as int64_t would come out as -1
    // and be refused.
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    return std::nullopt;
}

const Json* json_member(const Json& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(std::string(key));
    return it == v.end() ? nullptr : &*it;
}

bool same_member(const Json& a, const Json& b, std::string_view key) {
    const Json* x = json_member(a, key);
    const Json* y = json_member(b, key);
    // Missing is not the same as null: {"value":null} against {} gives false, while two
    // non-objects give true.
    if (!x || !y) return !x && !y;
    return json::strict_equal(*x, *y);
}

}  // namespace zt::opt
