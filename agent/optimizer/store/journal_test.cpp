/*
 * Checks the journal's text form, its daily files, its ring and its retention pass against a fake
 * clock, so that every timestamp and age is exact. The first tests need no files: they compare
 * timestamps, day counts and whole JSON lines. The others share a fixture that makes the logs
 * folder and sets the clock one millisecond before a UTC midnight; each then moves the clock or
 * makes a write fail as it needs, and reads the result back from memory and from the files.
 */
#include "agent/optimizer/store/journal.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/base/data_dir.h"
#include "agent/optimizer/store/jq_test_util.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using namespace std::chrono;
using testing::jq_accepts;
using testing::jq_available;

// Builds a wall time from UTC parts by way of the day count under test, so a wrong days_from_civil
// would also upset the tests that set their clock with it.
clk::SysTime utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0, int ms = 0) {
    const auto days = days_from_civil(y, m, d).value();
    return clk::SysTime(milliseconds(((days * 24 + hh) * 60 + mm) * 60'000LL + ss * 1000LL + ms));
}

// A final newline adds no empty line: "a\nb" and "a\nb\n" both give two lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        auto nl = text.find('\n', i);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(i, nl - i));
        i = nl + 1;
    }
    return out;
}

// Covers the first instant, a time before 1970 that is held there, a leap day and the zero
// padding. The 1999 case has 999 microseconds more than its last millisecond: rounding up would
// show the year 2000, truncating does not.
TEST(Journal, UtcTimestamp) {
    struct Case {
        clk::SysTime at;
        const char* text;
    } cases[] = {
        {clk::SysTime(), "1970-01-01T00:00:00.000Z"},
        {clk::SysTime(-hours(30)), "1970-01-01T00:00:00.000Z"},
        {utc(2024, 2, 29, 23, 59, 59, 999), "2024-02-29T23:59:59.999Z"},
        {utc(1999, 12, 31, 23, 59, 59, 999) + microseconds(999), "1999-12-31T23:59:59.999Z"},
        {utc(2000, 3, 1, 7, 5, 3, 40), "2000-03-01T07:05:03.040Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        clk::FakeClock clock(c.at);
        // Declared after the clock it uses, so it is destroyed first, and each case starts with a
        // clock of its own.
        clk::ScopedClock use(clock);
        EXPECT_EQ(utc_timestamp(), c.text);
    }
}

TEST(Journal, DaysFromCivil) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(2024, 2, 5), 19758);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    EXPECT_EQ(days_from_civil(2024, 1, 36), days_from_civil(2024, 2, 5));  // day not range-checked
    // The extreme years must give none, not a wrapped day count.
    EXPECT_EQ(days_from_civil(INT64_MAX, 1, 1), std::nullopt);
    EXPECT_EQ(days_from_civil(INT64_MIN, 1, 1), std::nullopt);
    EXPECT_EQ(days_from_civil(INT64_MIN, 3, 1), std::nullopt);
}

TEST(Journal, LineKeepsKeyOrderAndLeavesOutOnlyAbsentOrNull) {
    JournalEntry e;
    e.ts = "2024-01-05T10:00:00.000Z";
    e.event = "apply";
    e.message = "aplicado (snapshot 1)";
    // A box that holds null must vanish from the line just as the unset after does.
    e.before = Json(nullptr);
    // The j delimiter is needed because the message ends in a bracket followed by a quote, which
    // would close a plain raw string early.
    EXPECT_EQ(journal_line(e),
              R"({"ts":"2024-01-05T10:00:00.000Z","event":"apply","ok":true,"dryRun":false,)"
              R"j("message":"aplicado (snapshot 1)"})j");

    e.ok = false;
    e.dry_run = true;
    e.profile = "competitivo";
    e.item = "proc|1|A-PROC-PRIORITY";
    e.action = "A-PROC-PRIORITY";
    e.target = "game.exe (1)";
    e.message = "linha \"com\" aspas\n";
    // False and zero look empty but are real values, so both must appear in the line.
    e.before = Json(false);
    e.after = Json(0);
    EXPECT_EQ(journal_line(e),
              R"({"ts":"2024-01-05T10:00:00.000Z","event":"apply","ok":false,"dryRun":true,"profile":"competitivo",)"
              R"j("item":"proc|1|A-PROC-PRIORITY","action":"A-PROC-PRIORITY","target":"game.exe (1)",)j"
              R"("message":"linha \"com\" aspas\n","before":false,"after":0})");
}

TEST(Journal, SnapshotEventGoesFromAppliedToCaptured) {
    Snapshot s;
    s.id = 5;
    s.action_id = "A-MOUSE-ACCEL-OFF";
    s.target = RegistryTarget{"HKCU\\Control Panel\\Mouse"};
    // The captured state must come out as "after" and the applied value as "before". With no
    // profile in the snapshot, the line has no profile key either.
    s.state = json::parse_strict(R"({"mouse":[6,10,1]})").value();
    s.applied = json::parse_strict(R"({"mouse":[0,0,0]})").value();
    s.item_key = "mouse|A-MOUSE-ACCEL-OFF";
    clk::FakeClock clock(utc(2024, 1, 5, 12));
    clk::ScopedClock use(clock);
    auto e = journal_snapshot_event("revert", true, s, "revertido");
    EXPECT_EQ(journal_line(e),
              R"({"ts":"2024-01-05T12:00:00.000Z","event":"revert","ok":true,"dryRun":false,)"
              R"("item":"mouse|A-MOUSE-ACCEL-OFF","action":"A-MOUSE-ACCEL-OFF",)"
              R"("target":"registro HKCU\\Control Panel\\Mouse","message":"revertido",)"
              R"("before":{"mouse":[0,0,0]},"after":{"mouse":[6,10,1]}})");
}

class JournalFiles : public ::testing::Test {
protected:
    void SetUp() override {
        logs = data_subdir("logs");
        // The journal does not create its folder, so without this every append would fail.
        ASSERT_TRUE(fs::create_dirs(logs));
    }
    std::string day_file(const char* date) { return winpath::join(logs, std::string("actions-") + date + ".jsonl"); }

    zt::testing::TempMachine machine;
    // The last millisecond of 10 March, so that the smallest step reaches the next UTC day.
    clk::FakeClock clock{utc(2024, 3, 10, 23, 59, 59, 999)};
    // Must stay below clock: members are built in order and destroyed in reverse.
    clk::ScopedClock use{clock};
    std::string logs;
};

TEST_F(JournalFiles, OneFilePerUtcDay) {
    Journal j(logs);
    journal_append(j, JournalEntry::now("optimizer-start", true, "motor de otimização iniciado"));
    // Crosses midnight, so the second entry belongs in the file of 11 March.
    clock.advance(milliseconds(1));
    journal_append(j, JournalEntry::now("FALLBACK_USED", false, "ação não é válida"));
    EXPECT_FALSE(j.last_write_error());

    const struct {
        const char* date;
        const char* ts;
    } days[] = {{"2024-03-10", "2024-03-10T23:59:59.999Z"}, {"2024-03-11", "2024-03-11T00:00:00.000Z"}};
    for (const auto& d : days) {
        auto text = fs::read_file(day_file(d.date));
        ASSERT_TRUE(text) << d.date;
        ASSERT_TRUE(text->ends_with("\n"));
        auto lines = lines_of(*text);
        // One line in each file shows that neither entry went into the other's day.
        ASSERT_EQ(lines.size(), 1u);
        auto parsed = json::parse_strict(lines[0]);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ((*parsed)["ts"], d.ts);
        if (jq_available()) {
            EXPECT_TRUE(jq_accepts(machine.host(day_file(d.date)), "length == 1"));
        }
    }
    // Appending adds to the day's file.
    journal_append(j, JournalEntry::now("reconcile", true, "ok"));
    // The clock has not moved since the second entry, so the third joins it.
    EXPECT_EQ(lines_of(fs::read_file(day_file("2024-03-11")).value()).size(), 2u);
}

TEST_F(JournalFiles, RingKeepsTheNewest500) {
    Journal j(logs);
    // One more than the ring holds. The clock stands still, so all the lines go to a single file.
    for (int i = 0; i < 501; ++i) journal_append(j, JournalEntry::now("apply", true, std::to_string(i)));
    ASSERT_EQ(j.size(), Journal::kRingSize);
    // Entry "0" was overwritten, so the oldest is now "1", held in slot 1 of the ring.
    EXPECT_EQ(j.at(0).message, "1");
    EXPECT_EQ(j.at(499).message, "500");
    auto last = j.newest(2);
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0].message, "499");
    EXPECT_EQ(last[1].message, "500");
    // Asking for more than there is gives the whole ring.
    EXPECT_EQ(j.newest(1000).size(), 500u);
    // The ring's limit does not touch the file, which still has the dropped entry's line.
    EXPECT_EQ(lines_of(fs::read_file(day_file("2024-03-10")).value()).size(), 501u);
}

TEST_F(JournalFiles, WriteErrorIsKeptUntilTheNextGoodAppend) {
    Journal j(logs);
    // Makes one append to a daily file fail; the next one succeeds and must clear the error.
    sim::inject_failure("fs.append", 112, "actions-", 1);
    journal_append(j, JournalEntry::now("apply", true, "a"));
    ASSERT_TRUE(j.last_write_error());
    EXPECT_EQ(*j.last_write_error(), os_error(112).text());
    EXPECT_EQ(j.size(), 1u);  // still in the ring
    journal_append(j, JournalEntry::now("apply", true, "b"));
    EXPECT_FALSE(j.last_write_error());

    // A folder that does not exist gives a real write failure, without an injected one.
    Journal missing(winpath::join(logs, "nao-existe"));
    journal_append(missing, JournalEntry::now("apply", true, "c"));
    ASSERT_TRUE(missing.last_write_error());
    EXPECT_EQ(*missing.last_write_error(), os_error(3).text());
}

TEST_F(JournalFiles, RetentionDeletesFilesOf31DaysOrMore) {
    // The hour plays no part, as ages are counted in whole days: 2024-01-05 is 31 days back and
    // 2024-01-06 is 30.
    clock.set_wall(utc(2024, 2, 5, 13, 30));
    // Names that parse loosely still count: a plus sign before a number is accepted and text after
    // a third dash is ignored. An empty month, a lone sign, a letter in the day or a month beyond
    // 32 bits makes the name unreadable, and the file stays. Of the two huge years, the first
    // parses but overflows the day count, and the second is already too large to parse.
    struct Case {
        const char* name;
        bool deleted;
    } cases[] = {
        {"actions-2024-01-05.jsonl", true},
        {"actions-2024-01-06.jsonl", false},
        {"actions-2024-01-05-old.jsonl", true},
        {"actions-2023-12-01.jsonl", true},
        {"actions-+2024-+1-+5.jsonl", true},
        {"actions-0-0-0.jsonl", true},
        {"actions-2024-03-01.jsonl", false},  // future: negative age
        {"actions-2024-13-40.jsonl", false},  // month and day unchecked: a 2025 date
        {"actions-latest.jsonl", false},
        {"actions-2024-01.jsonl", false},
        {"actions-2024-01-05.json", false},
        {"actions-.jsonl", false},
        {"actions-2024-01-05x.jsonl", false},
        {"actions-2024--1-05.jsonl", false},
        {"actions-2024-01-+-5.jsonl", false},
        {"actions-2024-4294967296-1.jsonl", false},
        {"actions-9223372036854775807-01-01.jsonl", false},  // day count overflows
        {"actions-9223372036854775808-01-01.jsonl", false},
        {"notes.txt", false},
    };
    for (const auto& c : cases) ASSERT_TRUE(fs::write_file(winpath::join(logs, c.name), "{}\n")) << c.name;
    // Old enough by its name, so it is the directory check that must save it.
    ASSERT_TRUE(fs::create_dirs(winpath::join(logs, "actions-2000-01-01.jsonl")));

    journal_retention(logs);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(winpath::join(logs, c.name)), !c.deleted) << c.name;
    EXPECT_TRUE(fs::is_dir(winpath::join(logs, "actions-2000-01-01.jsonl")));

    journal_retention(winpath::join(logs, "nao-existe"));  // nothing to list: no effect
}

TEST_F(JournalFiles, RetentionBefore1970CountsFromDayZero) {
    // About 400 days before 1970. Today is then taken as day 0; with the true date both files
    // would lie in the future and be kept.
    clock.set_wall(clk::SysTime(-hours(24 * 400)));
    ASSERT_TRUE(fs::write_file(day_file("1969-12-01"), ""));
    ASSERT_TRUE(fs::write_file(day_file("1969-12-02"), ""));
    journal_retention(logs);
    EXPECT_FALSE(fs::exists(day_file("1969-12-01")));  // 31 days before 1970-01-01
    // Day -30, so its age is 0 - (-30) = 30, one short of the limit.
    EXPECT_TRUE(fs::exists(day_file("1969-12-02")));
}

}  // namespace
}  // namespace zt::opt
