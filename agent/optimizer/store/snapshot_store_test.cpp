/*
 * Exercises the snapshot store and its JSON reader, the first on a simulated Windows machine and
 * the second on plain strings. The StoreTest cases change a SnapshotStore through the insert,
 * remove and save functions, then compare its memory with the exact text of the file, which is
 * written beside the target as .tmp and renamed over it. The StoreReader cases feed text to
 * snapshot_store_read and pin the error wording. Ids run through both halves: the store hands them
 * out upward from the last one used, and the reader must accept or refuse them as item keys.
 */
#include "agent/optimizer/store/snapshot_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/optimizer/store/jq_test_util.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using testing::jq_accepts;
using testing::jq_available;

// Leaves id at its default because snapshot_store_insert assigns it, so a test that compares a
// whole stored record must first set the id on its expected copy. The optional elevated flag is
// not touched either and is written as false.
Snapshot make(std::string action, Target target, bool is_volatile = false) {
    Snapshot s;
    s.action_id = std::move(action);
    s.target = std::move(target);
    s.captured_at_unix = 1'700'000'000;
    s.state = json::parse_strict(R"({"scheme":"381b4222-f694-41f0-9685-ff5bb260df2e"})").value();
    s.applied = json::parse_strict(R"({"scheme":"e9a42b02-d5df-448d-aa00-03f14749eb61"})").value();
    s.revert_on_close = true;
    s.is_volatile = is_volatile;
    s.profile = "competitivo";
    s.item_key = "power|A-PWR-PLAN";
    return s;
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs after the members are constructed, so the path is worked out with the simulated
        // machine already in place.
        path = snapshot_store_path();
        // A save creates its temporary file in this folder, so the folder is made before a store
        // is used.
        ASSERT_TRUE(fs::create_dirs(*winpath::parent(path)));
    }
    std::string file() { return fs::read_file(path).value_or("<none>"); }

    // Declared before path and so destroyed after it; the simulated machine outlives the test body
    // and any store built there.
    zt::testing::TempMachine machine;
    std::string path;
};

TEST_F(StoreTest, FirstInsertWritesTheDocument) {
    EXPECT_EQ(path, "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state\\snapshots.json");
    SnapshotStore store(path);
    auto id = snapshot_store_insert(store, make("A-PWR-PLAN", PowerSchemeTarget{}));
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, 1u);
    // The match is byte for byte, so member order, spacing and explicit false values are part of
    // the format. Note that nextId holds the last id handed out, not the coming one: it is 1 after
    // the first insert, and the second insert will get 2.
    EXPECT_EQ(file(),
              R"({"schema":"pravik.snapshots/1","nextId":1,"items":{"1":{"id":1,"actionId":"A-PWR-PLAN",)"
              R"("target":{"kind":"powerScheme"},"capturedAtUnix":1700000000,)"
              R"("state":{"scheme":"381b4222-f694-41f0-9685-ff5bb260df2e"},)"
              R"("applied":{"scheme":"e9a42b02-d5df-448d-aa00-03f14749eb61"},"revertOnClose":true,)"
              R"("elevated":false,"volatile":false,"profile":"competitivo","itemKey":"power|A-PWR-PLAN"}}})");
    // The rename consumes the temporary file, so a successful save leaves only the final name
    // behind.
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    auto back = snapshot_store_load(path, 1);
    ASSERT_TRUE(back);
    Snapshot want = make("A-PWR-PLAN", PowerSchemeTarget{});
    want.id = 1;
    EXPECT_EQ(*back, want);
    EXPECT_FALSE(snapshot_store_load(path, 2));

    if (jq_available()) {
        EXPECT_TRUE(jq_accepts(machine.host(path), ".[0].items[\"1\"].id == 1"));
    }
}

// The read-back answers what the file holds now, whoever wrote it.
TEST_F(StoreTest, ReadBackReadsTheFileNotTheMemory) {
    SnapshotStore store(path);
    auto one = snapshot_store_insert(store, make("A-PWR-PLAN", PowerSchemeTarget{}));
    auto two = snapshot_store_insert(store, make("A-SVC-OEM-DISABLE", ServiceTarget{"OemSvc"}));
    ASSERT_TRUE(one && two);
    auto back = snapshot_store_read_back(store, *two);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, store.items().at(*two));
    EXPECT_FALSE(snapshot_store_read_back(store, 3));

    // Another writer changed the file: its record is what reads back.
    SnapshotStore other(path);
    // A store built from a path alone starts empty and does not load the file. Its ids therefore
    // begin at 1 again, and its two inserts replace the earlier document with different records
    // under ids 1 and 2.
    ASSERT_TRUE(snapshot_store_insert(other, make("A-OUTRA", PowerSchemeTarget{})));
    ASSERT_TRUE(snapshot_store_insert(other, make("A-OUTRA", ServiceTarget{"OemSvc"})));
    back = snapshot_store_read_back(store, *two);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->action_id, "A-OUTRA");
    // The first store still holds id 2 in memory here, so an empty answer shows that read-back has
    // no fallback to memory.
    ASSERT_TRUE(fs::remove_file(path));
    EXPECT_FALSE(snapshot_store_read_back(store, *two));

    // A record whose text cannot say what memory holds (bytes that are not UTF-8) reads back different.
    SnapshotStore third(path);
    // The hex escape ends at the dot. A hex digit right after \xFF would be taken into the escape
    // and change the byte. The insert itself succeeds; the loss shows only when the record is read
    // back and compared.
    auto odd = snapshot_store_insert(third, make("A-PROC-PRIORITY", ProcessTarget{8, "\xFF.exe", 1}));
    ASSERT_TRUE(odd);
    back = snapshot_store_read_back(third, *odd);
    ASSERT_TRUE(back);
    EXPECT_FALSE(*back == third.items().at(*odd));
}

TEST_F(StoreTest, EmptyStoreWritesEmptyItems) {
    SnapshotStore store(path);
    // A store that never had an insert can still be saved: nextId is then 0, which is why the
    // first id is 1.
    ASSERT_TRUE(snapshot_store_save(store, true));
    EXPECT_EQ(file(), R"({"schema":"pravik.snapshots/1","nextId":0,"items":{}})");
}

TEST_F(StoreTest, OneSnapshotPerActionAndTarget) {
    SnapshotStore store(path);
    ASSERT_TRUE(snapshot_store_insert(store, make("A-SVC-OEM-DISABLE", ServiceTarget{"OemSvc"})));
    const std::string before = file();
    auto again = make("A-SVC-OEM-DISABLE", ServiceTarget{"OemSvc"});
    // Only the action and the target identify a pending snapshot, so a different state does not
    // make this a new record.
    again.state = Json("other");
    auto r = snapshot_store_insert(store, again);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "snapshot ativo já existe para (ação, alvo)");
    EXPECT_EQ(file(), before);
    // The duplicate is refused before an id is taken, unlike a failed save, which uses one up. The
    // next accepted insert therefore gets 2.
    EXPECT_EQ(store.next_id(), 1u);

    // Another target (names differ in case only) or another action is a new record.
    EXPECT_EQ(snapshot_store_insert(store, make("A-SVC-OEM-DISABLE", ServiceTarget{"oemsvc"})).value_or(0), 2u);
    EXPECT_EQ(snapshot_store_insert(store, make("A-PWR-PLAN", PowerSchemeTarget{})).value_or(0), 3u);

    // The store compares targets exactly, although target_key folds case and gives both service
    // names the key svc:oemsvc. Looking up "OemSvc" must find id 1 and not id 2, and action ids
    // are matched by case as well.
    auto pending = find_pending_snapshot(store, "A-SVC-OEM-DISABLE", ServiceTarget{"OemSvc"});
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->id, 1u);
    EXPECT_FALSE(find_pending_snapshot(store, "a-svc-oem-disable", ServiceTarget{"OemSvc"}));

    std::vector<uint64_t> ids;
    for (const auto& s : snapshot_store_list(store)) ids.push_back(s.id);
    // The list runs from the highest id to the lowest. The capture times are all equal in this
    // test, so they cannot explain the order.
    EXPECT_EQ(ids, (std::vector<uint64_t>{3, 2, 1}));
}

TEST_F(StoreTest, RemoveSavesAndRefusesUnknownIds) {
    SnapshotStore store(path);
    ASSERT_TRUE(snapshot_store_insert(store, make("A-PWR-PLAN", PowerSchemeTarget{})));
    ASSERT_TRUE(snapshot_store_remove(store, 1));
    // nextId stays at 1 after its only record is gone. Lowering it would let a later snapshot take
    // the id of a removed one.
    EXPECT_EQ(file(), R"({"schema":"pravik.snapshots/1","nextId":1,"items":{}})");
    auto r = snapshot_store_remove(store, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "snapshot 1 inexistente");
    // Removal frees the action and target pair for a new snapshot but not the id, hence 2.
    EXPECT_EQ(snapshot_store_insert(store, make("A-PWR-PLAN", PowerSchemeTarget{})).value_or(0), 2u);
}

TEST_F(StoreTest, FailedSaveKeepsMemoryAndFile) {
    const std::string tmp = path + ".tmp";
    struct Case {
        const char* call;
        std::string error;
    } cases[] = {
        {"fs.create", "criar " + tmp + ": " + os_error(5).text()},
        {"fs.write", os_error(112).text()},
        {"fs.flush", os_error(1117).text()},
        {"fs.rename", "renomear diário: " + os_error(32).text()},
    };
    // Paired with cases by index, so the two arrays must keep the same order: codes[1] is 112 and
    // goes with "fs.write", whose expected text is built from os_error(112).
    const uint32_t codes[] = {5, 112, 1117, 32};
    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(c.call);
        (void)fs::remove_file(path);
        // Each pass starts without a file and with a new store, so the first snapshot gets id 1
        // whatever the pass before it did.
        SnapshotStore store(path);
        ASSERT_TRUE(snapshot_store_insert(store, make("A-PWR-PLAN", PowerSchemeTarget{})));
        const std::string before = file();

        // The last argument limits the failure to one hit, which lets the later insert succeed
        // without a call to clear_failures. The name also has to match the temporary file, since
        // three of the four calls fail before the rename.
        sim::inject_failure(c.call, codes[k], "snapshots.json", 1);
        // Takes id 2 before the save fails. The record is rolled back but the id stays spent, so
        // the next insert gets 3.
        auto r = snapshot_store_insert(store, make("A-GAME-MODE", RegistryTarget{"HKCU\\Software\\Microsoft\\GameBar"}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(store.items().size(), 1u);
        EXPECT_EQ(file(), before);
        // Holds for failures after the temporary file exists too: a failed write, flush or rename
        // has to delete it.
        EXPECT_FALSE(fs::exists(tmp));

        // The failed id is never handed out again.
        EXPECT_EQ(snapshot_store_insert(store, make("A-GAME-MODE", RegistryTarget{"HKCU\\x"})).value_or(0), 3u);

        // A removal that cannot be saved puts the snapshot back.
        const std::string after_insert = file();
        sim::inject_failure(c.call, codes[k], "snapshots.json", 1);
        ASSERT_FALSE(snapshot_store_remove(store, 1));
        EXPECT_EQ(store.items().count(1), 1u);
        // The list is in descending order, so with ids 3 and 1 the last entry is 1. The restored
        // snapshot must be equal to it in full, not merely present under its key.
        EXPECT_EQ(store.items().at(1), snapshot_store_list(store).back());
        EXPECT_EQ(file(), after_insert);
        sim::clear_failures();
    }
}

TEST_F(StoreTest, VolatileSnapshotsAreSavedWithoutFlush) {
    SnapshotStore store(path);
    // No hit limit is given, so each flush fails until clear_failures. The volatile insert
    // succeeds only because it never flushes, while the ordinary one is refused.
    sim::inject_failure("fs.flush", 1117, "snapshots.json");
    EXPECT_TRUE(snapshot_store_insert(store, make("A-PROC-PRIORITY", ProcessTarget{900, "slack.exe", 1}, true)));
    EXPECT_FALSE(snapshot_store_insert(store, make("A-PWR-PLAN", PowerSchemeTarget{})));
    // Snapshot 1 is volatile, and its removal skips the flush as well; otherwise it would fail
    // here.
    EXPECT_TRUE(snapshot_store_remove(store, 1));
    sim::clear_failures();
}

// An item key must be the plain decimal form of a 64-bit unsigned number. A sign, a leading zero
// or a space is refused, and so is 18446744073709551616, one above the largest value.
TEST(StoreReader, RefusesMalformedDocuments) {
    // This text is 140 characters long, and the expected columns depend on it. With key "x" the
    // snapshot starts after 38 characters, so the bad key is reported at 38 + 140 = 178, the end
    // of its value. The key "-1" is one character longer and gives 179. Changing this text shifts
    // the columns of the bad-key cases.
    const std::string snap = R"({"id":1,"actionId":"A","target":{"kind":"powerScheme"},"capturedAtUnix":1,)"
                             R"("state":null,"applied":null,"revertOnClose":true,"elevated":false})";
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {R"({"schema":"s","nextId":1,"items":{"x":)" + snap + "}}",
         "invalid value: string \"x\", expected a snapshot id at line 1 column 178"},
        {R"({"schema":"s","nextId":1,"items":{"-1":)" + snap + "}}",
         "invalid value: string \"-1\", expected a snapshot id at line 1 column 179"},
        {R"({"schema":"s","nextId":1,"items":{"01":)" + snap + "}}",
         "invalid value: string \"01\", expected a snapshot id at line 1 column 179"},
        {R"({"schema":"s","nextId":1,"items":{" 1":)" + snap + "}}",
         "invalid value: string \" 1\", expected a snapshot id at line 1 column 179"},
        {R"({"schema":"s","nextId":1,"items":{"18446744073709551616":)" + snap + "}}",
         "invalid value: string \"18446744073709551616\", expected a snapshot id at line 1 column 197"},
        {R"({"schema":"s","items":{}})", "missing field `nextId` at line 1 column 25"},
        {R"({"schema":"s","nextId":-1,"items":{}})", "invalid value: integer `-1`, expected u64 at line 1 column 25"},
        {R"({"schema":"s","schema":"t","nextId":0,"items":{}})", "duplicate field `schema` at line 1 column 22"},
        {R"({"schema":"s","nextId":0,"items":[]})", "invalid type: sequence, expected a map at line 1 column 35"},
        {R"({"schema":"s","nextId":0,"items":{}} x)", "trailing characters at line 1 column 38"},
        {"{", "EOF while parsing an object at line 1 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = snapshot_store_read(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(StoreReader, AcceptsExtraKeysArraysAndOlderSchemas) {
    // Stored below under both "0" and "4" although its id is 4: the reader does not compare the
    // key with the id field, and 0 is a valid key.
    const std::string snap = R"({"id":4,"actionId":"A","target":{"kind":"powerScheme"},"capturedAtUnix":1,)"
                             R"("state":null,"applied":null,"revertOnClose":true,"elevated":false})";
    struct Case {
        std::string text;
        const char* schema;
        size_t items;
    } cases[] = {
        {" {\"comment\":[1,{}],\"items\":{\"0\":" + snap + ",\"4\":" + snap +
             "},\"nextId\":4,\"schema\":\"pravik.snapshots/0\"}\n",
         "pravik.snapshots/0", 2},
        {R"(["x",0,{}])", "x", 0},
    };
    // The schema string is taken as it is, even "x", and members may come in any order. In the
    // array form the positions are schema, nextId and items.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = snapshot_store_read(c.text);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->schema, c.schema);
        EXPECT_EQ(r->items.size(), c.items);
    }
}

TEST(StoreReader, IdGivenTwiceKeepsTheLaterMember) {
    // The braces are doubled because fmt::format reads single ones as placeholders; each pair
    // comes out as one brace.
    auto snap = [](const char* action) {
        return fmt::format(R"({{"id":3,"actionId":"{}","target":{{"kind":"powerScheme"}},"capturedAtUnix":1,)"
                           R"("state":null,"applied":null,"revertOnClose":true,"elevated":false}})",
                           action);
    };
    // Item keys are data rather than fields, so a repeated one replaces the earlier record instead
    // of failing the document. The array form below follows the same rule.
    auto r = snapshot_store_read(fmt::format(R"({{"schema":"s","nextId":3,"items":{{"3":{},"3":{}}}}})",
                                             snap("A-FIRST"), snap("A-LATER")));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->items.at(3).action_id, "A-LATER");
    auto arr = snapshot_store_read(fmt::format(R"(["s",3,{{"3":{},"3":{}}}])", snap("A-FIRST"), snap("A-LATER")));
    ASSERT_TRUE(arr) << arr.error();
    EXPECT_EQ(arr->items.at(3).action_id, "A-LATER");
    // A key repeated inside a snapshot, or beside "items", still fails the whole document.
    struct Case {
        std::string text;
        const char* error;
    } refused[] = {
        {R"({"schema":"s","nextId":3,"items":{"3":{"id":3,"id":3}}})", "duplicate field `id` at line 1 column 50"},
        {R"({"schema":"s","nextId":3,"items":{"3":)" + snap("A") + R"(,"3":)" + snap("B") + R"(},"nextId":4})",
         "duplicate field `nextId` at line 1 column 335"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        auto bad = snapshot_store_read(c.text);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), c.error);
    }
}

// Members no reader reads are skipped however often they are given, at every level; a key the
// reader reads, given twice, still fails the document.
TEST(StoreReader, RepeatedUnknownMembersAreSkipped) {
    // Repeats the unknown "x" in the snapshot and in its target, with a repeated "y" nested inside
    // one of the skipped values. The state holds "v" once, because a repeat there would be
    // refused.
    const std::string snap = R"({"id":3,"actionId":"A","x":1,"target":{"kind":"service","name":"s","x":[1],"x":{"y":1,"y":2}},)"
                             R"("capturedAtUnix":1,"state":{"v":1},"applied":null,"x":2,"revertOnClose":true,"elevated":false})";
    const std::string ok[] = {
        R"({"schema":"s","nota":1,"nota":{"a":1,"a":2},"nextId":3,"items":{"3":)" + snap + "}}",
        R"({"schema":"s","nextId":3,"items":{"3":)" + snap + R"(,"3":)" + snap + R"(},"nota":1,"nota":2})",
        R"(["s",3,{"3":)" + snap + "}]",
    };
    for (const auto& text : ok) {
        SCOPED_TRACE(text);
        auto r = snapshot_store_read(text);
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->items.size(), 1u);
        EXPECT_EQ(r->items.at(3).target, Target(ServiceTarget{"s"}));
    }
    // Skipped repeats must not hide a real one. The state counts as read at every depth, since its
    // JSON is kept whole, so a second "v" inside it fails even though no field has that name.
    struct Case {
        std::string text;
        const char* error;
    } refused[] = {
        {R"({"nota":1,"nota":2,"schema":"s","nextId":3,"schema":"t","items":{}})",
         "duplicate field `schema` at line 1 column 55"},
        {R"({"schema":"s","nextId":3,"items":{"3":{"id":3,"x":1,"x":2,"target":{"kind":"service","name":"s","name":"t"}}}})",
         "duplicate field `name` at line 1 column 106"},
        {R"({"schema":"s","nextId":3,"items":{"3":{"x":1,"x":2,"id":3,"state":{"v":1,"v":2}}}})",
         "duplicate field `v` at line 1 column 78"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        auto bad = snapshot_store_read(c.text);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), c.error);
    }
}

TEST_F(StoreTest, LoadedStoreNeverReusesAnId) {
    // nextId behind the stored ids, and an id field that disagrees with its key.
    const std::string text = R"({"schema":"pravik.snapshots/0","nextId":1,"items":{"7":)"
                             R"({"id":9,"actionId":"A-PWR-PLAN","target":{"kind":"powerScheme"},"capturedAtUnix":1,)"
                             R"("state":1,"applied":2,"revertOnClose":true,"elevated":false}}})";
    auto doc = snapshot_store_read(text);
    ASSERT_TRUE(doc) << doc.error();
    // The constructor raises nextId from 1 to 7, the highest key in use; otherwise the next
    // inserts would climb towards 7 and collide with it. The key also wins over the id field, so 9
    // becomes 7.
    SnapshotStore store(path, std::move(*doc));
    EXPECT_EQ(store.next_id(), 7u);
    EXPECT_EQ(store.schema(), "pravik.snapshots/0");
    EXPECT_EQ(store.items().at(7).id, 7u);

    auto id = snapshot_store_insert(store, make("A-GAME-MODE", RegistryTarget{"HKCU\\x"}));
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, 8u);
    // The loaded schema is kept until the store saves, and the insert then writes the current one.
    EXPECT_EQ(store.schema(), "pravik.snapshots/1");
    EXPECT_TRUE(file().starts_with(R"({"schema":"pravik.snapshots/1","nextId":8,"items":{"7":{"id":7,)"));
    ASSERT_TRUE(snapshot_store_remove(store, 7));
}

TEST_F(StoreTest, NoIdLeftIsAnError) {
    // This is the largest 64-bit unsigned value. Adding 1 would wrap to 0 and start handing out
    // old ids, so the insert must fail and leave the store empty.
    auto doc = snapshot_store_read(R"({"schema":"s","nextId":18446744073709551615,"items":{}})");
    ASSERT_TRUE(doc);
    SnapshotStore store(path, std::move(*doc));
    auto r = snapshot_store_insert(store, make("A-PWR-PLAN", PowerSchemeTarget{}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "diário de snapshots sem identificadores livres");
    EXPECT_TRUE(store.items().empty());
}

TEST_F(StoreTest, LoadReadsTheFileNotMemory) {
    SnapshotStore store(path);
    ASSERT_TRUE(snapshot_store_insert(store, make("A-PWR-PLAN", PowerSchemeTarget{})));
    // Text that cannot be parsed and a file that is gone both make the load fail, while the record
    // in memory is untouched.
    ASSERT_TRUE(fs::write_file(path, "{"));
    EXPECT_FALSE(snapshot_store_load(path, 1));
    ASSERT_TRUE(fs::remove_file(path));
    EXPECT_FALSE(snapshot_store_load(path, 1));
    EXPECT_EQ(store.items().size(), 1u);
}

}  // namespace
}  // namespace zt::opt
