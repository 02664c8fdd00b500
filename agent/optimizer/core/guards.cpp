/*
 * Decides whether a target may be touched at all and keeps the time of the last change for each
 * action and target. The target check and the path check hold no state; CooldownMap lives in
 * memory, filled by record and read by last and remaining. A cooldown therefore exists only after
 * record was called for that exact pair.
 */
#include "agent/optimizer/core/guards.h"

#include <fmt/format.h>

#include "common/text.h"
#include "platform/env.h"
#include "platform/processes.h"

namespace zt::opt {

std::string strip_quotes(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    for (char c : t)
        if (c != '"') out += c;
    return out;
}

std::optional<std::string_view> system_root_reason(std::string_view path) {
    auto root = env::get("SystemRoot");
    // An unset variable and one that is not valid UTF-8 both fall back to the usual folder.
    std::string folder = root && text::is_valid_utf8(*root) ? *root : std::string("C:\\Windows");
    // An empty prefix would match every path.
    if (folder.empty()) return std::nullopt;
    if (text::istarts_with_ascii(path, folder)) return "binário em %SystemRoot%";
    return std::nullopt;
}

Result<void, OptError> target_guard(const Target& target) {
    if (const auto* s = std::get_if<ServiceTarget>(&target)) {
        if (is_protected_service(s->name)) return err(OptError::blacklisted("L-13"));
    } else if (const auto* p = std::get_if<ProcessTarget>(&target)) {
        // The reason becomes the error's payload, copied into a string the error owns.
        if (auto why = protected_process_reason(p->pid, p->image)) return err(OptError::excluded(std::string(*why)));
    }
    return {};
}

std::string to_text(const ApplyOutcome& o) {
    switch (o.kind) {
        case ApplyOutcome::Kind::AlreadyAtTarget: return "já estava no estado-alvo";
        case ApplyOutcome::Kind::Applied: return fmt::format("aplicado (snapshot {})", o.number);
        case ApplyOutcome::Kind::AutoReverted: return "revertido automaticamente: " + o.why;
        case ApplyOutcome::Kind::Cooldown: return fmt::format("em cooldown ({} s)", o.number);
    }
    return {};
}

std::optional<clk::MonoTime> CooldownMap::last(std::string_view action_id, std::string_view key) const {
    auto it = map_.find({std::string(action_id), std::string(key)});
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

void CooldownMap::record(std::string_view action_id, std::string_view key, clk::MonoTime at) {
    map_[{std::string(action_id), std::string(key)}] = at;
}

// With a cooldown of 1800 s, 100.9 s after the change counts as 100 and leaves 1700; at exactly
// 1800 s nothing is left.
std::optional<uint64_t> CooldownMap::remaining(std::string_view action_id, std::string_view key, uint64_t cooldown_s,
                                               clk::MonoTime now) const {
    auto at = last(action_id, key);
    if (!at) return std::nullopt;
    uint64_t elapsed = 0;
    // Subtracting only when now is later keeps a negative difference from turning into a huge
    // unsigned number, which would end the cooldown at once.
    if (now > *at) elapsed = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - *at).count());
    if (cooldown_s > elapsed) return cooldown_s - elapsed;
    return std::nullopt;
}

void CooldownMap::forget_target(std::string_view key) {
    for (auto it = map_.begin(); it != map_.end();) {
        // erase returns the next entry; advancing the erased iterator would be invalid.
        if (it->first.second == key) it = map_.erase(it);
        else ++it;
    }
}

}  // namespace zt::opt
