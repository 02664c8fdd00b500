/*
 * Checks the process facts against a simulated machine, whose process table, open counter and
 * injected failures show when the system is really asked. The cache tests compare the counter
 * before and after repeated reads, and let two processes hold one pid in turn. The command-line
 * tests replace the query with a scripted one to see which buffer sizes are offered, and hand the
 * decoder buffers built by hand with good and bad pointers. Tests that need processes create a
 * TempMachine before starting any.
 */
#include "agent/optimizer/plan/process_facts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/processes.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using json::Json;

// Creation time of the first holder of pid 5000. Its successor gets kStart + 1, so the two cache
// keys differ in nothing but the time.
constexpr int64_t kStart = 133765650000000000;

uint32_t start_with(const std::string& name, Json extra = Json::object()) {
    extra["name"] = name;
    auto p = sim::start_process(std::move(extra));
    EXPECT_TRUE(p.ok());
    return p->at("pid").get<uint32_t>();
}

// The lookup result is dereferenced unchecked, so the process must still be in the table: tests
// that stop a process take its creation time first.
int64_t create_time_of(uint32_t pid) { return sim::find_process(pid)->at("createTime").get<int64_t>(); }

TEST(ProcessFacts, ReadOncePerInstanceFailuresIncluded) {
    zt::testing::TempMachine m;
    const uint32_t pid = start_with("game.exe", {{"path", "C:\\Games\\game.exe"}, {"commandLine", "game.exe -dx12"}});
    const int64_t ct = create_time_of(pid);
    ProcessFactsCache cache;

    // The counter is compared as a difference, so opens made before this point do not matter.
    const uint64_t opens = sim::process_open_calls();
    EXPECT_EQ(cached_image_path(cache, pid, ct), "C:\\Games\\game.exe");
    EXPECT_EQ(cached_image_path(cache, pid, ct), "C:\\Games\\game.exe");
    EXPECT_EQ(cached_command_line(cache, pid, ct), "game.exe -dx12");
    EXPECT_EQ(cached_command_line(cache, pid, ct), "game.exe -dx12");
    EXPECT_EQ(sim::process_open_calls() - opens, 2u);  // one open per fact
    EXPECT_EQ(sim::open_process_handles(), 0u);

    // A refused open: both facts unavailable, and never asked again for this instance.
    const uint32_t guarded = start_with("guarded.exe", {{"path", "C:\\Program Files\\G\\guarded.exe"}});
    const int64_t guarded_ct = create_time_of(guarded);
    // Two refusals, one for each fact, since each fact opens the process by itself. Both are used
    // up by the next two calls, so a further open would work and a repeated read would show as a
    // changed result.
    sim::inject_failure("proc.open", win_error::access_denied, "guarded.exe", 2);
    EXPECT_EQ(cached_image_path(cache, guarded, guarded_ct), std::nullopt);
    EXPECT_EQ(cached_command_line(cache, guarded, guarded_ct), std::nullopt);
    const uint64_t after_refusal = sim::process_open_calls();
    EXPECT_EQ(cached_image_path(cache, guarded, guarded_ct), std::nullopt);  // the open would now succeed
    EXPECT_EQ(cached_command_line(cache, guarded, guarded_ct), std::nullopt);
    EXPECT_EQ(sim::process_open_calls(), after_refusal);
    const ProcessFactsEntry* e = cache.find(guarded, guarded_ct);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->image_path_known && e->command_line_known);

    // A process that has just ended.
    const uint32_t gone = start_with("gone.exe", {{"path", "C:\\gone.exe"}});
    const int64_t gone_ct = create_time_of(gone);
    sim::stop_process(gone);
    EXPECT_EQ(cached_image_path(cache, gone, gone_ct), std::nullopt);
    EXPECT_EQ(cached_command_line(cache, gone, gone_ct), std::nullopt);
}

TEST(ProcessFacts, ReusedPidGetsItsOwnEntryAndPruneFollowsTheTable) {
    zt::testing::TempMachine m;
    start_with("old.exe", {{"pid", 5000}, {"createTime", kStart}, {"path", "C:\\old.exe"}, {"commandLine", "old"}});
    ProcessFactsCache cache;
    EXPECT_EQ(cached_image_path(cache, 5000, kStart), "C:\\old.exe");
    EXPECT_EQ(cached_command_line(cache, 5000, kStart), "old");

    sim::stop_process(5000);
    start_with("new.exe", {{"pid", 5000}, {"createTime", kStart + 1}, {"path", "C:\\new.exe"}, {"commandLine", "new"}});
    EXPECT_EQ(cached_image_path(cache, 5000, kStart + 1), "C:\\new.exe");
    EXPECT_EQ(cached_command_line(cache, 5000, kStart + 1), "new");
    // The old instance's entry stays beside the new one: a reused pid replaces nothing, and only
    // prune removes what has ended.
    EXPECT_EQ(cache.size(), 2u);

    // The table has to come from a scan made after the restart. It then holds pid 5000 with kStart
    // + 1, so the old key fails on its creation time although its pid is present.
    processes::ProcessScanner scanner = processes::proc_scanner_new();
    ASSERT_TRUE(processes::proc_scan(scanner).ok());
    cache.prune(scanner.table());
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.find(5000, kStart), nullptr);
    EXPECT_NE(cache.find(5000, kStart + 1), nullptr);
}

TEST(ProcessFacts, ImagePathMustFitItsBuffer) {
    zt::testing::TempMachine m;
    ProcessFactsCache cache;
    for (size_t units : {size_t{1023}, size_t{1024}, size_t{1500}}) {
        // The prefix is three characters and the rest ASCII, so the path is exactly this many
        // UTF-16 units. With the terminator, 1023 units fill the 1024-unit buffer exactly, and
        // 1024 units are already one too many.
        const std::string path = "C:\\" + std::string(units - 3, 'a');
        const uint32_t pid = start_with("long.exe", {{"path", path}});
        const auto got = process_image_path(pid);
        if (units < kImagePathUnits)
            EXPECT_EQ(got, path) << units;
        else
            EXPECT_EQ(got, std::nullopt) << units;
    }
}

// A query that records the buffer sizes it is given and answers from a script; past the script
// it asks the simulated machine.
struct ScriptedQuery {
    struct Answer {
        int32_t status;
        uint32_t returned;
    };
    std::vector<Answer> script;
    std::vector<size_t> sizes;

    // The returned function keeps a pointer to this object, so the query must outlive it and must
    // not be moved meanwhile. In exchange the sizes seen can be read from the object after the
    // call.
    CommandLineQuery fn() {
        return [this](const proc::Handle& h, std::span<std::byte> buf, uint32_t& returned) -> int32_t {
            sizes.push_back(buf.size());
            // The size was pushed just before, so sizes.size() is the number of the current call
            // counted from one, and the script index is one less.
            if (sizes.size() <= script.size()) {
                returned = script[sizes.size() - 1].returned;
                return script[sizes.size() - 1].status;
            }
            return proc::query_command_line(h, buf, returned);
        };
    }
};

TEST(ProcessFacts, CommandLineBufferRegrowsWithinItsLimit) {
    zt::testing::TempMachine m;
    const std::string long_line = "game.exe " + std::string(5000, 'x');  // 10 KB in UTF-16
    const uint32_t pid = start_with("game.exe", {{"commandLine", long_line}});
    auto h = proc::open(pid, proc::access::query_limited);
    ASSERT_TRUE(h.ok());
    // Header, characters and a two-byte terminator. The line has 9 + 5000 = 5009 characters, so
    // the text alone takes 10018 bytes and cannot fit in the first 8192.
    const size_t needed = proc::ustr::size + 2 * long_line.size() + 2;

    {  // The first answer is "too small"; the buffer grows to the size asked plus 64 bytes.
        ScriptedQuery q;
        EXPECT_EQ(read_command_line(*h, q.fn()), long_line);
        ASSERT_EQ(q.sizes.size(), 2u);
        EXPECT_EQ(q.sizes[0], 8192u);
        EXPECT_EQ(q.sizes[1], ((needed + 7) / 8 + 8) * 8);
    }
    {  // Two "too small" answers of either kind, then the real one; the buffer may shrink.
        ScriptedQuery q;
        // Each scripted answer sets the next size: 100 gives 168 bytes, smaller than the first
        // buffer, and 40000 gives 5000 + 8 words, or 40064 bytes. The third call passes the script
        // and gets the real line, which fits there.
        q.script = {{proc::kStatusBufferOverflow, 100}, {proc::kStatusInfoLengthMismatch, 40000}};
        EXPECT_EQ(read_command_line(*h, q.fn()), long_line);
        EXPECT_EQ(q.sizes, (std::vector<size_t>{8192, 168, 40064}));
    }
    {  // Three "too small" answers in a row: given up.
        ScriptedQuery q;
        // The third answer uses up kCommandLineQueries, so the reader returns before allocating
        // again and the simulated machine, which would have answered properly, is not reached.
        q.script = {{proc::kStatusBufferOverflow, 9000},
                    {proc::kStatusBufferOverflow, 9000},
                    {proc::kStatusBufferOverflow, 9000}};
        EXPECT_EQ(read_command_line(*h, q.fn()), std::nullopt);
        EXPECT_EQ(q.sizes.size(), 3u);
    }
    {  // A failure status.
        ScriptedQuery q;
        // A status that is neither of the two "too small" kinds leaves the loop at once, and being
        // negative it yields no text.
        q.script = {{proc::kStatusAccessDenied, 0}};
        EXPECT_EQ(read_command_line(*h, q.fn()), std::nullopt);
    }

    // Through the cache, with the machine answering "too small" three times.
    ProcessFactsCache cache;
    // Three failures match kCommandLineQueries; with only two, the third query would succeed and
    // return the line.
    sim::inject_failure("proc.command_line", static_cast<uint32_t>(proc::kStatusBufferOverflow), "game.exe", 3);
    EXPECT_EQ(cached_command_line(cache, pid, create_time_of(pid)), std::nullopt);
    EXPECT_EQ(sim::open_process_handles(), 1u);  // only the test's own handle
}

TEST(ProcessFacts, DecodeChecksTheStringLiesInTheBuffer) {
    struct Case {
        const char* name;
        uint16_t length;  // bytes
        int64_t offset;   // of the characters from the buffer's start; INT64_MIN: null pointer
        std::optional<std::string> want;
    };
    constexpr size_t kSize = 64;
    // With 64 bytes and the characters at 16, 48 bytes are left: a length of 48 is the largest
    // accepted and 50 the smallest even length refused. The 48-byte case reads 24 units, four
    // letters and 20 zeros, and the zeros are kept because the length, not a terminator, ends the
    // string.
    const Case cases[] = {
        {"inside", 8, 16, "abcd"},
        {"ends at the buffer's end", 48, 16, std::string("abcd") + std::string(20, '\0')},
        {"empty", 0, 16, ""},
        {"null pointer", 8, INT64_MIN, ""},
        {"before the buffer", 8, -8, std::nullopt},
        {"past the end", 50, 16, std::nullopt},
        {"starts past the end", 2, 80, std::nullopt},
    };
    for (const auto& c : cases) {
        alignas(8) std::byte buf[kSize] = {};
        const char16_t chars[] = u"abcd";
        std::memcpy(buf + 16, chars, 8);
        // Converting a negative offset to unsigned wraps, and the addition wraps back, so -8 gives
        // the address eight bytes before the buffer.
        const uint64_t pointer =
            c.offset == INT64_MIN ? 0 : reinterpret_cast<uint64_t>(buf) + static_cast<uint64_t>(c.offset);
        std::memcpy(buf + proc::ustr::length, &c.length, 2);
        std::memcpy(buf + proc::ustr::buffer, &pointer, 8);
        EXPECT_EQ(decode_command_line(std::span<const std::byte>(buf, kSize)), c.want) << c.name;
    }

    // Unpaired surrogates are replaced.
    alignas(8) std::byte buf[32] = {};
    // 0xD800 is a high surrogate and needs a low one after it; followed by 'b' it stands alone and
    // becomes U+FFFD, while its neighbours survive.
    const char16_t chars[] = {u'a', char16_t(0xD800), u'b'};
    std::memcpy(buf + 16, chars, 6);
    const uint16_t length = 6;
    const uint64_t pointer = reinterpret_cast<uint64_t>(buf + 16);
    std::memcpy(buf, &length, 2);
    std::memcpy(buf + 8, &pointer, 8);
    EXPECT_EQ(decode_command_line(buf), "a\uFFFDb");
}

TEST(ProcessFacts, EmptyCommandLineIsTextNotMissing) {
    zt::testing::TempMachine m;
    const uint32_t pid = start_with("quiet.exe");
    ProcessFactsCache cache;
    // An empty string here is a successful read, distinct from the nullopt that a refused open or
    // failed query gives.
    EXPECT_EQ(cached_command_line(cache, pid, create_time_of(pid)), "");
}

TEST(ProcessFacts, MatchPatternsAny) {
    struct Case {
        std::string text;
        std::vector<std::string> patterns;
        bool want;
    };
    // The accented row needs lower-casing beyond ASCII, and the "epic" rows show that one matching
    // pattern is enough, wherever it stands in the list.
    const Case cases[] = {
        {"D:\\SteamLibrary\\SteamApps\\common\\game.exe", {"STEAMAPPS"}, true},
        {"C:\\Jogos\\AÇÃO\\game.exe", {"ação"}, true},
        {"C:\\Games\\game.exe", {"epic", "\\GAMES\\"}, true},
        {"C:\\Games\\game.exe", {"epic", "steam"}, false},
        {"anything", {""}, true},
        {"", {""}, true},
        {"anything", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(match_patterns_any(c.text, c.patterns), c.want) << c.text;
}

}  // namespace
}  // namespace zt::opt
