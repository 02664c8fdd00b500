// The store's record file: what a batch writes, how start-up reads it back, and what a crash or a
// failed write in the middle of a batch leaves.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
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
        snapshot_log_apply(doc, *log);
        if (!doc.unread.empty()) return err(doc.unread.front().error);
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
    auto put = [&](uint64_t id) { return std::string(put7).replace(7, 1, std::to_string(id)); };
    const std::string junk = std::string(100, 'x') + "\n";  // as long as a damaged "put" may be
    struct Case {
        const char* name;
        std::string log;
        std::vector<uint64_t> ids;  // after the base {3}
        uint64_t next_id;
        bool torn;
        std::vector<std::string> unread;  // the lines passed over
        size_t possibly_lost;
    } cases[] = {
        {"empty", "", {3}, 3, false, {}, 0},
        {"put raises nextId", put7, {3, 7}, 7, false, {}, 0},
        {"put then del", put7 + "{\"del\":7}\n", {3}, 7, false, {}, 0},
        {"del of a base record", "{\"del\":3}\n", {}, 3, false, {}, 0},
        {"del of an unknown id", "{\"del\":9}\n", {3}, 9, false, {}, 0},
        {"replayed twice", put7 + "{\"del\":3}\n" + put7 + "{\"del\":3}\n", {7}, 7, false, {}, 0},
        // The store file was written after these lines: its nextId covers them, and it says the
        // record was no longer in force.
        {"put the store file already took out", put(2) + put(3), {3}, 3, false, {}, 0},
        {"unfinished last line", put7 + R"({"put":8,"snapshot":{"id":8,"act)", {3, 7}, 7, true, {}, 0},
        {"whole line lacking its line feed", "{\"del\":3}", {3}, 3, true, {}, 0},
        // A whole line followed by a byte no writer writes, or zeros: no append that never
        // finished, but a damaged last line, counted as any other.
        {"the last line feed changed", put7 + std::string(put(8)).replace(put(8).size() - 1, 1, "#"), {3, 7}, 7, true,
         {"snapshots.wal, linha 2: trailing characters at line 1 column " + std::to_string(put(8).size())}, 1},
        {"the last line zeroed with its line feed", put7 + std::string(put(8).size(), '\0'), {3, 7}, 7, true,
         {"snapshots.wal, linha 2: expected value at line 1 column 1"}, 1},
        {"a del followed by another byte", put7 + "{\"del\":3}!", {3, 7}, 7, true,
         {"snapshots.wal, linha 2: trailing characters at line 1 column 10"}, 0},
        {"a stray byte", put7 + "x", {3, 7}, 7, true, {"snapshots.wal, linha 2: expected value at line 1 column 1"}, 0},
        // A line that does not read is passed over; the lines after it count. A line no longer
        // than a "del" is one, unless a put is missing where it lies (an id free between the
        // puts around it that no line accounts for); a longer one was a "put".
        {"bad line", put7 + "{\"del\":\"3\"}\n" + "{\"del\":3}\n",
         {7}, 7, false, {"snapshots.wal, linha 2: invalid type: string \"3\", expected u64 at line 1 column 10"}, 0},
        {"neither put nor del", "{\"add\":3}\n" + put7,
         {3, 7}, 7, false, {"snapshots.wal, linha 1: missing field `put` or `del` at line 1 column 9"}, 1},
        {"put without snapshot", "{\"put\":3}\n",
         {3}, 3, false, {"snapshots.wal, linha 1: missing field `snapshot` at line 1 column 9"}, 0},
        {"repeated key", "{\"del\":3,\"del\":4}\n",
         {3}, 3, false, {"snapshots.wal, linha 1: duplicate field `del` at line 1 column 14"}, 0},
        {"not JSON", put7 + "\n", {3, 7}, 7, false, {"snapshots.wal, linha 2: EOF while parsing a value at line 1 column 1"}, 0},
        {"a del damaged after the last put", put(4) + "{\"del\"!4}\n", {3, 4}, 4, false,
         {"snapshots.wal, linha 2: expected `:` at line 1 column 7"}, 0},
        {"a short line between consecutive puts", put(4) + "{\"del\"!4}\n" + put(5), {3, 4, 5}, 5, false,
         {"snapshots.wal, linha 2: expected `:` at line 1 column 7"}, 0},
        {"a put damaged after the last put", put(4) + std::string(put(5)).replace(0, 1, "!"), {3, 4}, 4, false,
         {"snapshots.wal, linha 2: expected value at line 1 column 1"}, 1},
        // What a bad line long enough to be a "put" could have been. Between puts 4 and 5 it was
        // no put: a "del" (of some record) or nothing of ours.
        {"between consecutive puts", put(4) + junk + put(5), {3, 4, 5}, 5, false,
         {"snapshots.wal, linha 2: expected value at line 1 column 1"}, 0},
        // It was put 5, since a line that reads takes 5 out again.
        {"a put taken out again", put(4) + junk + put(6) + "{\"del\":5}\n", {3, 4, 6}, 6, false,
         {"snapshots.wal, linha 2: expected value at line 1 column 1"}, 0},
        // Id 5 is unaccounted for: a change may be in force without its record.
        {"a put lost", put(4) + junk + put(6), {3, 4, 6}, 6, false,
         {"snapshots.wal, linha 2: expected value at line 1 column 1"}, 1},
        {"after the last put", put(4) + junk, {3, 4}, 4, false,
         {"snapshots.wal, linha 2: expected value at line 1 column 1"}, 1},
        // Ids up to the store file's nextId are the store file's: a line about them loses nothing.
        {"before the store file", junk + put(4), {3, 4}, 4, false,
         {"snapshots.wal, linha 1: expected value at line 1 column 1"}, 0},
        {"two in one gap, one put taken out again", put(4) + junk + junk + put(7) + "{\"del\":6}\n", {3, 4, 7}, 7, false,
         {"snapshots.wal, linha 2: expected value at line 1 column 1",
          "snapshots.wal, linha 3: expected value at line 1 column 1"}, 1},
        // Ids are handed out once: a second put of one (a line of another store's file) is set
        // aside and the first record stands.
        {"an id put twice", put(4) + put7 + std::string(put(4)).replace(put(4).find("\"state\":1"), 9, "\"state\":9"),
         {3, 4, 7}, 7, false, {"snapshots.wal, linha 3: o registro 4 já foi gravado por uma linha anterior"}, 0},
        {"another record after the first one's del", put(4) + "{\"del\":4}\n" + std::string(put(4)).replace(put(4).find("\"state\":1"), 9, "\"state\":9"), {3}, 4, false,
         {"snapshots.wal, linha 3: o registro 4 já foi gravado por uma linha anterior"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = snapshot_store_read(R"({"schema":"s","nextId":3,"items":{"3":)" +
                                       std::string(rec).replace(6, 1, "3") + "}}");
        ASSERT_TRUE(doc) << doc.error();
        snapshot_log_apply(*doc, c.log);
        std::vector<std::string> unread;
        for (const auto& u : doc->unread) unread.push_back(u.error);
        EXPECT_EQ(unread, c.unread);
        EXPECT_EQ(doc->possibly_lost, c.possibly_lost);
        EXPECT_EQ(ids(doc->items), c.ids);
        if (c.name == std::string_view("an id put twice")) {
            EXPECT_EQ(doc->items.at(4).state, Json(1));  // the first record stands
        }
        EXPECT_EQ(doc->next_id, c.next_id);
        EXPECT_EQ(doc->log_torn, c.torn);
        EXPECT_TRUE(doc->log_exists);
    }
}

// The start's count of lines that did not read and may have been the record of a change still
// in force, in one table: where a bad line lies among the puts that read, how long it is, whether
// the store file read, and lines read twice.
TEST(StoreLog, TheCountOfUnreadLinesThatMayHaveBeenAPutInForce) {
    const std::string rec = R"({"id":7,"actionId":"A","target":{"kind":"powerScheme"},"capturedAtUnix":1,)"
                            R"("state":1,"applied":2,"revertOnClose":true,"elevated":false})";
    auto put = [&](uint64_t id) { return R"({"put":)" + std::to_string(id) + R"(,"snapshot":)" + rec + "}\n"; };
    auto del = [](uint64_t id) { return R"({"del":)" + std::to_string(id) + "}\n"; };
    // A store file holding records 1 to 5.
    std::string five = R"({"schema":"s","nextId":5,"items":{)";
    for (int id = 1; id <= 5; ++id) five += (id > 1 ? "," : "") + fmt::format(R"("{}":{})", id, rec);
    five += "}}";
    const std::string junk = std::string(100, 'x');  // as long as a damaged "put" may be
    struct Case {
        std::string name;
        std::string store;  // the store file; empty: the store file did not read
        std::string log;
        size_t possibly_lost;
        std::vector<uint64_t> ids;  // the records then in force
    };
    std::vector<Case> cases;
    // A put replaced by a short line (a line feed in its middle, a cut, bytes overwritten): it
    // counts where a put is missing, whatever its length.
    const std::string base3 = R"({"schema":"s","nextId":3,"items":{}})";
    for (const std::string& shortened : {std::string(), std::string("!"), std::string(R"({"put":5,)"),
                                         std::string(R"({"del":1844674407370955161)"), std::string(28, '\0')}) {
        const std::string n = fmt::format(" ({} bytes)", shortened.size());
        cases.push_back({"short, before a put with a free id between" + n, base3, put(4) + shortened + "\n" + put(6), 1, {4, 6}});
        cases.push_back({"short, first over the store file's ids" + n, base3, shortened + "\n" + put(5), 1, {5}});
        cases.push_back({"short, between consecutive puts" + n, base3, put(4) + shortened + "\n" + put(5), 0, {4, 5}});
        cases.push_back({"short, a put taken out again" + n, base3, put(4) + shortened + "\n" + put(6) + del(5), 0, {4, 6}});
        // (a) After the last put no put is missing: a line of a del's length is a del.
        cases.push_back({"short, after the last put" + n, base3, put(4) + shortened + "\n", 0, {4}});
    }
    // Longer than any del, it was a put: after the last put it may always have been one.
    cases.push_back({"long, after the last put", base3, put(4) + junk + "\n", 1, {4}});
    cases.push_back({"long, alone", base3, junk + "\n", 1, {}});
    cases.push_back({"long, taken out again later", base3, put(4) + junk + "\n" + del(5), 0, {4}});
    cases.push_back({"long, between consecutive puts", base3, put(4) + junk + "\n" + put(5), 0, {4, 5}});
    // (a) An interrupted "Reverter tudo": only dels, newest first; one of them damaged comes back.
    for (const auto& [how, damaged] : {std::pair{"a byte changed", std::string(R"({"del"!3})") + "\n"},
                                       std::pair{"a line feed in its middle", std::string("{\"de\nl\":3}\n")},
                                       std::pair{"cut", std::string("{\"del\":\n")}}) {
        cases.push_back({fmt::format("Reverter tudo interrupted, a del damaged: {}", how), five,
                         del(5) + del(4) + damaged + del(2) + del(1), 0, {3}});
    }
    // (b) The store file did not read: a del of one of its records explains no lost put.
    cases.push_back({"store file unread, a del of its record after a lost put", "", junk + "\n" + del(1), 1, {}});
    cases.push_back({"store file read, the same lines", base3, junk + "\n" + del(1), 1, {}});
    cases.push_back({"store file unread, a del above a put that read still explains", "",
                     put(5) + junk + "\n" + put(7) + del(6), 0, {5, 7}});
    // (c) The same del read twice explains one lost put, not two.
    cases.push_back({"one del read twice", base3, put(4) + junk + "\n" + junk + "\n" + put(7) + del(5) + del(5), 1,
                     {4, 7}});
    cases.push_back({"two dels", base3, put(4) + junk + "\n" + junk + "\n" + put(7) + del(5) + del(6), 0, {4, 7}});
    // (d) A put read again is no boundary: the ids still rise past it.
    cases.push_back({"a put read again after a lost one", base3, put(4) + put(6) + junk + "\n" + put(4), 1, {4, 6}});
    cases.push_back({"a put read again before a lost one", base3, put(4) + put(6) + put(4) + junk + "\n", 1, {4, 6}});
    // A del must come after the put it takes out.
    cases.push_back({"a del before the lost line explains nothing", base3, put(4) + del(5) + junk + "\n" + put(6), 1,
                     {4, 6}});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreDocument doc;
        if (c.store.empty()) {
            doc.base_known = false;
        } else {
            auto read = snapshot_store_read(c.store);
            ASSERT_TRUE(read) << read.error();
            doc = std::move(*read);
        }
        snapshot_log_apply(doc, c.log);
        EXPECT_FALSE(doc.unread.empty());
        EXPECT_EQ(doc.possibly_lost, c.possibly_lost);
        EXPECT_EQ(ids(doc.items), c.ids);
    }
}

// Ids are handed out once, so a second record under one id is a line of another store's file
// (or a line of this store's after another's): nothing tells which line is this store's, and
// neither record may hide the other's change. Both are kept, the second under a new id; when the
// two undo one setting (one action, target and subject) with different values, the second says so,
// and when with one value, the first undoes both.
TEST(StoreLog, ARecordPutAgainUnderItsIdNeverHidesTheOther) {
    auto put = [](uint64_t id, const std::string& svc, int state = 1) {
        Snapshot s;
        s.action_id = "A-SVC-DISABLE";
        s.target = ServiceTarget{svc};
        s.captured_at_unix = 1;
        s.state = state;
        s.applied = 4;
        return R"({"put":)" + std::to_string(id) + R"(,"snapshot":)" + snapshot_to_text(s) + "}\n";
    };
    const std::string del4 = "{\"del\":4}\n";
    const std::string twice = "snapshots.wal, linha 2: o registro 4 já foi gravado por uma linha anterior";
    struct Case {
        const char* name;
        std::string log;
        std::map<uint64_t, std::string> items;  // id -> the service and state undone
        std::vector<KeptDouble> kept;
        std::vector<std::string> unread;
        size_t possibly_lost;
    } cases[] = {
        {"the reused id before the real line", put(4, "outro") + put(4, "real") + put(5, "c"),
         {{4, "outro=1"}, {5, "c=1"}, {6, "real=1"}}, {{2, 4, 6}}, {}, 0},
        {"the reused id after the real line", put(4, "real") + put(4, "outro") + put(5, "c"),
         {{4, "real=1"}, {5, "c=1"}, {6, "outro=1"}}, {{2, 4, 6}}, {}, 0},
        // One setting with two values: nothing tells which is this store's, so both stay, and the
        // second says which record it contradicts (neither is undone until the user chooses).
        {"one target twice, two values", put(4, "real", 1) + put(4, "real", 9), {{4, "real=1"}, {5, "real=9"}},
         {{2, 4, 5, 4}}, {}, 0},
        {"one target twice, the other order", put(4, "real", 9) + put(4, "real", 1), {{4, "real=9"}, {5, "real=1"}},
         {{2, 4, 5, 4}}, {}, 0},
        // The same value: the record standing undoes the other's change as well.
        {"one target twice, one value", put(4, "real", 1) + std::string(put(4, "real", 1)).replace(put(4, "real", 1).find("\"applied\":4"), 11, "\"applied\":5"),
         {{4, "real=1"}}, {}, {twice}, 0},
        {"a del of the id after both takes both out", put(4, "outro") + put(4, "real") + del4, {}, {}, {twice}, 0},
        {"put again after the first one's del", put(4, "outro") + del4 + put(4, "real"), {{5, "real=1"}},
         {{3, 4, 5}}, {}, 0},
        {"the second line read twice", put(4, "outro") + put(4, "real") + put(4, "real"),
         {{4, "outro=1"}, {5, "real=1"}}, {{2, 4, 5}}, {}, 0},
        // A line read again changes nothing, after the del of its id too.
        {"taken out, then its lines read again", put(4, "outro") + put(4, "real") + del4 + put(4, "outro") +
                                                     put(4, "real"),
         {}, {}, {twice}, 0},
        {"taken out, then the first line read again", put(4, "outro") + del4 + put(4, "outro"), {}, {}, {}, 0},
    };
    const RecordSubject subject = [](const Snapshot&) -> std::optional<std::string> { return std::string(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreDocument doc;
        doc.next_id = 3;
        snapshot_log_apply(doc, c.log);
        (void)drop_superseded_records(doc, subject);
        const std::vector<KeptDouble> kept = place_doubled_records(doc, subject);
        std::map<uint64_t, std::string> items;
        for (const auto& [id, s] : doc.items)
            items[id] = std::get<ServiceTarget>(s.target).name + "=" + s.state->dump();
        EXPECT_EQ(items, c.items);
        ASSERT_EQ(kept.size(), c.kept.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(kept[i].number, c.kept[i].number);
            EXPECT_EQ(kept[i].id, c.kept[i].id);
            EXPECT_EQ(kept[i].new_id, c.kept[i].new_id);
            EXPECT_EQ(kept[i].contradicts, c.kept[i].contradicts);
        }
        std::vector<std::string> unread;
        for (const auto& u : doc.unread) unread.push_back(u.error);
        EXPECT_EQ(unread, c.unread);
        EXPECT_EQ(doc.possibly_lost, c.possibly_lost);
        EXPECT_EQ(doc.next_id, items.empty() ? 4u : items.rbegin()->first);
    }
}

// Every small history a Turbo writes (its puts in a row, records taken out in any order, more puts
// after; alone, or over a store file that read or did not, whose records the lines may take out),
// every line of it damaged as a disk damages it: a line feed turned into another byte (two lines
// read as one), a line cut short, a line zeroed, a line split by a line feed in its middle, its
// first byte changed, two lines zeroed with the line feed between them; the last line's own line
// feed changed or zeroed with it (the file then ends without one); and, in the shorter histories,
// every two such damages in one file. The count of changes that may be in force without their
// record is never below the changes in force whose put did not read; and a line read again changes
// nothing.
TEST(StoreLog, TheCountIsNeverBelowTheChangesLeftInForce) {
    struct History {
        std::vector<std::string> lines;
        std::set<uint64_t> in_force;
        std::vector<uint64_t> put_at;  // the id each line puts, 0 for a del
    };
    std::vector<History> histories;
    // Up to seven lines: a put of the next id, or a del of any record in force.
    size_t longest = 7;
    const std::function<void(History&, uint64_t)> grow = [&](History& h, uint64_t next) {
        if (!h.lines.empty()) histories.push_back(h);
        if (h.lines.size() == longest) return;
        History put = h;
        Snapshot s = proc(static_cast<uint32_t>(next + 100), false);
        s.id = next;
        put.lines.push_back(R"({"put":)" + std::to_string(next) + R"(,"snapshot":)" + snapshot_to_text(s) + "}\n");
        put.in_force.insert(next);
        put.put_at.push_back(next);
        grow(put, next + 1);
        for (uint64_t id : h.in_force) {
            History del = h;
            del.lines.push_back(R"({"del":)" + std::to_string(id) + "}\n");
            del.in_force.erase(id);
            del.put_at.push_back(0);
            grow(del, next);
        }
    };
    History empty;
    grow(empty, 1);
    // The same over a store file holding records 1 and 2, which the lines may take out.
    const size_t without_base = histories.size();
    History based;
    based.in_force = {1, 2};
    longest = 4;
    grow(based, 3);
    ASSERT_GT(histories.size(), 300u);
    // The store file under the lines: none, records 1 and 2, or one that did not read.
    const auto base_doc = [&](size_t h, int variant) {
        StoreDocument doc;
        if (h < without_base || variant == 0) return doc;
        if (variant == 2) {
            doc.base_known = false;
            return doc;
        }
        doc.next_id = 2;
        for (uint32_t id = 1; id <= 2; ++id) {
            Snapshot r = proc(id + 100, false);
            r.id = id;
            doc.items[id] = r;
        }
        return doc;
    };

    // A damage spoils `lines` lines from the one it starts at (in place); the last line's own line
    // feed may be among them.
    struct Damage {
        const char* name;
        size_t lines;
        std::function<void(std::vector<std::string>&, size_t)> apply;
        bool last_only = false;  // only the file's last line
    };
    const std::vector<Damage> damages = {
        {"line feed lost", 2, [](auto& lines, size_t at) { lines[at].back() = '\x7f'; }},
        {"line feed zeroed", 2, [](auto& lines, size_t at) { lines[at].back() = '\0'; }},
        {"line cut short", 1,
         [](auto& lines, size_t at) { lines[at] = lines[at].substr(0, lines[at].size() / 3) + "\n"; }},
        {"line zeroed", 1, [](auto& lines, size_t at) { std::fill(lines[at].begin(), lines[at].end() - 1, '\0'); }},
        {"line split", 1, [](auto& lines, size_t at) { lines[at][lines[at].size() / 2] = '\n'; }},
        {"first byte changed", 1, [](auto& lines, size_t at) { lines[at][0] = '!'; }},
        {"two lines zeroed as one", 2,
         [](auto& lines, size_t at) {
             std::fill(lines[at].begin(), lines[at].end(), '\0');
             std::fill(lines[at + 1].begin(), lines[at + 1].end() - 1, '\0');
         }},
        {"last line feed changed", 1, [](auto& lines, size_t at) { lines[at].back() = '#'; }, true},
        {"last line zeroed with its line feed", 1,
         [](auto& lines, size_t at) { std::fill(lines[at].begin(), lines[at].end(), '\0'); }, true},
    };
    const auto fits = [](const History& h, const Damage& d, size_t at) {
        return at + d.lines <= h.lines.size() && (!d.last_only || at + 1 == h.lines.size());
    };
    const auto lost_in = [](const History& h, const std::set<size_t>& spoiled) {
        size_t lost = 0;  // changes in force whose put is among the spoiled lines
        for (size_t i : spoiled)
            if (h.put_at[i] && h.in_force.contains(h.put_at[i])) ++lost;
        return lost;
    };
    const auto joined = [](const std::vector<std::string>& lines) {
        std::string out;
        for (const auto& l : lines) out += l;
        return out;
    };
    std::map<std::string, size_t> over;  // cases counted above the truth, by damage
    size_t runs = 0, pairs = 0;
    for (size_t hi = 0; hi < histories.size(); ++hi) {
        const History& h = histories[hi];
        for (int variant = hi < without_base ? 0 : 1; variant < (hi < without_base ? 1 : 3); ++variant) {
            for (const Damage& d : damages) {
                for (size_t at = 0; fits(h, d, at); ++at) {
                    std::vector<std::string> lines = h.lines;
                    d.apply(lines, at);
                    StoreDocument doc = base_doc(hi, variant);
                    snapshot_log_apply(doc, joined(lines));
                    std::set<size_t> spoiled;
                    for (size_t i = at; i < at + d.lines; ++i) spoiled.insert(i);
                    const size_t lost = lost_in(h, spoiled);
                    ASSERT_GE(doc.possibly_lost, lost) << d.name << ", linha " << at + 1 << ":\n" << joined(lines);
                    if (doc.possibly_lost > lost) ++over[d.name];
                    ++runs;
                    // A second damage further on in the same file (the histories of up to four lines).
                    for (const Damage& d2 : damages) {
                        if (h.lines.size() > 4) break;
                        for (size_t at2 = at + 1; fits(h, d2, at2); ++at2) {
                            std::vector<std::string> both = lines;
                            d2.apply(both, at2);
                            StoreDocument doc2 = base_doc(hi, variant);
                            snapshot_log_apply(doc2, joined(both));
                            std::set<size_t> spoiled2 = spoiled;
                            for (size_t i = at2; i < at2 + d2.lines; ++i) spoiled2.insert(i);
                            const size_t lost2 = lost_in(h, spoiled2);
                            ASSERT_GE(doc2.possibly_lost, lost2)
                                << d.name << ", linha " << at + 1 << ", e " << d2.name << ", linha " << at2 + 1 << ":\n"
                                << joined(both);
                            ++pairs;
                        }
                    }
                }
            }
        }
        if (hi >= without_base) continue;
        // Any line read again at the end changes nothing.
        std::string text;
        for (const auto& l : h.lines) text += l;
        for (const auto& again : h.lines) {
            StoreDocument doc;
            snapshot_log_apply(doc, text + again);
            std::set<uint64_t> read;
            for (const auto& [id, s] : doc.items) read.insert(id);
            ASSERT_EQ(read, h.in_force) << text << again;
            EXPECT_TRUE(doc.unread.empty());
        }
    }
    std::cout << runs << " histórias estragadas uma vez e " << pairs
              << " duas vezes; contadas acima do que ficou em vigor:";
    for (const auto& [name, n] : over) std::cout << " " << name << " " << n;
    std::cout << "\n";
}

// The cases the count once missed: two puts of a Turbo read as one line, with and without a later
// del of a third record. The records are about as short as a put can be, so a bad line counts
// exactly the lines it joins (a longer one counts as many as its length can hold).
TEST(StoreLog, TwoPutsReadAsOneLineCountAsTwo) {
    auto put = [](uint64_t id) {
        Snapshot s;
        s.id = id;
        s.action_id = "A-PWR-PLAN";
        s.target = PowerSchemeTarget{};
        s.captured_at_unix = 1'700'000'000;
        s.state = 1;
        s.applied = 2;
        return R"({"put":)" + std::to_string(id) + R"(,"snapshot":)" + snapshot_to_text(s) + "}\n";
    };
    auto del = [](uint64_t id) { return R"({"del":)" + std::to_string(id) + "}\n"; };
    auto one_line = [](std::string a, const std::string& b) {
        a.back() = 'x';
        return a + b;
    };
    struct Case {
        const char* name;
        std::string log;
        size_t possibly_lost;
    } cases[] = {
        {"the last two puts", put(1) + one_line(put(2), put(3)), 2},
        {"the last two puts, then a del of the first", put(1) + one_line(put(2), put(3)) + del(1), 2},
        {"the last two puts, then a del of one of them", put(1) + one_line(put(2), put(3)) + del(2), 1},
        {"between puts with two ids free", put(1) + one_line(put(2), put(3)) + put(4), 2},
        {"between puts with one id free", put(1) + one_line(put(2), del(1)) + put(3), 1},
        {"three puts between two that read", put(1) + one_line(one_line(put(2), put(3)), put(4)) + put(5), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreDocument doc;
        snapshot_log_apply(doc, c.log);
        EXPECT_EQ(doc.possibly_lost, c.possibly_lost);
    }
}

TEST(StoreLog, HostileRecordFileReadsInLinearTimeOnASmallStack) {
    std::string log;
    for (int i = 0; i < 200000; ++i) log += "{\"del\":" + std::to_string(i) + "}\n";
    log += R"({"put":1,"snapshot":)" + std::string(100000, '[') + "\n";
    zt::testing::run_on_small_stack([&] {
        StoreDocument doc;
        snapshot_log_apply(doc, log);
        ASSERT_EQ(doc.unread.size(), 1u);
        EXPECT_TRUE(doc.unread[0].error.starts_with("snapshots.wal, linha 200001: recursion limit exceeded"))
            << doc.unread[0].error;
    });
}

// Every line of a real history (records put, taken out, and put again for the same target) is
// damaged in turn: what start-up reads differs from what was in force by that line's record
// alone, a lost record that was in force is always counted, and a record taken out does not come
// back while a later one of its target is stored.
TEST_F(LogTest, EveryLineDamagedInTurn) {
    {
        SnapshotStore before(path);
        ASSERT_TRUE(snapshot_store_insert(before, proc(1, false)));  // record 1, in the store file
    }
    const std::string store_file = fs::read_file(path).value();
    // The crashed run: loaded from disk, then a batch that never closes.
    static auto* dead = new std::vector<void*>;
    auto* store = new SnapshotStore(path, on_disk(path).value());
    dead->push_back(store);
    dead->push_back(new StoreBatch(*store));
    ASSERT_TRUE(snapshot_store_insert(*store, proc(2, false)));  // 2
    ASSERT_TRUE(snapshot_store_remove(*store, 1));
    ASSERT_TRUE(snapshot_store_insert(*store, proc(1, false)));  // 3: process 1 again
    ASSERT_TRUE(snapshot_store_insert(*store, proc(4, false)));  // 4
    ASSERT_TRUE(snapshot_store_remove(*store, 4));
    ASSERT_TRUE(snapshot_store_insert(*store, proc(5, false)));  // 5
    ASSERT_TRUE(snapshot_store_remove(*store, 2));
    const std::vector<uint64_t> truth = ids(store->items());
    ASSERT_EQ(truth, (std::vector<uint64_t>{3, 5}));
    const std::string text = fs::read_file(log).value();
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl + 1 - at));
        at = nl + 1;
    }
    ASSERT_EQ(lines.size(), 7u);
    const auto same_target = [](const Snapshot&) -> std::optional<std::string> { return std::string(); };

    // Damage as a disk does it: a byte changed at the line's start, or into a line feed in its
    // middle (one line read as two).
    for (const bool split : {false, true}) {
        for (size_t bad = 0; bad < lines.size(); ++bad) {
            const Json line = Json::parse(lines[bad]);
            const bool put = line.contains("put");
            const uint64_t id = line[put ? "put" : "del"].get<uint64_t>();
            SCOPED_TRACE(fmt::format("linha {} ({} {}){}", bad + 1, put ? "put" : "del", id, split ? ", partida" : ""));
            std::string damaged;
            for (size_t i = 0; i < lines.size(); ++i) {
                std::string l = lines[i];
                if (i == bad) l[split ? l.size() / 2 : 0] = split ? '\n' : '!';
                damaged += l;
            }
            StoreDocument doc = snapshot_store_read(store_file).value();
            snapshot_log_apply(doc, damaged);
            ASSERT_EQ(doc.unread.size(), split ? 2u : 1u);
            (void)drop_superseded_records(doc, same_target);

            std::vector<uint64_t> want = truth;
            const bool in_force = std::find(truth.begin(), truth.end(), id) != truth.end();
            if (put) {
                std::erase(want, id);  // its record alone is lost
                if (split) EXPECT_GE(doc.possibly_lost, in_force ? 1u : 0u);
                else EXPECT_EQ(doc.possibly_lost, in_force ? 1u : 0u);
            } else {
                // A record whose removal is lost comes back, unless a later record of its target
                // shows it gone (process 1's record 1, replaced by record 3). Between puts whose
                // ids leave none free, the line was no "put"; after the last put a line of a
                // del's length (each piece of a split del too) is a del.
                if (id != 1) want.push_back(id);
                std::sort(want.begin(), want.end());
                EXPECT_EQ(doc.possibly_lost, 0u);
            }
            EXPECT_EQ(ids(doc.items), want);
            uint64_t named = 0;  // no id a line that reads names is handed out again
            for (size_t i = 0; i < lines.size(); ++i) {
                const Json l = Json::parse(lines[i]);
                if (i != bad) named = std::max(named, l[l.contains("put") ? "put" : "del"].get<uint64_t>());
            }
            EXPECT_GE(doc.next_id, named);
        }
    }
}

// A record is dropped exactly when a newer one of its action, target and subject came from the
// record file: checked against that definition, pair by pair, on a mixed store.
TEST(StoreLog, SupersededRecordsAreThoseWithANewerOneOfTheirSubject) {
    std::mt19937 rng(64);
    const char* actions[] = {"A-PWR-LATENCY", "A-SVC-DISABLE", "X-DESCONHECIDA"};
    StoreDocument doc;
    doc.store_next_id = 600;
    for (uint64_t id = 1; id <= 1500; ++id) {
        Snapshot s;
        s.action_id = actions[rng() % 3];
        s.target = ServiceTarget{fmt::format("svc{}", rng() % 4)};
        const unsigned scheme = static_cast<unsigned>(rng() % 4);
        s.state = scheme == 3 ? Json::object() : Json{{"guid", fmt::format("g{}", scheme)}};
        if (rng() % 3) doc.items.emplace(id * 2, std::move(s));  // ids with gaps
    }
    const auto subject = [](const Snapshot& s) -> std::optional<std::string> {
        if (s.action_id == "X-DESCONHECIDA") return std::nullopt;
        return s.state->contains("guid") ? (*s.state)["guid"].get<std::string>() : std::string();
    };
    std::vector<std::pair<uint64_t, std::optional<std::string>>> all;
    for (const auto& [id, s] : doc.items) all.emplace_back(id, subject(s));
    std::vector<uint64_t> want_dropped;
    for (const auto& [o, older_subject] : all) {
        const Snapshot& older = doc.items.at(o);
        bool superseded = false;
        for (const auto& [n, newer_subject] : all) {
            const Snapshot& newer = doc.items.at(n);
            superseded |= n > o && n > doc.store_next_id && older_subject && newer_subject == older_subject &&
                          newer.action_id == older.action_id && newer.target == older.target;
        }
        if (superseded) want_dropped.push_back(o);
    }
    const size_t before = doc.items.size();
    ASSERT_GT(want_dropped.size(), 100u);
    EXPECT_EQ(drop_superseded_records(doc, subject), want_dropped);
    EXPECT_EQ(doc.items.size(), before - want_dropped.size());
    for (uint64_t id : want_dropped) EXPECT_FALSE(doc.items.contains(id));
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
