// A change that never happened leaves no undo record: the real process actions on a simulated
// machine where Slack lets itself be read but not changed, and the pipeline's rules on
// scripted actions.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/optimizer/apply/apply.h"
#include "agent/optimizer/engine/engine_test_util.h"
#include "agent/optimizer/apply/lifecycle.h"
#include "agent/optimizer/ops/process_test_util.h"
#include "agent/optimizer/engine/startup.h"
#include "agent/optimizer/registry/builtin_actions.h"
#include "platform/processes.h"

namespace zt::opt {
namespace {

using testing::kSlack;
using testing::scripted_context;
using testing::scripted_meta;
using testing::ScriptWorld;

size_t records_for(const EngineState& st, uint32_t pid) {
    size_t n = 0;
    for (const auto& [id, s] : st.actions->store.items())
        if (const auto* p = std::get_if<ProcessTarget>(&s.target); p && p->pid == pid) ++n;
    return n;
}

// The real engine start-up with the program's own actions, not elevated.
EngineState start_real() {
    EngineOptions o;
    o.is_elevated = [] { return false; };
    o.make_actions = [] { return action_registry(); };
    return testing::start_state(std::move(o));
}

TEST(RefusedChange, SlackThatCannotBeChangedLeavesNoRecordAndTheNextStartWarnsOfNothing) {
    constexpr uint32_t kSetRights = proc::access::set_information | proc::access::set_limited_information |
                                    proc::access::set_quota;
    struct Case {
        const char* name;
        Json fields;  // what the Slack process record gets
    } cases[] = {
        // Runs as administrator: grants limited query only (priority and CPU sets read, nothing written).
        {"elevado", {{"elevated", true}}},
        // Grants every query right and refuses every change.
        {"só leitura", {{"deniedAccess", kSetRights}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zt::testing::TempMachine machine;
        ASSERT_TRUE(sim::update_process(kSlack, [&](Json& p) {
            for (auto it = c.fields.begin(); it != c.fields.end(); ++it) p[it.key()] = it.value();
        }));
        const Json slack_before = testing::process_record(kSlack);
        {
            EngineState st = start_real();
            ASSERT_TRUE(activate_profile(st, "competitivo"));
            EXPECT_EQ(records_for(st, kSlack), 0u);
            EXPECT_GT(st.actions->store.items().size(), 0u);  // OneDrive's changes are in force
            EXPECT_EQ(testing::process_record(kSlack), slack_before);
            // The store file says the same: read back from disk.
            auto bytes = fs::read_file(snapshot_store_path());
            ASSERT_TRUE(bytes);
            auto doc = snapshot_store_read(*bytes);
            ASSERT_TRUE(doc) << doc.error();
            for (const auto& [id, s] : doc->items) {
                if (const auto* p = std::get_if<ProcessTarget>(&s.target)) {
                    EXPECT_NE(p->pid, kSlack) << s.action_id;
                }
            }
            // The failure the item shows is the change's own refusal.
            bool reported = false;
            for (size_t i = 0; i < st.journal.size(); ++i) {
                const JournalEntry& e = st.journal.at(i);
                if (e.event != "apply" || e.ok || e.target != "slack.exe (5980)") continue;
                reported = true;
                EXPECT_EQ(e.message.find("rollback"), std::string::npos) << e.message;
            }
            EXPECT_TRUE(reported);
            deactivate_profile(st, "teste");
            EXPECT_TRUE(st.actions->store.items().empty());
        }
        EngineState next = start_real();
        EXPECT_EQ(next.warnings, std::vector<std::string>{});
        EXPECT_TRUE(next.actions->store.items().empty());
    }
}

// Where EcoQoS cannot be read (Windows 10 before 22H2 answers error 87), the item ends with
// that failure, never as applied, and nothing is recorded for it.
TEST(RefusedChange, EcoQosThatCannotBeReadNeverShowsAsApplied) {
    zt::testing::TempMachine machine;
    sim::inject_failure("proc.get_throttling", 87, "", -1);
    EngineState st = start_real();
    ASSERT_TRUE(activate_profile(st, "competitivo"));
    size_t eco_items = 0;
    for (const ItemState& s : st.item_states) {
        if (s.action_id != "A-PROC-ECOQOS") continue;
        ++eco_items;
        SCOPED_TRACE(s.label);
        EXPECT_EQ(s.status, ItemStatus::Skipped);  // never "enabled" (in force)
        EXPECT_EQ(s.note, "captura: GetProcessInformation(PowerThrottling): erro 87");
    }
    EXPECT_EQ(eco_items, 3u);
    for (const auto& [id, s] : st.actions->store.items()) EXPECT_NE(s.action_id, "A-PROC-ECOQOS");
    EXPECT_EQ(testing::process_record(testing::kOneDrive)["ecoQos"], (Json{{"controlMask", 0}, {"stateMask", 0}}));

    // Read once, then refused when the change reads the masks again: still nothing recorded.
    sim::clear_failures();
    const Target onedrive = testing::target_of(testing::kOneDrive);
    const Action& eco = **find_action(st.actions->actions, "A-PROC-ECOQOS");
    auto state = eco.capture(onedrive);
    ASSERT_TRUE(state);
    sim::inject_failure("proc.get_throttling", 87, "", 1);
    auto refused = eco.apply(onedrive, {{"controlMask", 1}, {"stateMask", 1}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_text(refused.error()), "captura: GetProcessInformation(PowerThrottling): erro 87");
}

// The pipeline's rules, on scripted actions whose apply and revert can be told to fail.
class RefusedApply : public ::testing::Test {
protected:
    zt::testing::TempMachine machine;
    std::shared_ptr<ScriptWorld> world = std::make_shared<ScriptWorld>();
    ActionContext ctx = scripted_context(world, {scripted_meta("T-SET")});
    const Target target = ServiceTarget{"svc"};

    OptResult<ApplyOutcome> apply(int value) {
        return apply_item(ctx, "T-SET", target, Json{{"value", value}}, std::string("p"), std::string("k"));
    }
};

TEST_F(RefusedApply, AFailedUndoWhoseTargetReadsAsBeforeLeavesNoRecord) {
    // The write fails without changing anything, and so does the undo: the value reads as before.
    world->values[target_key(target)] = 7;
    world->hook = [this](const std::string& phase) {
        if (phase == "verify") world->values[target_key(target)] = 7;  // the write did not stick
    };
    world->fail = {"verify", "revert"};
    auto r = apply(9);
    ASSERT_FALSE(r);
    EXPECT_EQ(to_text(r.error()), "verificação: valor não conferiu");  // the apply's own error
    EXPECT_TRUE(ctx.store.items().empty());
    EXPECT_FALSE(snapshot_store_load(ctx.store.path(), 1));
}

TEST_F(RefusedApply, AFailedUndoOfAChangeInForceKeepsTheRecord) {
    world->values[target_key(target)] = 7;
    world->fail = {"verify", "revert"};
    auto r = apply(9);
    ASSERT_FALSE(r);
    EXPECT_EQ(to_text(r.error()), "rollback: rollback: restauração recusada");
    ASSERT_EQ(ctx.store.items().size(), 1u);
    EXPECT_EQ(*ctx.store.items().begin()->second.state, 7);
}

// A record kept from an earlier change stays when a new attempt is refused at the opening, unless
// the process reads as it was before that earlier change.
TEST(RefusedChange, AReusedRecordStaysWhileItsChangeIsInForce) {
    zt::testing::TempMachine machine;
    EngineState st = start_real();
    ActionContext& ctx = *st.actions;
    const Target onedrive = testing::target_of(testing::kOneDrive);
    const Json idle{{"class", proc::priority::idle}};
    auto first = apply_item(ctx, "A-PROC-PRIORITY", onedrive, idle, std::nullopt, std::nullopt);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->kind, ApplyOutcome::Kind::Applied);
    const uint64_t id = first->number;
    sim::update_process(testing::kOneDrive, [](Json& p) {
        p["deniedAccess"] = proc::access::set_information;
        p["priorityClass"] = proc::priority::below_normal;  // drifted, still not what it was
    });
    auto again = apply_item(ctx, "A-PROC-PRIORITY", onedrive, idle, std::nullopt, std::nullopt);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, OptErrorKind::Precondition);
    EXPECT_TRUE(ctx.store.items().contains(id));
    sim::update_process(testing::kOneDrive, [](Json& p) { p["priorityClass"] = proc::priority::normal; });
    auto back = apply_item(ctx, "A-PROC-PRIORITY", onedrive, idle, std::nullopt, std::nullopt);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().kind, OptErrorKind::Precondition);
    EXPECT_FALSE(ctx.store.items().contains(id));
}

}  // namespace
}  // namespace zt::opt
