// Small pieces the system-setting actions share.
#pragma once
#include <optional>
#include <string_view>

#include "agent/optimizer/core/action.h"

namespace zt::opt {

// The record of a built-in action id from the registration table.
const ActionMeta& registered_meta(std::string_view id);

// Base of the system-setting actions whose verify captures again: record from the registration
// table; a state read that does not match the desired one is "estado lido X ≠ desejado Y", a
// failed capture its own error.
class SettingAction : public ActionBase {
public:
    explicit SettingAction(std::string_view id) : ActionBase(registered_meta(id)) {}
    OptStatus verify(const Target& target, const Json& desired) const override;
};

// The plain form of a folder after resolving its links, or its normalized form when it cannot be
// resolved (it does not exist yet).
std::string resolved_folder(const std::string& dir);

// The non-negative integer of a JSON value (not a float, text or negative number); none otherwise.
std::optional<uint64_t> json_unsigned(const Json& v);

// The value of a key of an object; nullptr when v is not an object or lacks the key.
const Json* json_member(const Json& v, std::string_view key);

// True when key holds equal values in both (strict JSON equality), or is missing from both.
bool same_member(const Json& a, const Json& b, std::string_view key);

}  // namespace zt::opt
