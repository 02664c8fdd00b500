/*
 * Checks the silence list at three levels: the time rule for one entry, the parsing of a list's
 * text, and the full read, change and write of the file. The first two work on literals and touch
 * no file. The file tests run on a simulated machine with a fixed clock, so a whole written file
 * can be compared byte for byte. Injected file errors and concurrent writers then check that a
 * failed or contended change loses nothing the list held.
 */
#include "agent/scan/silence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "agent/base/data_dir.h"
#include "platform/clock.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/simulated/machine.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_machine.h"

namespace zt::scan {
namespace {

using json::Json;

// The fixture's clock stands at this second too, so expected ends are this number plus whole days:
// 7 days give 1800000000 + 604800 = 1800604800.
constexpr uint64_t kNow = 1'800'000'000;

std::optional<uint64_t> active(std::string_view entry_json, uint64_t now = kNow) {
    return silence_active_until(Json::parse(entry_json), now);
}

TEST(SilenceRule, AnEntryCountsOnlyInsideItsSpanOfAtMostThirtyDays) {
    // Ten seconds before now, so rows that use it have already started and are decided by their
    // end alone.
    const std::string since = std::to_string(kNow - 10);
    struct Case {
        std::string entry;
        std::optional<uint64_t> until;
        const char* why;
    };
    // The rows sit on both sides of each limit: the start is inclusive, the end exclusive, and
    // 2592000 seconds still count while 2592001 do not. A number written with an exponent or
    // fraction parses as floating point and is refused even when its value is whole. The last row
    // is a valid unsigned integer with now inside its span, so it fails on the length limit alone.
    const Case table[] = {
        {R"({"since":)" + since + R"(,"until":)" + std::to_string(kNow - 10 + 86400) + "}", kNow - 10 + 86400, "one day"},
        {R"({"since":)" + since + R"(,"until":)" + std::to_string(kNow - 10 + 2592000) + "}", kNow - 10 + 2592000,
         "exactly 30 days"},
        {R"({"since":)" + since + R"(,"until":)" + std::to_string(kNow - 10 + 2592001) + "}", std::nullopt,
         "30 days and one second"},
        {R"({"since":)" + std::to_string(kNow + 1) + R"(,"until":)" + std::to_string(kNow + 100) + "}", std::nullopt,
         "starts in the future"},
        {R"({"since":)" + std::to_string(kNow) + R"(,"until":)" + std::to_string(kNow + 100) + "}", kNow + 100,
         "starts now"},
        {R"({"since":)" + since + R"(,"until":)" + std::to_string(kNow) + "}", std::nullopt, "now equals the end"},
        {R"({"since":1.7e9,"until":)" + std::to_string(kNow + 100) + "}", std::nullopt, "since with an exponent"},
        {R"({"since":)" + since + R"(,"until":1800000100.0})", std::nullopt, "until with a fraction"},
        {R"({"since":-1,"until":)" + std::to_string(kNow + 100) + "}", std::nullopt, "negative since"},
        {R"({"since":")" + since + R"(","until":)" + std::to_string(kNow + 100) + "}", std::nullopt, "since as text"},
        {R"({"until":)" + std::to_string(kNow + 100) + "}", std::nullopt, "no since"},
        {"[1800000000,1800000100]", std::nullopt, "an array"},
        {"null", std::nullopt, "null"},
        {R"({"since":0,"until":18446744073709551615})", std::nullopt, "the largest until"},
    };
    for (const auto& c : table) EXPECT_EQ(active(c.entry), c.until) << c.why;
}

TEST(SilenceParse, OnlyAWholeObjectCounts) {
    EXPECT_TRUE(silence_parse("[]").empty());
    // The rule's entry is looked for only as a direct member of the top object, never inside an
    // array around it.
    EXPECT_TRUE(silence_parse(R"([{"R-SEC-TWEAKPACK":{"since":1,"until":2}}])").empty());
    EXPECT_TRUE(silence_parse("não é JSON").empty());
    // A complete object followed by a second one is malformed as a whole; the first is not
    // salvaged.
    EXPECT_TRUE(silence_parse(R"({"a":1} {"b":2})").empty());
    // A key written twice: the later member counts, the rest of the list still does.
    const auto twice = silence_parse(R"({"a":1,"b":true,"a":2})");
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice.at("a"), Json(2));
    EXPECT_EQ(twice.at("b"), Json(true));
    EXPECT_TRUE(silence_parse("").empty());
    // White space around the object is accepted, and "b" written before "a" comes out after it
    // because the list is a map ordered by key.
    const auto list = silence_parse(" {\"b\": [1], \"a\": {\"x\": 1}} \n");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.begin()->first, "a");
    EXPECT_EQ(list.at("b"), Json::parse("[1]"));
}

TEST(SilenceParse, AHostileFileOnASmallStack) {
    // The brackets are never closed, so the text is invalid as well as deep. The point is that
    // parsing returns an empty list rather than exhausting the stack.
    std::string deep = "{\"R-SEC-TWEAKPACK\":";
    for (int i = 0; i < 100000; ++i) deep += '[';
    // Valid but large: 2000 small arrays and a string of 3000000 characters. It has three
    // top-level members, hence the size of 3 below.
    std::string big = "{\"R-SEC-TWEAKPACK\":{\"since\":1,\"until\":2},\"x\":[";
    for (int i = 0; i < 2000; ++i) big += "[1,\"abcdef\"],";
    big += "0],\"y\":\"" + std::string(3'000'000, 'z') + "\"}";
    zt::testing::run_on_small_stack([&] {
        EXPECT_TRUE(silence_parse(deep).empty());
        const auto list = silence_parse(big);
        EXPECT_EQ(list.size(), 3u);
    });
}

// Member order matters: use_ is built from clock_, so it must be declared after it. Destruction
// runs in reverse, ending the use of the clock before the clock itself goes.
class SilenceFile : public ::testing::Test {
protected:
    zt::testing::TempMachine machine_;
    clk::FakeClock clock_{clk::SysTime(std::chrono::seconds(kNow))};
    clk::ScopedClock use_{clock_};

    std::string file() {
        auto text = fs::read_file(silence_path());
        // The marker makes a missing file show up as a readable mismatch instead of an access to
        // an absent value.
        return text ? *text : std::string("<missing>");
    }
    // The folder is created first because silence_path only builds a name. A failed ASSERT here
    // leaves this helper, not the test that called it.
    void write(std::string_view text) {
        ASSERT_TRUE(fs::create_dirs(data_subdir("state")));
        ASSERT_TRUE(fs::write_file(silence_path(), text));
    }
};

TEST_F(SilenceFile, LivesInTheStateFolderOfTheDataFolder) {
    EXPECT_EQ(silence_path(), "C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state\\silence.json");
    EXPECT_TRUE(silence_load().empty());
    EXPECT_FALSE(silenced_until("R-SEC-TWEAKPACK", kNow));
}

TEST_F(SilenceFile, SettingKeepsOtherMembersInKeyOrderAndCapsAtThirtyDays) {
    write(R"({"zz":[1, 2],"R-SEC-TWEAKPACK":{"since":1,"until":2},"A":"texto"})");
    ASSERT_TRUE(silence_set("R-SEC-TWEAKPACK", 7));
    EXPECT_EQ(file(), R"({"A":"texto","R-SEC-TWEAKPACK":{"since":1800000000,"until":1800604800},"zz":[1,2]})");
    EXPECT_EQ(silenced_until("R-SEC-TWEAKPACK", kNow), 1800604800u);

    // Both values exceed 30 days, so each ends at 1800000000 + 2592000 = 1802592000. The larger
    // one checks that the product of days and 86400, taken in 64 bits, is capped as well.
    for (uint32_t days : {31u, 4294967295u}) {
        ASSERT_TRUE(silence_set("R-SEC-TWEAKPACK", days));
        EXPECT_EQ(silence_load().at("R-SEC-TWEAKPACK"), Json::parse(R"({"since":1800000000,"until":1802592000})"));
    }
    ASSERT_TRUE(silence_set("R-SEC-TWEAKPACK", 0));
    EXPECT_EQ(file(), R"({"A":"texto","zz":[1,2]})");
    EXPECT_FALSE(fs::exists(silence_path() + ".tmp"));
}

TEST_F(SilenceFile, LiftingASilenceThatIsNotThereStillWritesTheList) {
    // No file exists yet: a not-found error counts as an empty list, and the write creates the
    // folder.
    ASSERT_TRUE(silence_set("R-SEC-TWEAKPACK", 0));
    EXPECT_EQ(file(), "{}");
    write("não é JSON");
    ASSERT_TRUE(silence_set("R-SEC-TWEAKPACK", 1));
    EXPECT_EQ(file(), R"({"R-SEC-TWEAKPACK":{"since":1800000000,"until":1800086400}})");
    // The list that could not be read is kept beside it, as it was.
    auto aside = fs::read_file(winpath::join(data_subdir("state"), "silence.corrupt-1800000000"));
    ASSERT_TRUE(aside);
    EXPECT_EQ(*aside, "não é JSON");
}

TEST_F(SilenceFile, ARepeatedKeyKeepsTheListAndEveryMemberIsWrittenBack) {
    const std::string until = std::to_string(kNow + 3600);
    write(R"({"keep":1,"R-SEC-TWEAKPACK":{"since":1,"until":2},"keep":[2],"R-SEC-TWEAKPACK":{"since":)" +
          std::to_string(kNow) + R"(,"until":)" + until + "}}");
    // The scan still finds the silence (the later member of the rule counts).
    EXPECT_EQ(silenced_until("R-SEC-TWEAKPACK", kNow), kNow + 3600);
    // A new silence replaces the rule's members and writes back every other one.
    ASSERT_TRUE(silence_set("R-SEC-TWEAKPACK", 2));
    // Sorting is by byte, so the capital "R" precedes "k", and it is stable, so the two "keep"
    // members stay in the order they were written.
    EXPECT_EQ(file(), R"({"R-SEC-TWEAKPACK":{"since":1800000000,"until":1800172800},"keep":1,"keep":[2]})");
    ASSERT_TRUE(silence_set("R-SEC-TWEAKPACK", 0));
    EXPECT_EQ(file(), R"({"keep":1,"keep":[2]})");
}

TEST_F(SilenceFile, AListThatCannotBeOpenedIsNotOverwritten) {
    write(R"({"keep":1})");
    // The code is neither of the two not-found codes, so silence_set stops before writing. The
    // later call to file() uses the same read, so the failure must be used up by then.
    sim::inject_failure("fs.read", 32, "silence.json", 1);
    auto r = silence_set("R-SEC-TWEAKPACK", 3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("ler silêncio: ", 0), 0u) << r.error();
    EXPECT_EQ(file(), R"({"keep":1})");
}

TEST_F(SilenceFile, OnlyTheTweakPackFindingCanBeSilenced) {
    write(R"({"keep":1})");
    const std::string long_id(65, 'R');
    const std::string id64(64, 'R');
    // 65 bytes fail the length check, while 64 pass it and fail the comparison, which is exact
    // about case. Both checks come before the file is read.
    const std::pair<std::string, std::string> table[] = {
        {"R-DISK-FULL", "R-DISK-FULL não pode ser silenciada"},
        {"r-sec-tweakpack", "r-sec-tweakpack não pode ser silenciada"},
        {long_id, "regra inválida"},
        {id64, id64 + " não pode ser silenciada"},
    };
    for (const auto& [id, text] : table) {
        auto r = silence_set(id, 7);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error(), text);
    }
    EXPECT_EQ(file(), R"({"keep":1})");
}

TEST_F(SilenceFile, AFailedWriteKeepsTheListAsItWas) {
    write(R"({"keep":1})");
    // The rename is the last step of the write, so when it fails the old list is still under its
    // own name.
    sim::inject_failure("fs.rename", 5, "silence.json", 1);
    auto r = silence_set("R-SEC-TWEAKPACK", 3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("gravar silêncio: ", 0), 0u) << r.error();
    EXPECT_EQ(file(), R"({"keep":1})");
}

TEST_F(SilenceFile, AFolderThatCannotBeCreatedIsNamed) {
    // Nothing has created the folder here, so the write has to, and its failure is reported with
    // the folder's path rather than as a failed write of the list.
    sim::inject_failure("fs.create_dirs", 5, "state", 1);
    auto r = silence_set("R-SEC-TWEAKPACK", 3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("criar C:\\Users\\Gamer\\AppData\\Local\\Zantor\\state: ", 0), 0u) << r.error();
}

TEST_F(SilenceFile, SilencesAtTheSameTimeNeverCorruptTheListNorFail) {
    // Writers of the whole list take turns: no two write the temporary file at once, none renames
    // another's half-written file, and each one's read-change-write sees the one before.
    std::string keep = R"({"keep":[)";
    for (int i = 0; i < 2000; ++i) keep += std::to_string(i) + ",";
    keep += "0]}";
    write(keep);
    const auto kept = silence_parse(keep).at("keep");
    std::vector<std::thread> writers;
    std::atomic<int> failed{0};
    // Thirty calls in all, with days running through 0, 1 and 2, so lifting and setting
    // interleave. Which call comes last is open, so the rule's own entry is not checked
    // afterwards, only the member that no writer may lose.
    for (int i = 0; i < 6; ++i)
        writers.emplace_back([i, &failed] {
            for (int k = 0; k < 5; ++k)
                if (!silence_set("R-SEC-TWEAKPACK", static_cast<uint32_t>((i + k) % 3))) ++failed;
        });
    for (auto& t : writers) t.join();
    EXPECT_EQ(failed.load(), 0);
    const auto list = silence_parse(file());
    ASSERT_TRUE(list.contains("keep")) << file().substr(0, 200);
    EXPECT_EQ(list.at("keep"), kept);
    EXPECT_FALSE(fs::exists(silence_path() + ".tmp"));
}

}  // namespace
}  // namespace zt::scan
