// What is never touched (system and anti-cheat processes, protected services), the outcome
// of applying one item, and the cooldown bookkeeping per (action, target).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agent/guards/guard_lists.h"
#include "agent/optimizer/core/opt_error.h"
#include "agent/optimizer/store/snapshot.h"
#include "common/result.h"
#include "platform/clock.h"

namespace zt::opt {

using guards::image_file_name;
using guards::is_anticheat_image;
using guards::is_protected_service;
using guards::protected_process_reason;

// A copy without any double-quote character.
std::string strip_quotes(std::string_view text);
// "binário em %SystemRoot%" when path lies in the Windows folder (env SystemRoot, "C:\Windows"
// when unset; a plain ASCII case-insensitive prefix test); none when SystemRoot is set but empty.
std::optional<std::string_view> system_root_reason(std::string_view path);

// Refusals of a target before any action runs: a protected service is Blacklisted "L-13",
// a protected process Excluded with its reason; other kinds pass.
Result<void, OptError> target_guard(const Target& target);

// Result of an item application that did not fail.
struct ApplyOutcome {
    enum class Kind : uint8_t { AlreadyAtTarget, Applied, AutoReverted, Cooldown };
    Kind kind = Kind::AlreadyAtTarget;
    uint64_t number = 0;  // snapshot id (Applied) or seconds left (Cooldown)
    std::string why;      // AutoReverted: the failure's text

    static ApplyOutcome already_at_target() { return {Kind::AlreadyAtTarget, 0, {}}; }
    static ApplyOutcome applied(uint64_t snapshot_id) { return {Kind::Applied, snapshot_id, {}}; }
    static ApplyOutcome auto_reverted(std::string why) { return {Kind::AutoReverted, 0, std::move(why)}; }
    static ApplyOutcome cooldown(uint64_t seconds_left) { return {Kind::Cooldown, seconds_left, {}}; }
    bool operator==(const ApplyOutcome&) const = default;
};
// "já estava no estado-alvo", "aplicado (snapshot 12)", "revertido automaticamente: ...", "em cooldown (5 s)".
std::string to_text(const ApplyOutcome& o);

// Last change of each (action id, target key) by an action with a cooldown; memory only.
class CooldownMap {
public:
    std::optional<clk::MonoTime> last(std::string_view action_id, std::string_view key) const;
    void record(std::string_view action_id, std::string_view key, clk::MonoTime at);
    // Seconds left of a cooldown of cooldown_s seconds at now (whole seconds elapsed; a clock
    // reading earlier counts as 0 elapsed); none when nothing is recorded or the time has passed.
    std::optional<uint64_t> remaining(std::string_view action_id, std::string_view key, uint64_t cooldown_s,
                                      clk::MonoTime now) const;
    // Drops every entry of a target key (its snapshot was pruned).
    void forget_target(std::string_view key);
    size_t size() const { return map_.size(); }

private:
    std::map<std::pair<std::string, std::string>, clk::MonoTime> map_;
};

}  // namespace zt::opt
