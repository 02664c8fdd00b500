// What the engine applies and reverts items through.
#pragma once
#include "agent/optimizer/core/action_registry.h"
#include "agent/optimizer/core/guards.h"
#include "agent/optimizer/store/snapshot_store.h"

namespace zt::opt {

struct ActionContext {
    SnapshotStore store;
    ActionList actions;      // registration order
    CooldownMap cooldowns;
    bool writable = true;    // false: applying and reverting refuse with ReadOnly
    bool elevated = false;   // the process runs as administrator
};

}  // namespace zt::opt
