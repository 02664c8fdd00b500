// The quarantine's cooldown as the engine applies it: once per six hours per folder, whatever
// the spelling of the folder's path.
#include "agent/optimizer/apply/apply.h"

#include <gtest/gtest.h>

#include "agent/optimizer/ops/tempclean.h"
#include "agent/optimizer/ops/user_action_test_util.h"
#include "agent/optimizer/registry/builtin_actions.h"
#include "common/winpath.h"
#include "platform/fs.h"

namespace zt::opt::testing {
namespace {

using namespace std::chrono_literals;

const Target kTarget = FolderTarget{kTemp};

struct QuarantineCooldown : UserActionTest {};

TEST_F(QuarantineCooldown, TheEngineAppliesItOncePerSixHoursPerFolder) {
    ActionContext ctx{SnapshotStore(snapshot_store_path()), action_registry(), {}, true, false};
    (void)fs::create_dirs(*winpath::parent(snapshot_store_path()));
    const Json params = {{"olderThanDays", 2}, {"maxFiles", 100}};
    // Even an empty run must store a snapshot and start the cooldown, or the second call below
    // would have nothing to wait for.
    auto first = apply_item(ctx, kQuarantineAction, kTarget, params, std::nullopt, std::nullopt);
    ASSERT_TRUE(first) << to_text(first.error());
    EXPECT_EQ(to_text(*first), "aplicado (snapshot 1)") << "applied even with nothing to move";
    // One second short of the six hours, so the remaining wait is exactly the 1 s that the last
    // expectation reads.
    clock.advance(6h - 1s);
    // The same folder with part of its path in capitals: the cooldown has to be found under a key
    // that ignores case, otherwise this call would apply again.
    auto again = apply_item(ctx, kQuarantineAction, FolderTarget{"C:\\USERS\\gamer\\AppData\\Local\\Temp"}, params,
                            std::nullopt, std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(to_text(*again), "em cooldown (1 s)");
}

}  // namespace
}  // namespace zt::opt::testing
