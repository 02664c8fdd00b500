/*
 * Exercises undoing stored snapshots against a scripted world, a fake elevated runner and
 * simulated failures. A test records snapshots, hands a selection to revert_snapshots, then
 * compares the journal, the warnings, the store and the calls or batches that came out. Changes
 * that need no administrator are undone in the process; the others travel to the runner in one
 * batch, and its answers are matched back to the records by index. Within a test everything shares
 * one fixture, and record both writes the store and sets the live value to 2, so a different live
 * value or an injected failure has to be set up after it.
 */
#include "agent/optimizer/apply/revert.h"

#include <gtest/gtest.h>

#include "agent/optimizer/core/scripted_action_test_util.h"
#include "agent/optimizer/elevated/fake_runner_test_util.h"
#include "common/json.h"
#include "platform/fs.h"
#include "common/winpath.h"
#include "platform/processes.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using testing::FakeElevatedRunner;
using testing::ScriptWorld;
using testing::scripted_context;
using testing::scripted_meta;

// Ends the journal text of a finished undo in brackets, as in "revertido (Reverter tudo)"; the
// expected messages below spell it out.
constexpr std::string_view kReason = "Reverter tudo";
// The journal's word of what a batch asks the worker, written before it is sent.
constexpr std::string_view kAskedToUndo = "pedido ao ajudante de administrador: desfazer esta mudança";

struct RevertFixture {
    // T-PLAIN is undone in the process itself. T-ADMIN needs the worker as long as ctx.elevated is
    // false, so the two ids are enough to steer a record down either path.
    RevertFixture()
        : world(std::make_shared<ScriptWorld>()),
          ctx(scripted_context(world, {scripted_meta("T-PLAIN"), scripted_meta("T-ADMIN", std::nullopt, 2)})) {}

    // Stores a snapshot of action on the service named name: state 1 before, 2 applied; the system holds 2.
    uint64_t record(std::string action, std::string name) {
        Snapshot s;
        s.action_id = std::move(action);
        s.target = ServiceTarget{name};
        s.state = 1;
        s.applied = 2;
        s.profile = "competitivo";
        // The journal shows this key as the entry's item, so service "A" under T-PLAIN appears as
        // "svc|T-PLAIN|A" in the expected messages.
        s.item_key = "svc|" + s.action_id + "|" + name;
        // Without this tag a T-ADMIN record would be turned down before any batch is made, which
        // the test of unsigned records relies on.
        s.admin_tag = testing::kWorkerTag;
        // The key is in lower case: service "X" is held under "svc:x", the spelling that tests
        // must use for values and gone.
        world->values[target_key(s.target)] = 2;
        // In a fresh fixture the ids count up from 1 in the order of recording, and several tests
        // name them as plain numbers.
        return snapshot_store_insert(ctx.store, std::move(s)).value();
    }
    // Selects everything in the store. The list comes newest first, so with ids 1 to 4 position 0
    // holds id 4 and position 3 holds id 1.
    void revert_all() {
        auto selected = snapshot_store_list(ctx.store);
        revert_snapshots(ctx, journal, warnings, runner.runner(), selected, kReason);
    }
    // Flattens each journal entry to "ok <item>: <message>" or "falha <item>: <message>", so one
    // comparison checks order, outcome and text together. It reads item without a check, so it
    // suits only journals whose entries all carry one.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < journal.size(); ++i)
            out.push_back(std::string(journal.at(i).ok ? "ok " : "falha ") + *journal.at(i).item + ": " +
                          journal.at(i).message);
        return out;
    }
    // The ids still held in memory, that is, the changes still waiting to be undone.
    std::vector<uint64_t> stored() const {
        std::vector<uint64_t> ids;
        for (const auto& [id, s] : ctx.store.items()) ids.push_back(id);
        return ids;
    }

    // Members are built in this order and destroyed in reverse: the simulated machine is there
    // before the context and the journal and outlives both, and world has to come before ctx
    // because the constructor passes it on.
    zt::testing::TempMachine machine;
    std::shared_ptr<ScriptWorld> world;
    ActionContext ctx;
    Journal journal{"C:\\Users\\Gamer\\AppData\\Local\\Zantor\\logs"};
    std::vector<std::string> warnings;
    // With neither result nor error set, it answers every operation of a batch as done.
    FakeElevatedRunner runner;
};

TEST(RevertSnapshots, DirectRevertsNewestFirst) {
    RevertFixture f;
    f.record("T-PLAIN", "A");
    f.record("T-PLAIN", "B");
    f.record("T-PLAIN", "C");
    f.revert_all();
    // Comparing the whole list also shows that a plain undo that succeeds makes no capture call
    // first; captures would appear here as "capture ...".
    EXPECT_EQ(f.world->calls, (std::vector<std::string>{"revert T-PLAIN svc:c", "revert T-PLAIN svc:b",
                                                        "revert T-PLAIN svc:a"}));
    EXPECT_EQ(f.messages(), (std::vector<std::string>{"ok svc|T-PLAIN|C: revertido (Reverter tudo)",
                                                      "ok svc|T-PLAIN|B: revertido (Reverter tudo)",
                                                      "ok svc|T-PLAIN|A: revertido (Reverter tudo)"}));
    const JournalEntry& e = f.journal.at(0);
    EXPECT_EQ(e.event, "revert");
    EXPECT_EQ(e.action, "T-PLAIN");
    EXPECT_EQ(e.profile, "competitivo");
    // Seen from the undo, the sides swap: before is the snapshot's applied value 2, after is its
    // saved state 1.
    EXPECT_EQ(*e.before, Json(2));
    EXPECT_EQ(*e.after, Json(1));
    EXPECT_TRUE(f.stored().empty());
    // Reads the file again, because an empty store in memory would not prove that the removals
    // reached the disk.
    EXPECT_EQ(snapshot_store_read(fs::read_file(f.ctx.store.path()).value())->items.size(), 0u);
    EXPECT_TRUE(json::strict_equal(f.world->value(ServiceTarget{"A"}), Json(1)));
    EXPECT_TRUE(f.runner.batches.empty());
    EXPECT_TRUE(f.warnings.empty());
}

// Runs one record through each way an undo can end. Whether the record stays and whether the
// revert ran are separate columns because they can differ: when the record file cannot be written,
// the service is already back at 1, yet the record stays and the journal says "falha".
TEST(RevertSnapshots, OneSnapshotOutcomes) {
    struct Case {
        const char* name;
        std::function<void(RevertFixture&)> setup;
        std::string action;
        // Only the start of the journal text, since some failures go on with details such as a
        // path.
        std::string message;
        bool ok;
        // Checked twice, in the store in memory and in what a fresh load finds on disk.
        bool stays;
        bool reverted;  // the action's revert ran
        bool told;      // a restore that failed: one warning, in words
    } cases[] = {
        {"reverted", {}, "T-PLAIN", "revertido (Reverter tudo)", true, false, true, false},
        {"target gone counts as reverted", [](RevertFixture& f) { f.world->gone = {"svc:x"}; }, "T-PLAIN",
         "revertido (Reverter tudo)", true, false, false, false},
        {"revert fails", [](RevertFixture& f) { f.world->fail = {"revert"}; }, "T-PLAIN",
         "falha ao reverter: rollback: restauração recusada", false, true, true, true},
        {"read-only", [](RevertFixture& f) { f.ctx.writable = false; }, "T-PLAIN",
         "falha ao reverter: motor em modo somente leitura", false, true, false, false},
        {"unknown action never goes to the worker", {}, "T-GONE", "falha ao reverter: ação desconhecida: T-GONE", false,
         true, false, true},
        {"elevated engine reverts administrator changes itself", [](RevertFixture& f) { f.ctx.elevated = true; },
         "T-ADMIN", "revertido (Reverter tudo)", true, false, true, false},
        // The removal cannot be recorded: the change is undone, its record stays.
        {"record file cannot be written", [](RevertFixture&) { sim::inject_failure("fs.create", 5, "snapshots.wal"); },
         "T-PLAIN", "falha ao reverter: snapshot: criar ", false, true, true, false},
        // The removal is in the record file; the store file is written whole at the next batch.
        {"store file cannot be rewritten", [](RevertFixture&) { sim::inject_failure("fs.rename", 5, "snapshots.json"); },
         "T-PLAIN", "revertido (Reverter tudo)", true, false, true, false},
        // The restore fails, but the target already reads as recorded: nothing is left to do.
        {"revert fails at the recorded state", [](RevertFixture& f) {
             f.world->fail = {"revert"};
             // Replaces the 2 that record wrote with the saved state 1, so the refused revert
             // finds the target where it should be and the record can go.
             f.world->values["svc:x"] = 1;
         }, "T-PLAIN", "revertido (Reverter tudo)", true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so its one record has id 1 and no warning or note carries
        // over.
        RevertFixture f;
        f.record(c.action, "X");
        // Runs after record so that an injected file failure hits the removal and not the insert.
        // Cases written with {} hold an empty function, which would throw if called.
        if (c.setup) c.setup(f);
        f.revert_all();
        // Injected failures live outside the fixture; left in place they could disturb the load
        // from disk below and the next case.
        sim::clear_failures();
        ASSERT_EQ(f.journal.size(), 1u);
        EXPECT_EQ(f.journal.at(0).ok, c.ok);
        EXPECT_TRUE(f.journal.at(0).message.starts_with(c.message)) << f.journal.at(0).message;
        EXPECT_EQ(f.stored().size(), c.stays ? 1u : 0u);
        auto disk = snapshot_store_load(f.ctx.store.path(), 1);  // the store and record files, from disk
        EXPECT_EQ(disk.has_value(), c.stays);
        // No call at all means the action was never reached, as with a target that is gone or an
        // engine in read-only mode.
        EXPECT_EQ(!f.world->calls.empty(), c.reverted);
        // Holds for the T-ADMIN case too: an elevated engine does the work itself.
        EXPECT_TRUE(f.runner.batches.empty());
        EXPECT_EQ(f.warnings.size(), c.told ? 1u : 0u);
        // A warning and a kept failure note go together. Read-only mode and a removal that cannot
        // be recorded give neither, although the journal marks both as failed.
        EXPECT_EQ(f.ctx.undo_failures.size(), c.told ? 1u : 0u);
    }
}

// The two kinds are recorded alternately to show that they are pulled apart while each keeps its
// newest-first order: ids 4 and 2 are undone directly, then 3 and 1 go to the worker.
TEST(RevertSnapshots, AdministratorChangesGoInOneBatchAfterTheOthers) {
    RevertFixture f;
    f.record("T-ADMIN", "A1");
    f.record("T-PLAIN", "P2");
    f.record("T-ADMIN", "A3");
    f.record("T-PLAIN", "P4");
    // Copied before the undo, since a successful run empties the store and the operations are
    // compared with the full records.
    const auto before = snapshot_store_list(f.ctx.store);
    f.revert_all();
    ASSERT_EQ(f.runner.batches.size(), 1u);
    const ElevatedBatch& b = f.runner.batches[0];
    EXPECT_EQ(b.protocol, 2u);
    EXPECT_EQ(b.parent_pid, proc::current_pid());
    EXPECT_FALSE(b.dry_run);
    ASSERT_EQ(b.ops.size(), 2u);
    // An operation carries the whole snapshot, not just its id, so this compares every field the
    // worker receives.
    EXPECT_EQ(std::get<ElevatedRevertOp>(b.ops[0]).snapshot, before[1]);  // id 3
    EXPECT_EQ(std::get<ElevatedRevertOp>(b.ops[1]).snapshot, before[3]);  // id 1
    // Three stages in order: the direct undos, one request entry for each operation, then one
    // "[admin]" entry for each result.
    EXPECT_EQ(f.messages(), (std::vector<std::string>{"ok svc|T-PLAIN|P4: revertido (Reverter tudo)",
                                                      "ok svc|T-PLAIN|P2: revertido (Reverter tudo)",
                                                      "ok svc|T-ADMIN|A3: " + std::string(kAskedToUndo),
                                                      "ok svc|T-ADMIN|A1: " + std::string(kAskedToUndo),
                                                      "ok svc|T-ADMIN|A3: [admin] revertido (Reverter tudo)",
                                                      "ok svc|T-ADMIN|A1: [admin] revertido (Reverter tudo)"}));
    // The request's entries name what the worker is asked to undo, the value it puts back beside.
    EXPECT_EQ(f.journal.at(2).event, "elevated-request");
    EXPECT_EQ(f.journal.at(2).action, "T-ADMIN");
    EXPECT_EQ(f.journal.at(2).target, "serviço A3");
    EXPECT_EQ(*f.journal.at(2).after, Json(1));
    EXPECT_TRUE(f.stored().empty());
    EXPECT_TRUE(f.warnings.empty());
    // The engine itself never ran an administrator-only revert; it only read those targets, to see
    // that something was left to undo.
    for (const auto& call : f.world->calls)
        if (call.find("T-ADMIN") != std::string::npos) {
            EXPECT_TRUE(call.starts_with("capture ")) << call;
        }
}

// What a batch asks the worker is in the journal's file before the batch is sent: a program that
// ends meanwhile, its exchange files lost, still leaves each change named there.
TEST(RevertSnapshots, TheJournalNamesWhatABatchAsksBeforeItIsSent) {
    RevertFixture f;
    // Made up front because the runner below lists this folder and takes the value unchecked.
    ASSERT_TRUE(fs::create_dirs(f.journal.folder()));
    f.record("T-ADMIN", "A1");
    f.record("T-ADMIN", "A3");
    std::string on_disk;
    // Stands in for the worker: it copies the journal files as they are at the moment of sending,
    // then fails. Entries written after that cannot reach on_disk, so what is found there was
    // written earlier.
    const ElevatedRunner dies = [&](const ElevatedBatch&) -> Result<ElevatedBatchResult, ElevatedError> {
        const auto files = fs::list_dir(f.journal.folder());
        for (const auto& e : files.value()) on_disk += fs::read_file(winpath::join(f.journal.folder(), e.name)).value_or("");
        return err(ElevatedError::failed("o Zantor fechou"));
    };
    auto selected = snapshot_store_list(f.ctx.store);
    revert_snapshots(f.ctx, f.journal, f.warnings, dies, selected, kReason);
    for (const char* target : {"serviço A1", "serviço A3"}) {
        const size_t at = on_disk.find(std::string("\"target\":\"") + target + "\"");
        ASSERT_NE(at, std::string::npos) << on_disk;
        // Widens the hit to its whole line. For the first line rfind gives npos, and adding 1
        // wraps to 0, the start of the text.
        const size_t line = on_disk.rfind('\n', at) + 1;
        // The event has to stand on the same line as the target; found elsewhere in the file it
        // could belong to another change.
        EXPECT_NE(on_disk.substr(line, on_disk.find('\n', at) - line).find("\"event\":\"elevated-request\""),
                  std::string::npos)
            << on_disk;
    }
}

// A batch that fails as a whole takes nothing from the direct undos: P2 is done and gone, while A1
// and A3 keep their records for a later attempt.
TEST(RevertSnapshots, FailedBatchLeavesAdministratorChangesPending) {
    struct Case {
        ElevatedError error;
        std::string text;
    } cases[] = {
        {ElevatedError::declined(), "elevação recusada no UAC"},
        {ElevatedError::failed("helper saiu com código 4; sem resposta: x"), "helper saiu com código 4; sem resposta: x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RevertFixture f;
        f.record("T-ADMIN", "A1");
        f.record("T-PLAIN", "P2");
        f.record("T-ADMIN", "A3");
        f.runner.error = c.error;
        f.revert_all();
        // The batch error is repeated for each of its operations, so every request entry has a
        // matching outcome.
        EXPECT_EQ(f.messages(), (std::vector<std::string>{
                                    "ok svc|T-PLAIN|P2: revertido (Reverter tudo)",
                                    "ok svc|T-ADMIN|A3: " + std::string(kAskedToUndo),
                                    "ok svc|T-ADMIN|A1: " + std::string(kAskedToUndo),
                                    "falha svc|T-ADMIN|A3: [admin] " + c.text + " — continua pendente",
                                    "falha svc|T-ADMIN|A1: [admin] " + c.text + " — continua pendente",
                                }));
        // One warning for the whole batch, with the number of changes in it, rather than one for
        // each record.
        EXPECT_EQ(f.warnings, (std::vector<std::string>{"2 alteração(ões) de admin continuam pendentes: " + c.text}));
        EXPECT_EQ(f.stored(), (std::vector<uint64_t>{1, 3}));
    }
}

TEST(RevertSnapshots, BatchResultsMatchedByIndex) {
    // An index is a place in the batch, not a record id: op 0 is A3 (id 3), op 1 is A2 (id 2) and
    // op 2 is A1 (id 1).
    RevertFixture f;
    f.record("T-ADMIN", "A1");
    f.record("T-ADMIN", "A2");
    f.record("T-ADMIN", "A3");
    // Selection: 3, 2, 1. No result for op 0; op 1 failed (a second result for it does not count);
    // op 2 done; an index past the batch.
    ElevatedBatchResult answer;
    answer.results = {
        {2, true, "revertido", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {7, true, "revertido", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {1, false, "rollback: serviço inexistente", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {1, true, "revertido", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    f.runner.result = answer;
    f.revert_all();
    // Outcomes follow the order of the answer, so A1 comes before A2; an operation that got no
    // result is reported last.
    EXPECT_EQ(f.messages(), (std::vector<std::string>{
                                "ok svc|T-ADMIN|A3: " + std::string(kAskedToUndo),
                                "ok svc|T-ADMIN|A2: " + std::string(kAskedToUndo),
                                "ok svc|T-ADMIN|A1: " + std::string(kAskedToUndo),
                                "ok svc|T-ADMIN|A1: [admin] revertido (Reverter tudo)",
                                "falha svc|T-ADMIN|A2: [admin] rollback: serviço inexistente (Reverter tudo)",
                                "falha svc|T-ADMIN|A3: [admin] sem resultado",
                            }));
    // Only id 1 had a successful result that counts. Id 2 stays because its first result was a
    // failure, id 3 because nothing was said about it.
    EXPECT_EQ(f.stored(), (std::vector<uint64_t>{2, 3}));
    // The failed restore is told once, in words; the record without a result is told as pending.
    ASSERT_EQ(f.warnings.size(), 2u);
    EXPECT_TRUE(f.warnings[0].starts_with("não consegui desfazer \"Ação de teste T-ADMIN\" em serviço A2: "
                                          "rollback: serviço inexistente."))
        << f.warnings[0];
    EXPECT_EQ(f.warnings[1], "1 alteração(ões) de admin continuam pendentes: o ajudante de administrador não deu "
                             "resultado para elas");
    // A missing result is no failed undo: id 3 gets no note here, only its share of the pending
    // warning.
    EXPECT_EQ(f.ctx.undo_failures.size(), 1u);
    EXPECT_TRUE(f.ctx.undo_failures.contains(2));
}

// An administrator's record from before the worker signed its records: the worker would refuse
// it, so no rights are asked for; the user is told why and may drop it.
TEST(RevertSnapshots, AnUnsignedAdministratorRecordIsNotSentAndCanBeDropped) {
    RevertFixture f;
    const uint64_t old = f.record("T-ADMIN", "A1");
    // A copy, because the stored record is removed before the untagged one goes in; the store does
    // not hold two records with one subject.
    Snapshot unsigned_record = f.ctx.store.items().at(old);
    unsigned_record.admin_tag.reset();
    ASSERT_TRUE(snapshot_store_remove(f.ctx.store, old));
    const uint64_t id = snapshot_store_insert(f.ctx.store, unsigned_record).value();
    f.record("T-ADMIN", "A2");
    // The second run finds only the unsigned record. It must neither send a batch nor add a second
    // warning about the same record.
    for (int attempt = 0; attempt < 2; ++attempt) f.revert_all();
    // Only the signed record went to the worker, once.
    ASSERT_EQ(f.runner.batches.size(), 1u);
    ASSERT_EQ(f.runner.batches[0].ops.size(), 1u);
    EXPECT_EQ(std::get<ElevatedRevertOp>(f.runner.batches[0].ops[0]).snapshot.target, Target(ServiceTarget{"A2"}));
    EXPECT_EQ(f.stored(), std::vector<uint64_t>{id});
    // The refusal is the first entry: it is settled before A2's request is written.
    EXPECT_EQ(f.messages().front(), "falha svc|T-ADMIN|A1: falha ao reverter: " + std::string(kUnsignedAdminRecord));
    ASSERT_TRUE(f.ctx.undo_failures.contains(id));
    EXPECT_EQ(f.ctx.undo_failures.at(id).why, kUnsignedAdminRecord);
    ASSERT_EQ(f.warnings.size(), 1u);
    // No retry is promised: nothing tries this record again as it is.
    EXPECT_EQ(f.warnings[0], "não consegui desfazer \"Ação de teste T-ADMIN\" em serviço A1: " +
                                 std::string(kUnsignedAdminRecord));
    // Dropping the record takes its warning along, so the user is not told about something that no
    // longer exists.
    ASSERT_TRUE(discard_failed_record(f.ctx, f.journal, f.warnings, id));
    EXPECT_TRUE(f.stored().empty());
    EXPECT_TRUE(f.warnings.empty());
}

// An administrator-only change with nothing left to undo is done here, without the worker.
TEST(RevertSnapshots, AdministratorChangesWithNothingLeftNeedNoWorker) {
    RevertFixture f;
    f.record("T-ADMIN", "A1");
    f.record("T-ADMIN", "A2");
    f.world->values["svc:a1"] = 1;  // already back as recorded
    f.world->gone = {"svc:a2"};     // gone
    f.revert_all();
    EXPECT_TRUE(f.runner.batches.empty());
    EXPECT_TRUE(f.stored().empty());
    // A target that is gone reads like any finished undo, while one already at its saved state
    // gets a text of its own. Both records leave the store.
    EXPECT_EQ(f.messages(), (std::vector<std::string>{"ok svc|T-ADMIN|A2: revertido (Reverter tudo)",
                                                      "ok svc|T-ADMIN|A1: nada a desfazer: já estava como antes "
                                                      "(Reverter tudo)"}));
}

// The selection decides, not the store: a record is waiting, yet an empty selection writes no
// entry, sends no batch and leaves it there.
TEST(RevertSnapshots, EmptySelectionDoesNothing) {
    RevertFixture f;
    f.record("T-ADMIN", "A1");
    revert_snapshots(f.ctx, f.journal, f.warnings, f.runner.runner(), {}, kReason);
    EXPECT_EQ(f.journal.size(), 0u);
    EXPECT_TRUE(f.runner.batches.empty());
    EXPECT_EQ(f.stored().size(), 1u);
}

}  // namespace
}  // namespace zt::opt
