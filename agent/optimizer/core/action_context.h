// What the engine applies and reverts items through.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "agent/optimizer/core/action_registry.h"
#include "agent/optimizer/core/guards.h"
#include "agent/optimizer/store/snapshot_store.h"

namespace zt::opt {

// A stored record whose undo was tried and failed (in this run or an earlier one: the notes are
// kept beside the store, so the page can offer to drop the record without one more attempt).
struct UndoFailure {
    std::string why;      // the last failure's text
    std::string warning;  // the one warning the user was given about it
    // Not tried: another record of its setting puts back another value, and the user chooses
    // which one goes (undo_conflict). Found again from the store at every start.
    bool choice = false;
};

struct ActionContext {
    SnapshotStore store;
    ActionList actions;      // registration order
    CooldownMap cooldowns;
    bool writable = true;    // false: applying and reverting refuse with ReadOnly
    bool elevated = false;   // the process runs as administrator
    std::map<uint64_t, UndoFailure> undo_failures;  // by record id; kept in "falhas_desfazer.json"
    bool undo_failures_unsaved = false;              // changed since the file was last written
};

}  // namespace zt::opt
