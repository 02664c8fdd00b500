// The interface of one optimisation action and its registration record.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "agent/optimizer/core/opt_error.h"
#include "agent/optimizer/store/snapshot.h"
#include "common/json_fwd.h"
#include "common/result.h"

namespace zt::opt {

using json::Json;

// Registration record of one action; owned by its action object, never changed.
struct ActionMeta {
    std::optional<uint64_t> cooldown_s;  // same action on the same target at most once per this many seconds
    std::string id;                      // "A-PWR-PLAN"
    std::string title;                   // shown to the user
    bool revert_on_close = false;        // copied into every snapshot the action records
    uint8_t scope = 1;                   // 0 process (volatile snapshots), 1 system setting, 2 Memory Management
    uint8_t admin_need = 0;              // 0 never, 1 for some targets, 2 always (runs in the elevated worker)

    bool volatile_snapshots() const { return scope == 0; }
    bool admin_always() const { return admin_need == 2; }
    bool operator==(const ActionMeta&) const = default;
};

template <class T>
using OptResult = Result<T, OptError>;
using OptStatus = Result<void, OptError>;

// One optimisation action. Operations are pure functions of their arguments and of the live
// system; none touches the snapshot store. Called one at a time, always with the item's own target.
// States and params are JSON values; a state must survive being written and read back unchanged.
class Action {
public:
    virtual ~Action() = default;

    // The registration record.
    virtual const ActionMeta& spec() const = 0;
    // Target of the right kind and acceptable params (Precondition); changes nothing.
    virtual OptStatus validate(const Target& target, const Json& params) const = 0;
    // The current state (Capture); changes nothing.
    virtual OptResult<Json> capture(const Target& target) const = 0;
    // The state to write (Precondition); everything apply needs goes into it.
    virtual OptResult<Json> desired(const Target& target, const Json& params, const Json& current) const = 0;
    // True when nothing would change. Default: strict JSON equality.
    virtual bool matches(const Json& current, const Json& desired) const;
    // Writes the desired state (Apply); may fail half-way, the engine then reverts. An error of
    // kind Precondition, Excluded, TargetGone or Capture (a read before the write) means nothing
    // was written, e.g. the target refused to be opened for the change; the engine then drops
    // the new undo record.
    virtual OptStatus apply(const Target& target, const Json& desired) const = 0;
    // Reads the state again and compares (Verify; a failed re-read is the Capture error).
    virtual OptStatus verify(const Target& target, const Json& desired) const = 0;
    // Writes a saved state back (Rollback); relies on nothing kept since the capture.
    virtual OptStatus revert(const Target& target, const Json& state) const = 0;
    // False when a process target has ended or its pid now belongs to another process.
    virtual bool target_alive(const Target& target) const;
    // What a record of this target with this state undoes, among the records of the action and
    // target: an earlier record is reused for a change only when their subjects are equal, and
    // the store never holds two with one subject. Default: one subject; the actions on the
    // active power scheme keep one record per scheme.
    virtual std::string subject(const Json& state) const;
    // True when an earlier record whose state is `recorded` undoes what a change from `current`
    // would: their subjects are equal.
    bool same_subject(const Json& recorded, const Json& current) const { return subject(recorded) == subject(current); }
    // False when what a record names no longer exists, so that nothing is left to undo: an ended
    // process, an uninstalled service, a deleted power scheme. Default: target_alive(target).
    virtual bool record_target_alive(const Target& target, const Json& state) const;
    // A state as the user reads it ("o plano Equilibrado", "aceleração do mouse desligada"), for
    // the page's choice between two records. Default: its compact JSON, cut when long.
    virtual std::string state_words(const Json& state) const;
};

// Base for actions: holds the record and answers spec.
class ActionBase : public Action {
public:
    explicit ActionBase(ActionMeta meta) : meta_(std::move(meta)) {}
    const ActionMeta& spec() const override { return meta_; }

private:
    ActionMeta meta_;
};

// The usual verify failure: Verify "estado lido <read> ≠ desejado <desired>" (compact JSON texts).
OptError verify_mismatch(const Json& read, const Json& desired);

}  // namespace zt::opt
