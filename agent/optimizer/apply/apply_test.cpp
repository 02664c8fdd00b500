/*
 * Runs apply_item() against scripted actions on a simulated machine with a fake clock, and
 * compares three views afterwards: the outcome text, the snapshot store in memory and on disk, and
 * the target's value in the scripted world. Failures come from two sides: the world's fail set
 * makes a phase of the action fail, while sim::inject_failure() breaks a file operation on the
 * store. The world's hook runs at a phase, so a failure can be timed to the middle of an apply.
 * The last tests cover preview_item(), which must leave world and store alone, and the journal
 * entry built from a plan item.
 */
#include "agent/optimizer/apply/apply.h"

#include <gtest/gtest.h>

#include "agent/optimizer/core/scripted_action_test_util.h"
#include "agent/optimizer/plan/item_preview.h"
#include "common/json.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using namespace std::chrono_literals;
using testing::ScriptWorld;
using testing::scripted_context;
using testing::scripted_meta;

const Target kSvc = ServiceTarget{"OemSvc"};
// Asks for 7 while the fixture starts the service at 3, so a value of 3 afterwards means untouched
// or rolled back, and 7 means the change is in force.
const Json kParams = {{"value", 7}};

// Three actions share one world: T-PLAIN without limits, T-COOL with a cooldown of 1800 s, and
// T-ADMIN, which is refused unless ctx.elevated is set.
struct ApplyFixture {
    ApplyFixture()
        : world(std::make_shared<ScriptWorld>()),
          ctx(scripted_context(world, {scripted_meta("T-PLAIN"), scripted_meta("T-COOL", 1800),
                                       scripted_meta("T-ADMIN", std::nullopt, 2)})) {
        // Other targets get no value here and read as 0, which is why refused cases on them expect
        // 0 and not 3.
        world->values[target_key(kSvc)] = 3;
    }
    OptResult<ApplyOutcome> apply(std::string_view action = "T-PLAIN", const Target& t = kSvc,
                                  const Json& params = kParams) {
        // Profile and item key are fixed whatever the action is; apply_item() just copies them
        // into a new snapshot.
        return apply_item(ctx, action, t, params, "competitivo", "svc|T-PLAIN|oemsvc");
    }
    // The store file's item count, read from disk (-1 when unreadable).
    int on_disk() {
        // Goes to the file and not to ctx.store, so a difference between memory and disk shows up.
        auto bytes = fs::read_file(ctx.store.path());
        if (!bytes) return -1;
        auto doc = snapshot_store_read(*bytes);
        return doc ? static_cast<int>(doc->items.size()) : -1;
    }

    // Members are built in this order: the fake clock must exist before the scope that installs
    // it, and world before ctx, whose initializer uses it.
    zt::testing::TempMachine machine;
    clk::FakeClock clock;
    clk::ScopedClock scoped{clock};
    std::shared_ptr<ScriptWorld> world;
    ActionContext ctx;
};

// Gives outcomes and errors one text form, so a single expected string per case covers both.
std::string text_of(const OptResult<ApplyOutcome>& r) { return r ? to_text(*r) : to_text(r.error()); }

TEST(ApplyItem, RefusalsAndOutcomes) {
    const std::string self = std::to_string(proc::current_pid());
    struct Case {
        const char* name;
        std::function<void(ApplyFixture&)> setup;
        std::string action;
        Target target;
        std::string expect;     // display text of the outcome or error; "..." at the end: prefix
        size_t stored;          // snapshots in the store afterwards (memory and file agree)
        Json value_after;       // the system value of the target afterwards
        int file_items = -2;    // items in the store file afterwards; -1 no file, -2 same as stored
    } cases[] = {
        {"read-only before everything", [](ApplyFixture& f) { f.ctx.writable = false; }, "T-NOPE",
         ServiceTarget{"WinDefend"}, "motor em modo somente leitura", 0, 0},
        {"protected service before the action lookup", {}, "T-NOPE", ServiceTarget{"wInDeFeNd"},
         "proibido pela Lista Negra (L-13)", 0, 0},
        {"kernel process", {}, "T-PLAIN", ProcessTarget{4, "System", 1}, "alvo na lista de exclusão: processo do kernel",
         0, 0},
        {"own process", {}, "T-PLAIN", ProcessTarget{proc::current_pid(), "Zantor.exe", 1},
         "alvo na lista de exclusão: o próprio agente", 0, 0},
        {"unknown action", {}, "T-NOPE", kSvc, "ação desconhecida: T-NOPE", 0, 3},
        {"administrator needed", {}, "T-ADMIN", kSvc, "requer administrador", 0, 3},
        {"administrator present", [](ApplyFixture& f) { f.ctx.elevated = true; }, "T-ADMIN", kSvc,
         "aplicado (snapshot 1)", 1, 7},
        {"validate fails", [](ApplyFixture& f) { f.world->fail = {"validate"}; }, "T-PLAIN", kSvc,
         "pré-condição: parâmetros recusados", 0, 3},
        {"capture fails", [](ApplyFixture& f) { f.world->fail = {"capture"}; }, "T-PLAIN", kSvc,
         "captura: leitura negada", 0, 3},
        {"desired fails", [](ApplyFixture& f) { f.world->fail = {"desired"}; }, "T-PLAIN", kSvc,
         "pré-condição: sem valor desejado", 0, 3},
        {"already at target", [](ApplyFixture& f) { f.world->values[target_key(kSvc)] = 7; }, "T-PLAIN", kSvc,
         "já estava no estado-alvo", 0, 7},
        {"cooldown action never already at target", [](ApplyFixture& f) { f.world->values[target_key(kSvc)] = 7; },
         "T-COOL", kSvc, "aplicado (snapshot 1)", 1, 7},
        {"applied", {}, "T-PLAIN", kSvc, "aplicado (snapshot 1)", 1, 7},
        {"apply fails, rolled back", [](ApplyFixture& f) { f.world->fail = {"apply"}; }, "T-PLAIN", kSvc,
         "revertido automaticamente: aplicação: escrita recusada", 0, 3},
        {"verify fails, rolled back", [](ApplyFixture& f) { f.world->fail = {"verify"}; }, "T-PLAIN", kSvc,
         "revertido automaticamente: verificação: valor não conferiu", 0, 3},
        {"rollback fails, snapshot stays", [](ApplyFixture& f) { f.world->fail = {"apply", "revert"}; }, "T-PLAIN",
         kSvc, "rollback: rollback: restauração recusada", 1, 7},
        {"store cannot be saved", [](ApplyFixture&) { sim::inject_failure("fs.rename", 5, "snapshots.json"); },
         "T-PLAIN", kSvc, "snapshot: renomear diário: ...", 0, 3},
        {"read-back fails (L-22)", [](ApplyFixture&) { sim::inject_failure("fs.read", 2, "snapshots.json", 1); },
         "T-PLAIN", kSvc, "snapshot: snapshot não verificado (L-22)", 0, 3},
        {"record gone before the rollback",
         [](ApplyFixture& f) {
             // The failing verify sends apply_steps() into its rollback, which needs the record
             // from disk.
             f.world->fail = {"verify"};
             f.world->hook = [&f](const std::string& phase) {
                 // At this phase the value is already 7. With the file gone the rollback has no
                 // state to restore, so 7 stays, the record stays in memory, and on_disk() gives
                 // -1.
                 if (phase == "verify") (void)fs::remove_file(f.ctx.store.path());
             };
         },
         "T-PLAIN", kSvc, "sem snapshot ativo", 1, 7, -1},
        {"removal after the rollback fails",
         [](ApplyFixture& f) {
             // The failing apply leads to a rollback that succeeds, so the value ends at 3.
             f.world->fail = {"apply"};
             f.world->hook = [](const std::string& phase) {
                 // Injected this late because the insert saves the file too: from the start, the
                 // case would stop there, as in "store cannot be saved". Here just the removal
                 // fails, so the record stays in memory and in the file.
                 if (phase == "revert") sim::inject_failure("fs.rename", 5, "snapshots.json");
             };
         },
         "T-PLAIN", kSvc, "snapshot: renomear diário: ...", 1, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case, so values, records and cooldowns do not carry over.
        ApplyFixture f;
        // Cases with {} hold an empty std::function, and calling that would throw.
        if (c.setup) c.setup(f);
        auto r = f.apply(c.action, c.target);
        const std::string got = text_of(r);
        // The three dots are cut off and the rest is compared as a prefix, leaving the end of the
        // file error open.
        if (c.expect.ends_with("...")) {
            EXPECT_TRUE(got.starts_with(c.expect.substr(0, c.expect.size() - 3))) << got;
        } else {
            EXPECT_EQ(got, c.expect);
        }
        EXPECT_EQ(f.ctx.store.items().size(), c.stored);
        // Must come before on_disk(), or a failure still active could hit that read as well.
        sim::clear_failures();
        const int disk = f.on_disk();
        // Set just where file and memory are meant to differ or the file's presence matters: -1
        // demands an unreadable or absent file, 1 demands one item in it.
        if (c.file_items != -2) {
            EXPECT_EQ(disk, c.file_items);
        } else if (disk >= 0) {  // refusals before the insert write no file
            EXPECT_EQ(static_cast<size_t>(disk), c.stored);
        }
        // Reads the world directly, so the outcome text is checked against what really happened to
        // the target.
        EXPECT_TRUE(json::strict_equal(f.world->value(c.target), c.value_after)) << f.world->value(c.target);
    }
}

TEST(ApplyItem, NothingIsChangedBeforeTheRecordIsVerified) {
    ApplyFixture f;
    // The failure has to be used up by the read-back: on_disk() below reads the same file without
    // clearing failures and expects it to parse.
    sim::inject_failure("fs.read", 2, "snapshots.json", 1);
    auto r = f.apply();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), OptError::snapshot("snapshot não verificado (L-22)"));
    // Reading phases such as capture may be in the call log; an entry starting with apply would
    // mean a write without a verified record.
    for (const auto& call : f.world->calls) EXPECT_FALSE(call.starts_with("apply")) << call;
    // The unverified record was taken out again, in memory and in the file.
    EXPECT_TRUE(f.ctx.store.items().empty());
    // 0 and not -1: the removal saved the store again, leaving a readable file without items.
    EXPECT_EQ(f.on_disk(), 0);
    // A leftover pending record would show the item as in force and be reused by the next apply.
    EXPECT_FALSE(find_pending_snapshot(f.ctx.store, "T-PLAIN", kSvc));
}

TEST(ApplyItem, NewSnapshotRecordsTheItem) {
    ApplyFixture f;
    // Added beside the fixture's three actions, for a snapshot that is volatile and not reverted
    // on close. It uses the same world, so values and failures work alike.
    f.ctx.actions.push_back(std::make_unique<testing::ScriptedAction>(
        scripted_meta("T-PROC", std::nullopt, 0, 0, false), f.world));
    // Passes the process guard, and has no value set, so the captured state below is 0.
    const Target game = ProcessTarget{4242, "game.exe", 1337};
    auto r = f.apply("T-PROC", game);
    ASSERT_TRUE(r) << to_text(r.error());
    EXPECT_EQ(*r, ApplyOutcome::applied(1));
    // Loads from the file by id, so the fields checked below have gone through writing and
    // parsing.
    auto disk = snapshot_store_load(f.ctx.store.path(), 1);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->action_id, "T-PROC");
    EXPECT_EQ(disk->target, game);
    // The fake clock's time in Unix seconds, taken when the record was made.
    EXPECT_EQ(disk->captured_at_unix, 1'700'000'000u);
    EXPECT_TRUE(json::strict_equal(disk->state, Json(0)));
    EXPECT_TRUE(json::strict_equal(disk->applied, Json(7)));
    EXPECT_FALSE(disk->revert_on_close);
    EXPECT_FALSE(disk->elevated);
    EXPECT_TRUE(disk->is_volatile);
    EXPECT_EQ(disk->profile, "competitivo");
    // Kept as passed in, although the action here is T-PROC: the key is not derived from the
    // action.
    EXPECT_EQ(disk->item_key, "svc|T-PLAIN|oemsvc");
}

TEST(ApplyItem, PendingRecordIsReused) {
    ApplyFixture f;
    ASSERT_EQ(text_of(f.apply()), "aplicado (snapshot 1)");
    // Without the drift the second apply would stop at "already at target" and never reach the
    // reuse of the record. A new record would hold 5 as its state, and an undo would then restore
    // 5 in place of the original 3.
    f.world->values[target_key(kSvc)] = 5;  // drifted
    EXPECT_EQ(text_of(f.apply()), "aplicado (snapshot 1)");
    ASSERT_EQ(f.ctx.store.items().size(), 1u);
    // Reuse takes no new id, so the counter stands where the first insert left it.
    EXPECT_EQ(f.ctx.store.next_id(), 1u);
    // The record keeps the state from before the first change.
    EXPECT_TRUE(json::strict_equal(f.ctx.store.items().at(1).state, Json(3)));
    EXPECT_TRUE(json::strict_equal(f.world->value(kSvc), Json(7)));
}

TEST(ApplyItem, ReusedRecordMissingOnDiskIsRefused) {
    ApplyFixture f;
    ASSERT_EQ(text_of(f.apply()), "aplicado (snapshot 1)");
    // Needed to get past the "already at target" check and on to the read-back.
    f.world->values[target_key(kSvc)] = 5;
    // The record now exists in memory alone, so read_back_equal() fails and the apply is refused
    // before any write; the value stays 5.
    ASSERT_TRUE(fs::remove_file(f.ctx.store.path()));
    EXPECT_EQ(text_of(f.apply()), "snapshot: snapshot não verificado (L-22)");
    EXPECT_TRUE(json::strict_equal(f.world->value(kSvc), Json(5)));
    // The earlier change is still in force: its record stays.
    EXPECT_EQ(f.ctx.store.items().size(), 1u);
}

// A store file whose member key and snapshot id field disagree (as read at start): the record
// under the key is the one in force and is reused as it is.
TEST(ApplyItem, ReusedRecordIsReadBackByItsKey) {
    ApplyFixture f;
    // The member key is 5 and the id field 9; state 3 and applied 7 stand for an earlier change
    // still in force.
    const std::string text =
        R"({"schema":"pravik.snapshots/1","nextId":5,"items":{"5":{"id":9,"actionId":"T-PLAIN",)"
        R"("target":{"kind":"service","name":"OemSvc"},"capturedAtUnix":1,"state":3,"applied":7,)"
        R"("revertOnClose":true,"elevated":false,"profile":"competitivo","itemKey":"svc|T-PLAIN|oemsvc"}}})";
    ASSERT_TRUE(fs::write_file(f.ctx.store.path(), text));
    auto doc = snapshot_store_read(text);
    ASSERT_TRUE(doc) << doc.error();
    // Puts the parsed document in place as a start from this file would, so memory and disk
    // describe the same record.
    f.ctx.store = SnapshotStore(f.ctx.store.path(), std::move(*doc));
    f.world->values[target_key(kSvc)] = 5;  // drifted since the record was made
    // read_back_equal() sets the disk copy's id to the key before comparing, so the 9 does not
    // make the two differ.
    EXPECT_EQ(text_of(f.apply()), "aplicado (snapshot 5)");
    EXPECT_TRUE(json::strict_equal(f.world->value(kSvc), Json(7)));
    EXPECT_EQ(f.ctx.store.items().size(), 1u);
}

TEST(ApplyItem, CooldownOnTheMonotonicClock) {
    ApplyFixture f;
    EXPECT_EQ(text_of(f.apply("T-COOL")), "aplicado (snapshot 1)");
    // The cooldown counts from the first apply: 1800 - 100 leaves 1700, 1699 s later 1 is left,
    // and at 1800 it is over. The refused attempts in between do not restart it.
    f.clock.advance(100s);
    EXPECT_EQ(text_of(f.apply("T-COOL")), "em cooldown (1700 s)");
    f.clock.advance(1699s);
    EXPECT_EQ(text_of(f.apply("T-COOL")), "em cooldown (1 s)");
    f.clock.advance(1s);
    // The value is already 7, but an action with a cooldown skips the "already at target" check;
    // it runs again and reuses record 1.
    EXPECT_EQ(text_of(f.apply("T-COOL")), "aplicado (snapshot 1)");
    // Another target has its own cooldown.
    EXPECT_EQ(text_of(f.apply("T-COOL", ServiceTarget{"Outro"})), "aplicado (snapshot 2)");
}

TEST(ApplyItem, AutoRevertStartsTheCooldownErrorsDoNot) {
    ApplyFixture f;
    // An error returns before anything is recorded as a use, so the next apply runs without
    // waiting.
    f.world->fail = {"capture"};
    EXPECT_EQ(text_of(f.apply("T-COOL")), "captura: leitura negada");
    // The rolled-back attempt counts as a use: apply_item() records the cooldown for AutoReverted
    // as well as for Applied.
    f.world->fail = {"apply"};
    EXPECT_EQ(text_of(f.apply("T-COOL")), "revertido automaticamente: aplicação: escrita recusada");
    EXPECT_TRUE(f.ctx.store.items().empty());
    // With the failures gone, the cooldown alone can stop the third attempt; 1800 - 10 leaves
    // 1790.
    f.world->fail.clear();
    f.clock.advance(10s);
    EXPECT_EQ(text_of(f.apply("T-COOL")), "em cooldown (1790 s)");
}

TEST(PreviewItem, ReportsWithoutChanging) {
    ApplyFixture f;
    // Read-only mode and the running cooldown recorded next would both stop apply_item(); a
    // preview must still answer.
    f.ctx.writable = false;
    f.ctx.cooldowns.record("T-COOL", target_key(kSvc), clk::mono());
    f.world->values[target_key(kSvc)] = 7;
    struct Case {
        const char* action;
        bool would_change;
        bool requires_admin;
    } cases[] = {{"T-PLAIN", false, false}, {"T-COOL", true, false}, {"T-ADMIN", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        auto p = preview_item(f.ctx, c.action, kSvc, kParams);
        ASSERT_TRUE(p) << to_text(p.error());
        EXPECT_EQ(p->action_id, c.action);
        EXPECT_EQ(p->target, kSvc);
        EXPECT_TRUE(json::strict_equal(p->current, Json(7)));
        EXPECT_TRUE(json::strict_equal(p->desired, Json(7)));
        // T-COOL reports a change although current and desired are both 7, in line with apply,
        // which never answers "already at target" for an action with a cooldown.
        EXPECT_EQ(p->would_change, c.would_change);
        // Missing elevation is reported as a flag here, where apply_item() would return an error.
        EXPECT_EQ(p->requires_admin, c.requires_admin);
    }
    auto changed = preview_item(f.ctx, "T-PLAIN", kSvc, Json{{"value", 8}});
    ASSERT_TRUE(changed);
    EXPECT_TRUE(changed->would_change);
    // Both the service and the action are bad; the answer shows that the target guard comes before
    // the action lookup and ignores case.
    EXPECT_EQ(to_text(preview_item(f.ctx, "T-NOPE", ServiceTarget{"WINDEFEND"}, kParams).error()),
              "proibido pela Lista Negra (L-13)");
    EXPECT_EQ(to_text(preview_item(f.ctx, "T-NOPE", kSvc, kParams).error()), "ação desconhecida: T-NOPE");
    for (const auto& call : f.world->calls) {
        EXPECT_FALSE(call.starts_with("apply")) << call;
        EXPECT_FALSE(call.starts_with("revert")) << call;
    }
    // No preview inserted a snapshot, so the store file was never created.
    EXPECT_FALSE(fs::exists(f.ctx.store.path()));
}

TEST(JournalItemEvent, CarriesTheItem) {
    zt::testing::TempMachine machine;
    Journal journal("C:\\Users\\Gamer\\AppData\\Local\\Zantor\\logs");
    PlanItem item;
    item.key = "svc|A-SVC-OEM-DISABLE|oemsvc";
    item.label = "Parar OemSvc";
    item.target = ServiceTarget{"OemSvc"};
    item.action_id = "A-SVC-OEM-DISABLE";
    item.group = PlanGroup::Service;
    // A failed event with a state before and none after, so the two optional values can be told
    // apart.
    journal_item_event(journal, "apply", false, "competitivo", item, "[admin] falhou", Json(1), std::nullopt);
    ASSERT_EQ(journal.size(), 1u);
    const JournalEntry& e = journal.at(0);
    EXPECT_EQ(e.event, "apply");
    EXPECT_FALSE(e.ok);
    // Not a parameter of journal_item_event(): the value comes from JournalEntry::now().
    EXPECT_FALSE(e.dry_run);
    EXPECT_EQ(e.profile, "competitivo");
    EXPECT_EQ(e.item, item.key);
    EXPECT_EQ(e.action, "A-SVC-OEM-DISABLE");
    // The entry holds the target as label text, not as a Target.
    EXPECT_EQ(e.target, target_label(item.target));
    EXPECT_EQ(e.message, "[admin] falhou");
    ASSERT_TRUE(e.before);
    EXPECT_EQ(*e.before, Json(1));
    // A missing state stays absent and does not become a JSON null.
    EXPECT_FALSE(e.after);
}

}  // namespace
}  // namespace zt::opt
