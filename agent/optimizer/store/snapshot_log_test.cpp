// The store's record file: what a batch writes, how start-up reads it back, and what a crash or a
// failed write in the middle of a batch leaves.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

#include "agent/optimizer/store/snapshot_store.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/simulated/fs_sim.h"
#include "platform/simulated/machine.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

Snapshot proc(uint32_t pid, bool is_volatile = true) {
    Snapshot s;
    s.action_id = "A-PROC-PRIORITY";
    s.target = ProcessTarget{pid, "slack.exe", 1337};
    s.captured_at_unix = 1'700'000'000;
    s.state = Json{{"class", 32}};
    s.applied = Json{{"class", 16384}};
    s.revert_on_close = true;
    s.is_volatile = is_volatile;
    s.profile = "competitivo";
    s.item_key = fmt::format("proc|A-PROC-PRIORITY|{}", pid);
    return s;
}

// What start-up would read from the two files now.
Result<StoreDocument> on_disk(const std::string& path) {
    StoreDocument doc;
    auto base = fs::read_file(path);
    if (base) {
        auto parsed = snapshot_store_read(*base);
        if (!parsed) return err(parsed.error());
        doc = std::move(*parsed);
    }
    if (auto log = fs::read_file(snapshot_log_path(path))) {
        if (auto r = snapshot_log_apply(doc, *log); !r) return err(r.error());
    }
    return doc;
}

std::vector<uint64_t> ids(const std::map<uint64_t, Snapshot>& items) {
    std::vector<uint64_t> out;
    for (const auto& [id, s] : items) out.push_back(id);
    return out;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = snapshot_store_path();
        log = snapshot_log_path(path);
        ASSERT_TRUE(fs::create_dirs(*winpath::parent(path)));
    }
    uint64_t written() { return sim::io_bytes("\\state\\snapshots").written; }
    // A store inside a batch whose process then dies: nothing of it runs again (never freed).
    // The objects stay reachable (never destroyed), so the leak checker does not count the "crash".
    SnapshotStore& crashing_store() {
        static auto* dead = new std::vector<void*>;  // itself never destroyed, even at exit
        auto* store = new SnapshotStore(path);
        dead->push_back(store);
        dead->push_back(new StoreBatch(*store));
        return *store;
    }

    zt::testing::TempMachine machine;
    std::string path, log;
};

TEST_F(LogTest, ABatchAppendsEachChangeAndWritesTheStoreOnceAtItsEnd) {
    EXPECT_EQ(log, "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state\\snapshots.wal");
    SnapshotStore store(path);
    ASSERT_TRUE(snapshot_store_insert(store, proc(100)));
    const std::string before = fs::read_file(path).value();
    {
        StoreBatch batch(store);
        uint64_t previous = written();
        for (uint32_t pid = 101; pid <= 160; ++pid) {
            auto id = snapshot_store_insert(store, proc(pid));
            ASSERT_TRUE(id) << id.error();
            // Each change writes its own line, not the store.
            const uint64_t now = written();
            EXPECT_LT(now - previous, snapshot_to_text(store.items().at(*id)).size() + 40);
            previous = now;
            // The record reads back from the record file.
            auto back = snapshot_store_read_back(store, *id);
            ASSERT_TRUE(back);
            EXPECT_EQ(*back, store.items().at(*id));
        }
        ASSERT_TRUE(snapshot_store_remove(store, 1));
        EXPECT_EQ(fs::read_file(path).value(), before);
        // A crash now: start-up reads the store file and then the record file.
        auto doc = on_disk(path);
        ASSERT_TRUE(doc) << doc.error();
        EXPECT_EQ(ids(doc->items), ids(store.items()));
        EXPECT_EQ(doc->next_id, 61u);
        {
            StoreBatch inner(store);  // nested: only the outermost one writes the store
            ASSERT_TRUE(snapshot_store_remove(store, 2));
        }
        EXPECT_TRUE(fs::exists(log));
    }
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(fs::read_file(path).value(), snapshot_store_document(store));
    auto doc = on_disk(path);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->items.size(), 59u);
    EXPECT_EQ(doc->items.at(60), store.items().at(60));
}

TEST_F(LogTest, BytesWrittenGrowWithTheChangesNotTheStore) {
    // 2,000 records in one batch write the record file once and the store file once.
    SnapshotStore store(path);
    const uint64_t start = written();
    {
        StoreBatch batch(store);
        for (uint32_t pid = 1; pid <= 2000; ++pid) ASSERT_TRUE(snapshot_store_insert(store, proc(pid * 4)));
    }
    const uint64_t size = fs::read_file(path).value().size();
    EXPECT_LT(written() - start, 3 * size);
}

TEST(StoreLog, ReplaysWholeLinesInOrder) {
    const std::string rec = R"({"id":7,"actionId":"A","target":{"kind":"powerScheme"},"capturedAtUnix":1,)"
                            R"("state":1,"applied":2,"revertOnClose":true,"elevated":false})";
    const std::string put7 = R"({"put":7,"snapshot":)" + rec + "}\n";
    struct Case {
        const char* name;
        std::string log;
        std::vector<uint64_t> ids;  // after the base {3}
        uint64_t next_id;
        bool torn;
        std::string error;  // empty: reads
    } cases[] = {
        {"empty", "", {3}, 3, false, ""},
        {"put raises nextId", put7, {3, 7}, 7, false, ""},
        {"put then del", put7 + "{\"del\":7}\n", {3}, 7, false, ""},
        {"del of a base record", "{\"del\":3}\n", {}, 3, false, ""},
        {"del of an unknown id", "{\"del\":9}\n", {3}, 3, false, ""},
        {"replayed twice", put7 + "{\"del\":3}\n" + put7 + "{\"del\":3}\n", {7}, 7, false, ""},
        {"unfinished last line", put7 + R"({"put":8,"snapshot":{"id":8,"act)", {3, 7}, 7, true, ""},
        {"whole line lacking its line feed", "{\"del\":3}", {3}, 3, true, ""},
        {"bad line", put7 + "{\"del\":\"3\"}\n",
         {}, 0, false, "snapshots.wal, linha 2: invalid type: string \"3\", expected u64 at line 1 column 10"},
        {"neither put nor del", "{\"add\":3}\n",
         {}, 0, false, "snapshots.wal, linha 1: missing field `put` or `del` at line 1 column 9"},
        {"put without snapshot", "{\"put\":3}\n",
         {}, 0, false, "snapshots.wal, linha 1: missing field `snapshot` at line 1 column 9"},
        {"repeated key", "{\"del\":3,\"del\":4}\n",
         {}, 0, false, "snapshots.wal, linha 1: duplicate field `del` at line 1 column 14"},
        {"not JSON", put7 + "\n", {}, 0, false, "snapshots.wal, linha 2: EOF while parsing a value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = snapshot_store_read(R"({"schema":"s","nextId":3,"items":{"3":)" +
                                       std::string(rec).replace(6, 1, "3") + "}}");
        ASSERT_TRUE(doc) << doc.error();
        auto r = snapshot_log_apply(*doc, c.log);
        if (!c.error.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(ids(doc->items), c.ids);
        EXPECT_EQ(doc->next_id, c.next_id);
        EXPECT_EQ(doc->log_torn, c.torn);
        EXPECT_TRUE(doc->log_exists);
    }
}

TEST(StoreLog, HostileRecordFileReadsInLinearTimeOnASmallStack) {
    std::string log;
    for (int i = 0; i < 200000; ++i) log += "{\"del\":" + std::to_string(i) + "}\n";
    log += R"({"put":1,"snapshot":)" + std::string(100000, '[') + "\n";
    zt::testing::run_on_small_stack([&] {
        StoreDocument doc;
        auto r = snapshot_log_apply(doc, log);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("snapshots.wal, linha 200001: recursion limit exceeded")) << r.error();
    });
}

TEST_F(LogTest, FailedAppendLeavesNothingBehind) {
    struct Case {
        const char* call;
        uint32_t code;
        std::string error;
        bool torn;  // the write may have left part of its line
    } cases[] = {
        {"fs.append", 5, "criar " + log + ": " + os_error(5).text(), false},
        {"fs.write", 112, os_error(112).text(), true},
        {"fs.flush", 1117, os_error(1117).text(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        (void)fs::remove_file(path);
        (void)fs::remove_file(log);
        SnapshotStore store(path);
        StoreBatch batch(store);
        ASSERT_TRUE(snapshot_store_insert(store, proc(10, false)));
        // A failed write may leave part of its line: nothing may ever be appended after that.
        sim::inject_failure(c.call, c.code, "snapshots.wal", 1);
        auto r = snapshot_store_insert(store, proc(11, false));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(ids(store.items()), (std::vector<uint64_t>{1}));
        if (c.torn) {
            ASSERT_TRUE(fs::append_file(log, R"({"put":2,"snap)"));
        }
        ASSERT_TRUE(snapshot_store_insert(store, proc(12, false)));
        auto doc = on_disk(path);
        ASSERT_TRUE(doc) << doc.error();
        EXPECT_EQ(ids(doc->items), (std::vector<uint64_t>{1, 3}));
        ASSERT_TRUE(snapshot_store_remove(store, 1));
        doc = on_disk(path);
        ASSERT_TRUE(doc) << doc.error();
        EXPECT_EQ(ids(doc->items), (std::vector<uint64_t>{3}));
        sim::clear_failures();
    }
}

TEST_F(LogTest, LoadedStoreWithAnUnfinishedLineRewritesBeforeAppending) {
    SnapshotStore& first = crashing_store();
    ASSERT_TRUE(snapshot_store_insert(first, proc(20)));
    ASSERT_TRUE(snapshot_store_insert(first, proc(21)));
    ASSERT_TRUE(fs::append_file(log, R"({"put":3,"snapshot":{"id")"));  // the crash
    auto doc = on_disk(path);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_TRUE(doc->log_torn);
    SnapshotStore second(path, std::move(*doc));
    ASSERT_EQ(ids(second.items()), (std::vector<uint64_t>{1, 2}));
    StoreBatch batch(second);
    ASSERT_TRUE(snapshot_store_remove(second, 1));
    ASSERT_TRUE(snapshot_store_insert(second, proc(22)));
    auto now = on_disk(path);
    ASSERT_TRUE(now) << now.error();
    EXPECT_FALSE(now->log_torn);
    EXPECT_EQ(ids(now->items), (std::vector<uint64_t>{2, 3}));
}

// A single change outside any batch, with a record file left by a crash, has its line appended
// and then the store file written whole, so nothing of the record file is lost.
TEST_F(LogTest, SingleChangeAfterACrashKeepsTheRecordFile) {
    ASSERT_TRUE(snapshot_store_insert(crashing_store(), proc(30, false)));
    auto doc = on_disk(path);
    ASSERT_TRUE(doc);
    SnapshotStore second(path, std::move(*doc));
    ASSERT_TRUE(snapshot_store_insert(second, proc(31, false)));
    EXPECT_FALSE(fs::exists(log));
    auto now = on_disk(path);
    ASSERT_TRUE(now);
    EXPECT_EQ(ids(now->items), (std::vector<uint64_t>{1, 2}));
}

}  // namespace
}  // namespace zt::opt
