/*
 * Tests the WMI watcher against a simulated machine: the name filter and query text, reports for
 * named processes, stopping, dropping, COM failures and the journal entry for polling. Most tests
 * open a watcher, start simulated processes and wait on a Reports object that the bridge thread
 * fills. The count of watcher threads is process-wide, so the fixture requires it to be back at
 * zero after each of its tests. Waits run in real time but end as soon as their condition holds.
 */
#include "agent/optimizer/watcher/watcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"
#include "platform/simulated/wmi_sim.h"
#include "tests/support/child_mode.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using namespace std::chrono_literals;
using testing::TempMachine;
using Clock = std::chrono::steady_clock;

// Real-time limit for a report that a watcher thread delivers (it normally takes some 20 ms).
constexpr auto kReportLimit = 10s;
// A short wait per event so that the watchers of these tests end quickly.
constexpr auto kShortNext = 50ms;

// What a watcher reported. Shared with the bridge thread, which may outlive a test's scope.
struct Reports {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint32_t> pids;
    std::vector<std::string> failures;
    bool accept = true;  // false: the receiver is gone

    // Runs pred with m held, so pred must read the vectors directly: pids_now() inside it would
    // lock the same mutex again. False means the limit passed first.
    template <class Pred>
    bool wait(Pred pred) {
        std::unique_lock l(m);
        return cv.wait_for(l, kReportLimit, [&] { return pred(*this); });
    }
    std::vector<uint32_t> pids_now() {
        std::lock_guard l(m);
        return pids;
    }
    std::vector<std::string> failures_now() {
        std::lock_guard l(m);
        return failures;
    }
};

// Both functions hold the shared_ptr, so the Reports live as long as any copy of the sink. A
// report is stored even when accept is false; only the answer changes.
WatcherSink sink_of(const std::shared_ptr<Reports>& r) {
    return {[r](uint32_t pid) {
                std::lock_guard l(r->m);
                r->pids.push_back(pid);
                r->cv.notify_all();
                return r->accept;
            },
            [r](std::string text) {
                std::lock_guard l(r->m);
                r->failures.push_back(std::move(text));
                r->cv.notify_all();
                return r->accept;
            }};
}

// Waits in real time until at most `n` watcher threads run.
bool threads_down_to(size_t n, std::chrono::milliseconds limit = 5s) {
    const auto end = Clock::now() + limit;
    while (watcher_threads_running() > n) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Starts a watcher and waits until its subscription is open, so that every later start counts.
std::optional<WmiWatcher> watching(std::vector<std::string> names, const std::shared_ptr<Reports>& r,
                                   std::chrono::milliseconds next_timeout = kShortNext) {
    // Compared with the count before the start, not with zero, since an earlier watcher may still
    // hold its subscription.
    const size_t before = sim::open_wmi_subscriptions();
    auto w = wmi_watcher_start(names, sink_of(r), next_timeout);
    const auto end = Clock::now() + kReportLimit;
    while (w && sim::open_wmi_subscriptions() == before && Clock::now() < end) std::this_thread::sleep_for(2ms);
    // Fails when the start returned none or the limit ran out. It does not end the test, so
    // callers check the returned optional themselves.
    EXPECT_GT(sim::open_wmi_subscriptions(), before);
    return w;
}

uint32_t start(const std::string& name) {
    auto p = sim::start_process({{"name", name}, {"path", "C:\\Jogos\\" + name}});
    EXPECT_TRUE(p) << (p ? "" : p.error());
    return p ? (*p)["pid"].get<uint32_t>() : 0;
}

// Gives each test its own machine and reports, and fails one that leaves a thread behind. Handles
// local to a test are already destroyed when TearDown runs, so their stop flags are set and the
// threads have five seconds to finish.
class WmiWatcherTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(threads_down_to(0)) << "a watcher thread is still running"; }
    TempMachine machine;  // outlives the threads (TearDown runs first)
    std::shared_ptr<Reports> reports = std::make_shared<Reports>();
};

TEST(WatcherQuery, NamesEachUsableImageOnceInByteOrder) {
    // The limit from both sides: 255 + 4 = 259 bytes is still accepted, 256 + 4 = 260 is dropped.
    const std::string name259 = std::string(255, 'a') + ".exe";
    const std::string name260 = std::string(256, 'b') + ".exe";
    const std::string prefix =
        "SELECT * FROM __InstanceCreationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_Process' AND (";
    struct Case {
        std::vector<std::string> names;
        std::string conditions;  // empty: no watcher
    };
    // C2 A0 and E3 80 80 are the no-break and ideographic spaces, trimmed like ASCII ones. C3 89
    // is É: it keeps its case, because only A to Z are lowered, and sorts last, because 0xC3 is
    // above every ASCII letter.
    const Case cases[] = {
        {{"chrome.exe", "obs64.exe"}, "TargetInstance.Name = 'chrome.exe' OR TargetInstance.Name = 'obs64.exe'"},
        {{" Game.EXE ", "game.exe"}, "TargetInstance.Name = 'game.exe'"},
        {{"\xC2\xA0game.exe\xE3\x80\x80", "\tGAME.exe\n"}, "TargetInstance.Name = 'game.exe'"},
        {{"O'Brien.exe"}, ""},
        {{"O'Brien.exe", "game.exe"}, "TargetInstance.Name = 'game.exe'"},
        {{name260}, ""},
        {{name259}, "TargetInstance.Name = '" + name259 + "'"},
        {{"jogos/a.exe", "jogos\\a.exe", "a\"b.exe", "", "   "}, ""},
        {{"\xC3\x89LITE.EXE", "B.exe", "a.exe"},
         "TargetInstance.Name = 'a.exe' OR TargetInstance.Name = 'b.exe' OR TargetInstance.Name = '\xC3\x89lite.exe'"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conditions);
        const auto images = watcher_images(c.names);
        if (c.conditions.empty()) {
            EXPECT_TRUE(images.empty());
            // The empty sink is never called: with no image left, the start returns before it
            // creates a thread, as the count of 0 confirms.
            EXPECT_FALSE(wmi_watcher_start(c.names, {}));
            EXPECT_EQ(watcher_threads_running(), 0u);
        } else {
            EXPECT_EQ(watcher_query(images), prefix + c.conditions + ")");
        }
    }
}

TEST_F(WmiWatcherTest, ReportsOnlyTheNamedImagesStartedAfterIt) {
    start("game.exe");  // already running: not an event
    auto w = watching({"Game.exe"}, reports);
    ASSERT_TRUE(w);
    start("notepad.exe");
    const uint32_t game = start("GAME.EXE");  // WMI compares names without case
    // Waiting here before the next start fixes the order of the two ids compared below. A report
    // for notepad.exe, started earlier, would also spoil that comparison.
    ASSERT_TRUE(reports->wait([](Reports& r) { return !r.pids.empty(); }));
    const uint32_t again = start("game.exe");
    ASSERT_TRUE(reports->wait([](Reports& r) { return r.pids.size() >= 2; }));
    watcher_stop(std::move(*w));
    EXPECT_EQ(reports->pids_now(), (std::vector<uint32_t>{game, again}));
    EXPECT_TRUE(reports->failures_now().empty());
}

// Runs in the child process: starts the image named by the first argument and ends with 0, or with
// 2 when the start failed.
int child_start_process(const std::vector<std::string>& args) {
    auto p = sim::start_process({{"name", args.at(0)}});
    if (!p) return 2;
    return 0;
}
ZT_CHILD_MODE("wmi-start-process", child_start_process);

TEST_F(WmiWatcherTest, ReportsAProcessStartedByAnotherProgramOnTheMachine) {
    auto w = watching({"jogo.exe"}, reports);
    ASSERT_TRUE(w);
    auto child = shell::spawn_self({"--zt-child", "wmi-start-process", "jogo.exe"});
    ASSERT_TRUE(child) << child.error().text();
    auto code = child->wait(30s);
    ASSERT_TRUE(code && code->has_value());
    ASSERT_EQ(**code, 0u);
    ASSERT_TRUE(reports->wait([](Reports& r) { return !r.pids.empty(); }));
    watcher_stop(std::move(*w));
    std::optional<uint32_t> started;
    // The child hands back only an exit code, so the new id is looked up in the machine's process
    // list and compared with the reported one.
    for (const auto& p : sim::list_processes())
        if (p["name"] == "jogo.exe") started = p["pid"].get<uint32_t>();
    ASSERT_TRUE(started);
    EXPECT_EQ(reports->pids_now(), std::vector<uint32_t>{*started});
}

// The one test on the real one-second wait: stopping waits for the event wait in progress.
TEST_F(WmiWatcherTest, StopEndsTheThreadWithinOneEventWait) {
    auto w = watching({"game.exe"}, reports, kWmiNextTimeout);
    ASSERT_TRUE(w);
    std::this_thread::sleep_for(50ms);  // inside its first wait
    const auto before = Clock::now();
    watcher_stop(std::move(*w));
    const auto took = Clock::now() - before;
    // The wait in progress lasts at most 1000 ms and the shutdown gets 300 ms more, so the limit
    // is 1300 ms.
    EXPECT_LT(took, kWmiNextTimeout + 300ms);
    EXPECT_TRUE(threads_down_to(0, 1s));
    start("game.exe");
    EXPECT_TRUE(reports->pids_now().empty());
    EXPECT_TRUE(reports->failures_now().empty());
}

TEST_F(WmiWatcherTest, DroppingTheHandleLetsTheThreadsEndOnTheirOwn) {
    {
        auto w = wmi_watcher_start(std::vector<std::string>{"game.exe"}, sink_of(reports), kShortNext);
        ASSERT_TRUE(w);
        EXPECT_EQ(watcher_threads_running(), 2u);  // the WMI thread and the bridge
        // A new watcher replacing the old one also drops it.
        w = wmi_watcher_start(std::vector<std::string>{"other.exe"}, sink_of(reports), kShortNext);
        ASSERT_TRUE(w);
    }
    // Up to four threads may still be alive, two for each watcher. Neither handle waited for them:
    // the assignment and the end of the scope only set the stop flags.
    EXPECT_TRUE(threads_down_to(0));
    EXPECT_TRUE(reports->failures_now().empty());
}

TEST_F(WmiWatcherTest, EachComFailureIsReportedOnceAndEndsTheWatcher) {
    struct Case {
        const char* call;
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"wmi.com_init", 0x80010106,
         "watcher WMI: Não é possível alterar o modo de thread depois que ele é definido. (0x80010106)"},
        {"wmi.locator", 0x80040154, "watcher WMI: Classe não registrada (0x80040154)"},
        {"wmi.connect", 0x8004100E, "watcher WMI: Namespace inválido (0x8004100E)"},
        {"wmi.security", 0x80070005, "watcher WMI: Acesso negado. (0x80070005)"},
        {"wmi.query", 0x80041017, "watcher WMI: Consulta inválida (0x80041017)"},
        {"wmi.next", 0x800706BA, "watcher WMI: O servidor RPC não está disponível. (0x800706BA)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        sim::clear_failures();
        sim::inject_failure(c.call, c.code);
        // Fresh reports for each row, since a shared object would still hold the texts of earlier
        // rows.
        auto r = std::make_shared<Reports>();
        auto w = wmi_watcher_start(std::vector<std::string>{"game.exe"}, sink_of(r), kShortNext);
        ASSERT_TRUE(w);  // the failure comes from the thread
        ASSERT_TRUE(r->wait([](Reports& x) { return !x.failures.empty(); }));
        ASSERT_TRUE(threads_down_to(0));  // ended without being told
        // Compared only after both threads are over; before that, a second report could still
        // arrive after the check.
        EXPECT_EQ(r->failures_now(), std::vector<std::string>{c.text});
        EXPECT_EQ(fallback_message(c.text), std::string(c.text) + " — usando varredura NtQuerySystemInformation");
        watcher_stop(std::move(*w));
    }
}

TEST_F(WmiWatcherTest, AFailureAfterEventsStillEndsTheWatcher) {
    auto w = watching({"game.exe"}, reports);
    ASSERT_TRUE(w);
    const uint32_t game = start("game.exe");
    ASSERT_TRUE(reports->wait([](Reports& r) { return !r.pids.empty(); }));
    // Injected only after a report has arrived, so the error comes from a wait inside the running
    // loop and not from subscribing.
    sim::inject_failure("wmi.next", 0x80041001, "game.exe", 1);
    ASSERT_TRUE(reports->wait([](Reports& r) { return !r.failures.empty(); }));
    EXPECT_TRUE(threads_down_to(0));
    EXPECT_EQ(reports->pids_now(), std::vector<uint32_t>{game});
    EXPECT_EQ(reports->failures_now(), std::vector<std::string>{"watcher WMI: Falha genérica (0x80041001)"});
}

TEST_F(WmiWatcherTest, AnEventWithoutAReadableProcessIdIsSkipped) {
    sim::inject_failure("wmi.event", 0x80041002, "quebrado.exe");
    auto w = watching({"quebrado.exe", "game.exe"}, reports);
    ASSERT_TRUE(w);
    start("quebrado.exe");
    // Started second, so its report proves that the watcher went on past the unreadable event.
    const uint32_t game = start("game.exe");
    ASSERT_TRUE(reports->wait([](Reports& r) { return !r.pids.empty(); }));
    watcher_stop(std::move(*w));
    EXPECT_EQ(reports->pids_now(), std::vector<uint32_t>{game});
    EXPECT_TRUE(reports->failures_now().empty());
}

TEST_F(WmiWatcherTest, TheThreadsEndWhenTheEngineIsGone) {
    reports->accept = false;
    auto w = watching({"game.exe"}, reports);
    ASSERT_TRUE(w);
    start("game.exe");
    ASSERT_TRUE(reports->wait([](Reports& r) { return !r.pids.empty(); }));
    // The second start has to wait for this. While the bridge is still closing, a send would be
    // accepted and then thrown away, and the WMI thread would go on waiting without learning that
    // its receiver is gone.
    ASSERT_TRUE(threads_down_to(1));  // the bridge ended at its failed send
    start("game.exe");                // the WMI thread's next send fails
    EXPECT_TRUE(threads_down_to(0));
    // The first id was stored although the sink answered false; the second was refused by the
    // queue and never reached the sink. A missing receiver is not a COM failure, so no text is
    // sent either.
    EXPECT_EQ(reports->pids_now().size(), 1u);
    EXPECT_TRUE(reports->failures_now().empty());
}

TEST_F(WmiWatcherTest, AQueryTheSystemRefusesIsAFailure) {
    // Here wmi_watch runs on the test's own thread, without queue or bridge, so the vector needs
    // no lock. It returns by itself because a refused subscription ends it; the stop flag stays
    // false.
    std::atomic<bool> stop{false};
    std::vector<std::string> failures;
    const WatcherSink sink{[](uint32_t) { return true; },
                           [&](std::string t) {
                               failures.push_back(std::move(t));
                               return true;
                           }};
    wmi_watch("SELECT * FROM Win32_Process WHERE Name = 'game.exe'", stop, sink, kShortNext);
    EXPECT_EQ(failures, std::vector<std::string>{"watcher WMI: Consulta inválida (0x80041017)"});
}

TEST(WatcherFallback, EntryRecordsTheSwitchToPolling) {
    // Pins the exact journal text and checks that the optional fields stay unset, the profile
    // among them.
    const JournalEntry e = fallback_entry();
    EXPECT_EQ(e.event, "FALLBACK_USED");
    EXPECT_FALSE(e.ok);
    EXPECT_FALSE(e.dry_run);
    EXPECT_EQ(e.message, "watcher WMI indisponível — usando varredura NtQuerySystemInformation");
    EXPECT_FALSE(e.profile || e.item || e.action || e.target || e.before || e.after);
    EXPECT_EQ(e.ts.size(), 24u);
}

}  // namespace
}  // namespace zt::opt
