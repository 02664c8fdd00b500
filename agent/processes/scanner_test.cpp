/*
 * Runs the process scanner and its walker against made-up query answers and against a simulated
 * machine. FakeSystem plays the system: tests edit its entries, failure, size claims or corruption
 * hook between scans, while a fake clock supplies the elapsed time that CPU shares depend on. The
 * Scanner fixture covers table updates, new pids, shares and buffer growth. MalformedData drives
 * the walker alone over damaged chains, and the closing tests go through proc_scanner_new and
 * proc_scan on the simulated process table.
 */
#include "agent/processes/scanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "platform/processes.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_layout.h"
#include "platform/simulated/process_table.h"
#include "tests/support/temp_machine.h"

namespace zt::processes {
namespace {

using namespace std::chrono_literals;
using sim::ProcessInfoEntry;
namespace spi = proc::spi;

constexpr size_t MiB = 1024 * 1024;
constexpr int64_t kSecond = 10'000'000;  // 100 ns units
constexpr int64_t kBoot = 133765632000000000;

// Gives the figures fixed nonzero values so that a test states only what it cares about. The cpu
// argument goes wholly into user_time; tests that need kernel time set it on the entry themselves.
ProcessInfoEntry entry(uint32_t pid, std::u16string name, int64_t created, int64_t cpu = 0) {
    ProcessInfoEntry e;
    e.pid = pid;
    e.parent_pid = 4;
    e.name = std::move(name);
    e.create_time = created;
    e.user_time = cpu;
    e.threads = 3;
    e.handles = 40;
    e.working_set = 10 * MiB;
    e.private_bytes = 8 * MiB;
    return e;
}

// Copying bytes lets a test overwrite a field at any offset without regard to alignment.
template <class T>
void store(std::byte* at, T v) {
    std::memcpy(at, &v, sizeof v);
}

// The system as the scanner's query sees it; tests change it between scans.
struct FakeSystem {
    std::vector<ProcessInfoEntry> entries;
    std::optional<int32_t> fail;   // answered instead of the table
    std::deque<uint32_t> claims;   // sizes claimed as needed, one per answer, while they do not fit
    // Applied to the written data: the buffer, the offsets of the entries, the returned length.
    std::function<void(std::span<std::byte>, const std::vector<size_t>&, uint32_t&)> corrupt;
    std::vector<size_t> asked;     // buffer sizes of each call

    // The returned function captures this, so the FakeSystem must outlive the scanner holding it
    // and must not move. Each call reads the current members, which is how a test changes the
    // system between scans. A set fail wins over claims, and claims win over the real table.
    ProcessQuery query() {
        return [this](std::span<std::byte> buf, uint32_t& returned) -> int32_t {
            asked.push_back(buf.size());
            if (fail) return *fail;
            // A claim is used up only when the buffer is too small for it. One that fits stays at
            // the front and has no effect, as with 200000 bytes against the initial 1 MiB.
            if (!claims.empty() && buf.size() < claims.front()) {
                returned = claims.front();
                claims.pop_front();
                return proc::kStatusInfoLengthMismatch;
            }
            const int32_t st = sim::write_process_information(buf, entries, returned);
            // The hook runs only after a successful write, because otherwise there are no complete
            // entries for the offsets to point at.
            if (st == proc::kStatusSuccess && corrupt) corrupt(buf, offsets(), returned);
            return st;
        };
    }

    // Adds up the size of each entry taken alone, which relies on the writer placing entries back
    // to back in the order of the vector.
    std::vector<size_t> offsets() const {
        std::vector<size_t> out;
        size_t at = 0;
        for (const auto& e : entries) {
            out.push_back(at);
            at += sim::process_information_size(std::span(&e, 1));
        }
        return out;
    }
};

// Member order matters here: clock must exist before ScopedClock puts it in use, and sys before
// scanner, whose query points back into sys. Destruction runs in reverse, so scanner goes before
// the things it uses.
struct Scanner : ::testing::Test {
    clk::FakeClock clock;
    clk::ScopedClock use_clock{clock};
    FakeSystem sys;
    // With four processors, 4 s of CPU time within 1 s is a share of 100.
    ProcessScanner scanner{sys.query(), 4};

    // A failed ASSERT leaves only this helper, not the calling test, so a test goes on with its
    // own checks after a failed scan.
    void scan_ok() {
        auto r = scanner.scan();
        ASSERT_TRUE(r) << std::hex << r.error();
    }
    // Copies the pids into a vector, which can be compared with an expected one and is not
    // affected by the next scan clearing the scanner's list.
    std::vector<uint32_t> new_pids() const {
        return {scanner.new_pids().begin(), scanner.new_pids().end()};
    }
};

// Four entries give three records because pid 0 is left out. The processes already carry CPU time,
// yet their shares stay 0, as there is no earlier scan to measure from.
TEST_F(Scanner, FirstScanKnowsEveryProcessWithoutNewsOrShares) {
    sys.entries = {entry(0, u"", 0, 90 * kSecond), entry(4, u"", kBoot, 5 * kSecond),
                   entry(620, u"explorer.exe", kBoot + kSecond, 3 * kSecond),
                   entry(700, u"Chrome.exe", kBoot + 2 * kSecond, 7 * kSecond)};
    EXPECT_EQ(scanner.scan_number(), 0u);
    EXPECT_FALSE(scanner.last_scan_time());
    scan_ok();
    EXPECT_EQ(scanner.scan_number(), 1u);
    EXPECT_EQ(scanner.last_scan_time(), clock.mono());
    EXPECT_TRUE(scanner.new_pids().empty());
    ASSERT_EQ(scanner.table().size(), 3u);
    EXPECT_EQ(scanner.find(0), nullptr);
    ASSERT_NE(scanner.find(4), nullptr);
    EXPECT_EQ(scanner.find(4)->image(), "System");
    EXPECT_EQ(scanner.find(700)->group, ImageGroup::Browser);
    EXPECT_EQ(scanner.find(620)->cpu_time, 3 * kSecond);
    for (const auto& [pid, r] : scanner.table()) {
        EXPECT_EQ(r.cpu_share, 0.0f) << pid;
        EXPECT_EQ(r.generation, 1u);
    }
}

// Pid 900 is listed before 800, so the expected result tells the system's order from a sort by
// pid. Pid 900 has used 4 s when first seen but keeps a share of 0, since its record has no
// baseline yet. The third scan finds nothing started and empties the list.
TEST_F(Scanner, ProcessesStartedBetweenScansAreNewInSystemOrder) {
    sys.entries = {entry(4, u"System", kBoot), entry(620, u"explorer.exe", kBoot + 1)};
    scan_ok();
    clock.advance(1s);
    sys.entries.push_back(entry(900, u"game.exe", kBoot + 100 * kSecond, 4 * kSecond));
    sys.entries.push_back(entry(800, u"slack.exe", kBoot + 101 * kSecond));
    scan_ok();
    EXPECT_EQ(new_pids(), (std::vector<uint32_t>{900, 800}));
    EXPECT_EQ(scanner.find(900)->cpu_share, 0.0f);
    clock.advance(1s);
    scan_ok();
    EXPECT_TRUE(scanner.new_pids().empty());
}

// Both processes have pid 1000 and differ in creation time, which is what makes the scanner
// replace the record. The third scan then measures from the new record's own 1 s, not from the old
// 50 s.
TEST_F(Scanner, ReusedPidGetsAFreshRecordAndIsNew) {
    sys.entries = {entry(1000, u"old.exe", kBoot, 50 * kSecond)};
    scan_ok();
    clock.advance(1s);
    sys.entries = {entry(1000, u"new.exe", kBoot + 500 * kSecond, 1 * kSecond)};
    scan_ok();
    EXPECT_EQ(new_pids(), std::vector<uint32_t>{1000});
    const ProcessRecord* r = scanner.find(1000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->image(), "new.exe");
    EXPECT_EQ(r->create_time, kBoot + 500 * kSecond);
    EXPECT_EQ(r->cpu_share, 0.0f);  // the old record's CPU time is not used
    EXPECT_EQ(r->generation, 2u);
    clock.advance(1s);
    sys.entries[0].user_time = 3 * kSecond;  // 2 s over 1 s on 4 processors
    scan_ok();
    EXPECT_FLOAT_EQ(scanner.find(1000)->cpu_share, 50.0f);
}

// The share is the CPU time used divided by elapsed time and processor count. A quarter second in
// 1 s on 4 processors gives 6.25. Using 9 s would give 225 and is capped at 100, and a total that
// falls from 80 s to 20 s counts as nothing used.
TEST_F(Scanner, CpuShareIsTheMachineShareSinceTheLastScan) {
    struct Case {
        const char* what;
        int64_t before;
        int64_t after;
        std::chrono::milliseconds elapsed;
        float share;
    } cases[] = {
        {"two of four processors", 0, 2 * kSecond, 1000ms, 50.0f},
        {"a quarter second", 0, kSecond / 4, 1000ms, 6.25f},
        {"over two seconds", 10 * kSecond, 12 * kSecond, 2000ms, 25.0f},
        {"every processor", 0, 4 * kSecond, 1000ms, 100.0f},
        {"more than possible", 0, 9 * kSecond, 1000ms, 100.0f},
        {"time went down", 80 * kSecond, 20 * kSecond, 1000ms, 0.0f},
    };
    for (const auto& c : cases) {
        FakeSystem s;
        ProcessScanner sc(s.query(), 4);
        s.entries = {entry(77, u"p.exe", kBoot, c.before)};
        ASSERT_TRUE(sc.scan());
        clock.advance(c.elapsed);
        // Splitting the total shows that the scanner adds user and kernel time. Taking the
        // remainder for the kernel part, instead of halving twice, would keep an odd total exact.
        s.entries[0].user_time = c.after / 2;
        s.entries[0].kernel_time = c.after - c.after / 2;
        ASSERT_TRUE(sc.scan());
        EXPECT_FLOAT_EQ(sc.find(77)->cpu_share, c.share) << c.what;
        EXPECT_EQ(sc.find(77)->cpu_time, c.after) << c.what;
    }
}

// With no time elapsed there is nothing to divide by, so the share stays at 50 while cpu_time
// still moves on to 3 s. A later share therefore counts only CPU time used beyond those 3 s.
TEST_F(Scanner, ScansWithinOneInstantKeepThePreviousShares) {
    sys.entries = {entry(77, u"p.exe", kBoot, 0)};
    scan_ok();
    clock.advance(1s);
    sys.entries[0].user_time = 2 * kSecond;
    scan_ok();
    ASSERT_FLOAT_EQ(scanner.find(77)->cpu_share, 50.0f);
    sys.entries[0].user_time = 3 * kSecond;
    scan_ok();  // elapsed 0
    EXPECT_FLOAT_EQ(scanner.find(77)->cpu_share, 50.0f);
    EXPECT_EQ(scanner.find(77)->cpu_time, 3 * kSecond);
}

// The two times add up to 10 more than an int64_t can hold, so the sum must stop at the limit
// instead of turning negative.
TEST_F(Scanner, CpuTimeSaturates) {
    auto e = entry(77, u"p.exe", kBoot);
    e.user_time = std::numeric_limits<int64_t>::max();
    e.kernel_time = 10;
    sys.entries = {e};
    scan_ok();
    EXPECT_EQ(scanner.find(77)->cpu_time, std::numeric_limits<int64_t>::max());
}

TEST_F(Scanner, EndedProcessesLeaveTheTableAndFiguresFollowTheSystem) {
    sys.entries = {entry(4, u"System", kBoot), entry(500, u"a.exe", kBoot + 1), entry(600, u"b.exe", kBoot + 2)};
    scan_ok();
    const auto* name_before = scanner.find(600)->name.get();
    // Removing pid 500 moves pid 600 from index 2 to index 1, which is the entry the next lines
    // edit.
    sys.entries.erase(sys.entries.begin() + 1);
    sys.entries[1].working_set = 99;
    sys.entries[1].private_bytes = 98;
    sys.entries[1].handles = 97;
    sys.entries[1].threads = 96;
    clock.advance(1s);
    scan_ok();
    EXPECT_EQ(scanner.find(500), nullptr);
    const ProcessRecord* b = scanner.find(600);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->name.get(), name_before);  // updated in place
    EXPECT_EQ(b->working_set, 99u);
    EXPECT_EQ(b->private_bytes, 98u);
    EXPECT_EQ(b->handles, 97u);
    EXPECT_EQ(b->threads, 96u);
    EXPECT_EQ(b->generation, 2u);
    EXPECT_EQ(scanner.table().size(), 2u);
}

// The second scan makes pid 88 new, so the failed third scan has a list that it could be seen to
// disturb. The CPU time of pid 77 is raised during the failure, and its record must still read 0
// afterwards.
TEST_F(Scanner, FailedQueryChangesNothingAndTheNextShareCoversTheLongerPeriod) {
    sys.entries = {entry(77, u"p.exe", kBoot, 0)};
    scan_ok();
    clock.advance(1s);
    sys.entries.push_back(entry(88, u"q.exe", kBoot + 1));
    scan_ok();
    const auto last = scanner.last_scan_time();
    clock.advance(1s);
    sys.fail = proc::kStatusAccessDenied;
    sys.entries[0].user_time = 4 * kSecond;
    auto r = scanner.scan();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), proc::kStatusAccessDenied);
    EXPECT_EQ(scanner.scan_number(), 2u);
    EXPECT_EQ(scanner.last_scan_time(), last);
    EXPECT_EQ(new_pids(), std::vector<uint32_t>{88});
    EXPECT_EQ(scanner.find(77)->cpu_time, 0);
    EXPECT_EQ(scanner.table().size(), 2u);

    sys.fail.reset();
    // The stored scan time is still that of the second scan, so this advance brings the elapsed
    // time to 2 s.
    clock.advance(1s);
    scan_ok();
    EXPECT_FLOAT_EQ(scanner.find(77)->cpu_share, 50.0f);  // 4 s over 2 s on 4 processors
}

TEST_F(Scanner, BufferGrowsToTheNeededSizePlusRoomAndNeverShrinks) {
    struct Case {
        const char* what;
        std::deque<uint32_t> claims;
        size_t bytes;
        size_t queries;
    } cases[] = {
        {"200 000 bytes fit", {200000}, 1 * MiB, 1},
        {"1.5 MiB doubles", {uint32_t(1.5 * MiB)}, 2 * MiB, 2},
        {"3 MiB plus room", {3 * MiB}, 3 * MiB + 256 * 1024, 2},
        {"growing twice", {uint32_t(1.5 * MiB), 3 * MiB}, 4 * MiB, 3},
    };
    for (const auto& c : cases) {
        FakeSystem s;
        s.entries = {entry(4, u"System", kBoot)};
        s.claims = c.claims;
        ProcessScanner sc(s.query(), 4);
        ASSERT_TRUE(sc.scan()) << c.what;
        EXPECT_EQ(sc.buffer_bytes(), c.bytes) << c.what;
        EXPECT_EQ(s.asked.size(), c.queries) << c.what;
        EXPECT_EQ(s.asked.back(), c.bytes) << c.what;
        ASSERT_NE(sc.find(4), nullptr);
        ASSERT_TRUE(sc.scan());
        EXPECT_EQ(sc.buffer_bytes(), c.bytes) << c.what;
    }
}

TEST_F(Scanner, FailureAfterGrowthKeepsTheLargerBuffer) {
    sys.claims = {uint32_t(1.5 * MiB)};
    sys.entries = {entry(4, u"System", kBoot)};
    sys.corrupt = nullptr;
    // The second answer (after growth) is a failure.
    ProcessQuery inner = sys.query();
    int calls = 0;
    // The first call reaches the fake system, whose claim of 1.5 MiB makes the buffer grow to 2
    // MiB, and the second is refused. The lambda holds calls and inner by reference, so both are
    // declared before the scanner.
    ProcessScanner sc(
        [&](std::span<std::byte> b, uint32_t& r) { return ++calls == 1 ? inner(b, r) : proc::kStatusAccessDenied; }, 4);
    auto r = sc.scan();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), proc::kStatusAccessDenied);
    EXPECT_EQ(sc.buffer_bytes(), 2 * MiB);
    EXPECT_EQ(sc.scan_number(), 0u);
}

// Malformed data: each case corrupts a valid chain of three entries; the walk must stay inside
// the returned bytes (the data sits in a vector of exactly that size) and read what it can.
struct Malformed {
    const char* what;
    std::function<void(std::span<std::byte>, const std::vector<size_t>&, uint32_t&)> corrupt;
    // The pid and name of the entries the walk should yield, in chain order, with ? for a name
    // that read as empty.
    std::vector<std::pair<uint32_t, std::string>> expected;
};

// Entries hold name pointers as absolute addresses, so an offset has to be added to the address of
// the buffer.
uint64_t address_of(std::span<std::byte> buf, size_t at) { return reinterpret_cast<uintptr_t>(buf.data()) + at; }

// Damage to a name costs only that name, and the walk goes on to the next entry. Damage to a step
// or to the returned length ends the walk after the last entry whose fixed part still fits.
std::vector<Malformed> malformed_cases() {
    const std::vector<std::pair<uint32_t, std::string>> all = {{8, "a.exe"}, {12, "bb.exe"}, {16, "ccc.exe"}};
    return {
        {"intact", [](auto, auto&, uint32_t&) {}, all},
        {"returned length cuts the second entry short",
         [](auto, auto& off, uint32_t& ret) { ret = static_cast<uint32_t>(off[1] + spi::read_size - 1); },
         {{8, "a.exe"}}},
        {"returned length just holds the second entry's fixed part",
         [](auto, auto& off, uint32_t& ret) { ret = static_cast<uint32_t>(off[1] + spi::read_size); },
         {{8, "a.exe"}, {12, "?"}}},  // its name lies beyond the returned data
        {"fewer bytes than one entry", [](auto, auto&, uint32_t& ret) { ret = spi::read_size - 1; }, {}},
        {"next entry offset past the end",
         [](std::span<std::byte> b, auto& off, uint32_t&) { store<uint32_t>(b.data() + off[0], 0x7FFFFFF0u); },
         {{8, "a.exe"}}},
        {"next entry offset that wraps a 32-bit walk back to the start",
         [](std::span<std::byte> b, auto& off, uint32_t&) {
             // The step is 2^32 minus the entry's own offset, so a 32-bit sum would come to 0 and
             // start the chain again. The walker's 64-bit sum is 2^32, far past the end, and the
             // walk stops.
             store<uint32_t>(b.data() + off[1] + spi::next_entry_offset, static_cast<uint32_t>(0x100000000ull - off[1]));
         },
         {{8, "a.exe"}, {12, "bb.exe"}}},
        {"maximal next entry offset",
         [](std::span<std::byte> b, auto& off, uint32_t&) { store<uint32_t>(b.data() + off[0], 0xFFFFFFFFu); },
         {{8, "a.exe"}}},
        {"name pointer before the data",
         [](std::span<std::byte> b, auto& off, uint32_t&) {
             // Lies 16 bytes below the data, where subtracting the base would wrap to a huge
             // offset. The walker compares the pointer with the base before it subtracts.
             store<uint64_t>(b.data() + off[0] + spi::image_name_buffer, address_of(b, 0) - 16);
         },
         {{8, "?"}, {12, "bb.exe"}, {16, "ccc.exe"}}},
        {"name pointer far away",
         [](std::span<std::byte> b, auto& off, uint32_t&) {
             // This address is above the base and passes the first comparison; its offset is then
             // larger than the data, and the name is dropped.
             store<uint64_t>(b.data() + off[1] + spi::image_name_buffer, 0xFFFFFFFFFFFFFFF0ull);
         },
         {{8, "a.exe"}, {12, "?"}, {16, "ccc.exe"}}},
        {"name pointer just past the returned data",
         [](std::span<std::byte> b, auto& off, uint32_t& ret) {
             // The offset equals the data size, which is itself allowed, but no bytes remain there
             // for a name of nonzero length.
             store<uint64_t>(b.data() + off[2] + spi::image_name_buffer, address_of(b, ret));
         },
         {{8, "a.exe"}, {12, "bb.exe"}, {16, "?"}}},
        {"name length crossing the end",
         [](std::span<std::byte> b, auto& off, uint32_t&) {
             // The pointer stays valid; only the length, 65534 bytes, reaches past the end of the
             // data.
             store<uint16_t>(b.data() + off[2] + spi::image_name_length, 0xFFFE);
         },
         {{8, "a.exe"}, {12, "bb.exe"}, {16, "?"}}},
        {"name pointing into another entry's name",
         [](std::span<std::byte> b, auto& off, uint32_t&) {
             // Borrows the second entry's name pointer with a length of 4 bytes, which is two
             // UTF-16 units, so the first entry reads as bb.
             uint64_t other;
             std::memcpy(&other, b.data() + off[1] + spi::image_name_buffer, 8);
             store<uint64_t>(b.data() + off[0] + spi::image_name_buffer, other);
             store<uint16_t>(b.data() + off[0] + spi::image_name_length, 4);
         },
         {{8, "bb"}, {12, "bb.exe"}, {16, "ccc.exe"}}},  // inside the data: read as it is
    };
}

// The parameter is an index into malformed_cases(), and each run builds the list again and picks
// its own case.
class MalformedData : public ::testing::TestWithParam<size_t> {};

// The ? is put in here, because the walker itself only leaves name_utf16 empty.
std::vector<std::pair<uint32_t, std::string>> walk(std::span<const std::byte> data) {
    std::vector<std::pair<uint32_t, std::string>> out;
    ProcessInfoWalker w(data);
    ProcessInfo info;
    while (w.next(info)) {
        const std::string name =
            info.name_utf16.empty() ? "?" : utf16le_to_utf8(info.name_utf16);
        out.emplace_back(info.pid, name);
    }
    return out;
}

// The order of steps matters. The damage is done while the name pointers still refer to buf, since
// the cases work out addresses from it; only then are the bytes cut to the returned length and the
// pointers moved to the copy.
TEST_P(MalformedData, WalkStaysInsideTheReturnedBytes) {
    const Malformed c = malformed_cases()[GetParam()];
    const std::vector<ProcessInfoEntry> entries = {entry(8, u"a.exe", kBoot), entry(12, u"bb.exe", kBoot),
                                                   entry(16, u"ccc.exe", kBoot)};
    std::vector<std::byte> buf(sim::process_information_size(entries));
    uint32_t returned = 0;
    ASSERT_EQ(sim::write_process_information(buf, entries, returned), proc::kStatusSuccess);
    // Serves only for its offsets(); its query is never called.
    FakeSystem offsets_of;
    offsets_of.entries = entries;
    c.corrupt(buf, offsets_of.offsets(), returned);
    // A fresh allocation of exactly the returned size, so that a stray read is a real overrun.
    std::vector<std::byte> exact(buf.begin(), buf.begin() + std::min<size_t>(returned, buf.size()));
    // Name pointers were written against buf: move them to exact.
    const int64_t shift = reinterpret_cast<intptr_t>(exact.data()) - reinterpret_cast<intptr_t>(buf.data());
    for (size_t at : offsets_of.offsets()) {
        // An entry whose fixed part was cut short is not read by the walker, and later entries lie
        // further on, so the loop can stop here.
        if (at + spi::read_size > exact.size()) break;
        uint64_t p;
        std::memcpy(&p, exact.data() + at + spi::image_name_buffer, 8);
        const uint64_t lo = reinterpret_cast<uintptr_t>(buf.data());
        // Pointers set outside buf on purpose keep their value. The end of buf is included so that
        // a name pointer just past the data still points just past it after the move. A negative
        // shift works because the unsigned sum wraps.
        if (p >= lo && p <= lo + buf.size()) store<uint64_t>(exact.data() + at + spi::image_name_buffer, p + shift);
    }
    EXPECT_EQ(walk(exact), c.expected) << c.what;
}

// Takes the count from the list itself, so a case added there is run without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedData, ::testing::Range<size_t>(0, malformed_cases().size()));

// Shows the walker's limits through a whole scan. Address 0x10 lies below the data, so pid 8 gets
// a record with the fallback name. The 100 bytes left of the third entry are fewer than the 208 an
// entry needs, so pid 16 gets no record.
TEST_F(Scanner, ScanOfMalformedDataKeepsWhatItCanRead) {
    sys.entries = {entry(8, u"a.exe", kBoot), entry(12, u"bb.exe", kBoot), entry(16, u"ccc.exe", kBoot)};
    sys.corrupt = [](std::span<std::byte> b, const std::vector<size_t>& off, uint32_t& ret) {
        store<uint64_t>(b.data() + off[0] + spi::image_name_buffer, 0x10);
        ret = static_cast<uint32_t>(off[2] + 100);  // the third entry is cut short
    };
    scan_ok();
    ASSERT_EQ(scanner.table().size(), 2u);
    EXPECT_EQ(scanner.find(8)->image(), "?");
    EXPECT_EQ(scanner.find(12)->image(), "bb.exe");
    EXPECT_EQ(scanner.find(16), nullptr);
}

// The claimed length is close to 4 GiB while the buffer holds 1 MiB. scan() takes the smaller of
// the two, and the single entry is read as usual.
TEST_F(Scanner, ReturnedLengthBeyondTheBufferIsBoundedByTheBuffer) {
    sys.entries = {entry(8, u"a.exe", kBoot)};
    sys.corrupt = [](std::span<std::byte>, const std::vector<size_t>&, uint32_t& ret) { ret = 0xFFFFFFF0u; };
    scan_ok();
    EXPECT_EQ(scanner.find(8)->image(), "a.exe");
}

// The default constructor takes its query and processor count from the platform, so the simulated
// machine is set up before the scanner is made.
TEST(ScannerOnSimulatedMachine, ReadsTheMachinesProcessTable) {
    testing::TempMachine m;
    clk::FakeClock clock;
    clk::ScopedClock use(clock);
    ProcessScanner s = proc_scanner_new();
    EXPECT_EQ(s.processor_count(), 16u);
    ASSERT_TRUE(proc_scan(s));
    const auto listed = sim::list_processes();
    EXPECT_EQ(s.table().size(), listed.size() - 1);  // without the idle process
    EXPECT_EQ(s.find(0), nullptr);
    EXPECT_EQ(s.find(4)->image(), "System");
    const ProcessRecord* game = s.find(9436);
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->image(), "VALORANT-Win64-Shipping.exe");
    EXPECT_EQ(game->working_set, 3100 * MiB);
    EXPECT_EQ(s.find(7480)->group, ImageGroup::Webview);
    EXPECT_EQ(s.find(8212)->group, ImageGroup::Obs);
    EXPECT_EQ(s.find(1232)->group, ImageGroup::Dwm);

    // A new process, an ended one and a reused pid.
    auto started = sim::start_process({{"name", "Notepad.exe"}, {"path", "C:\\Windows\\notepad.exe"}});
    ASSERT_TRUE(started);
    ASSERT_TRUE(sim::stop_process(5236));
    ASSERT_TRUE(sim::stop_process(5980));
    // Pid 5980 is stopped before this step and started after it. The scanner knows a reused pid
    // only by a different creation time, so the two processes must not share one.
    clock.advance(1s);
    ASSERT_TRUE(sim::start_process({{"pid", 5980}, {"name", "slack.exe"}}));
    sim::update_process(9436, [](json::Json& p) { p["userTime"] = p["userTime"].get<int64_t>() + 8 * kSecond; });
    ASSERT_TRUE(proc_scan(s));
    EXPECT_EQ(std::vector<uint32_t>(s.new_pids().begin(), s.new_pids().end()),
              (std::vector<uint32_t>{(*started)["pid"].get<uint32_t>(), 5980}));
    EXPECT_EQ(s.find(5236), nullptr);
    EXPECT_FLOAT_EQ(s.find(9436)->cpu_share, 50.0f);  // 8 s over 1 s on 16 processors
}

// The injected failure hits the first scan only, and the second succeeds on the same scanner, so a
// failed scan leaves it usable. The unsigned 0xC0000022 and the signed kStatusAccessDenied are the
// same 32 bits.
TEST(ScannerOnSimulatedMachine, QueryFailureIsReported) {
    testing::TempMachine m;
    ProcessScanner s = proc_scanner_new();
    sim::inject_failure("proc.query_information", 0xC0000022u, {}, 1);
    auto r = proc_scan(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), proc::kStatusAccessDenied);
    EXPECT_TRUE(proc_scan(s));
}

}  // namespace
}  // namespace zt::processes
