/*
 * Tests the engine through its channel, on its own thread and under a fake clock. EngineHarness
 * starts it; a request waits for the reply, advance moves the time, and wait_number(n) gives the
 * instant that the loop's nth wait runs until, which is how the deadlines are checked. Hooks run
 * on the engine thread, so they share a Gate or Seen with the test through a shared_ptr. The tests
 * go from the reply channel and request failures to the loop's deadlines, its fallback to polling
 * and the ways it closes.
 */
#include "agent/optimizer/engine/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <fmt/format.h>

#include "agent/optimizer/engine/engine_test_util.h"
#include "agent/optimizer/engine/leftovers.h"
#include "agent/profiles/builtin.h"
#include "platform/simulated/process_table.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using namespace std::chrono_literals;
using testing::EngineHarness;

// Turns a tag into its index in the handler table.
constexpr auto kTag = [](EngineCommandTag t) { return static_cast<size_t>(t); };

// A handler that holds the engine until the test opens it.
struct Gate {
    // Guards both flags. Engine and test wait on the same condition variable for different flags,
    // hence notify_all and a predicate on each wait.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;

    // Runs on the engine thread: announces that the command is in hand, then blocks until release.
    // Nothing limits this wait, so a test that uses the gate must open it before the engine can be
    // joined.
    void pass() {
        std::unique_lock l(m);
        entered = true;
        cv.notify_all();
        cv.wait(l, [&] { return open; });
    }
    // Returning from here means the engine has taken the command, so whatever is sent next queues
    // behind it. The 20 seconds are real time, not the fake clock. A failed ASSERT leaves just
    // this helper, not the calling test.
    void wait_entered() {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, 20s, [&] { return entered; }));
    }
    void release() {
        std::lock_guard l(m);
        // Stays true, so later passes through the gate do not block.
        open = true;
        cv.notify_all();
    }
};

// What the test hooks saw, read after a request has synchronised with the engine.
struct Seen {
    std::atomic<int> reconciles{0};
    // Guards the two lists below; the counters and flags are atomic and are read without it.
    std::mutex m;
    std::vector<std::string> closing_reasons;
    std::vector<ReconcileScope> scopes;
    // Shared with the WmiWatcher made from it, so the flag stays valid however long either side
    // lives.
    std::shared_ptr<std::atomic<bool>> watcher_stop = std::make_shared<std::atomic<bool>>(false);
    // Set as the thread's last act, which lets a test tell a watcher that was waited for from one
    // merely told to stop.
    std::atomic<bool> watcher_ended{false};
};

// A watcher whose thread only waits for its stop flag.
WmiWatcher fake_watcher(const std::shared_ptr<Seen>& seen) {
    // The handle and the thread use the same flag, so stopping the handle ends the loop. The
    // thread's own copy of seen keeps the flags alive even if nobody waits for it.
    return WmiWatcher(seen->watcher_stop, std::thread([seen] {
                          while (!seen->watcher_stop->load()) std::this_thread::yield();
                          seen->watcher_ended = true;
                      }));
}

// Activation stand-in: the profile becomes active, "game.exe" is watched by polling every second
// (after a first scan), and a fake WMI watcher handle is held.
EngineOptions active_options(const std::shared_ptr<Seen>& seen, bool record_closing) {
    EngineOptions o;
    o.hooks.handlers[kTag(EngineCommandTag::Activate)] = [seen](EngineState& st, const EngineCommand& c) -> Status {
        auto p = profiles::resolve_profile(*st.profiles, c.text);
        // An unknown id fails before the state is touched.
        if (!p) return err(p.error());
        st.active_profile = std::move(p).value();
        (void)processes::proc_scan(st.scanner);
        // The scan above makes the processes already running the baseline, so polling reports
        // those that start later.
        st.watched_images = {"game.exe"};
        st.watcher = fake_watcher(seen);
        return {};
    };
    // Notes the scope before raising the counter, then sets the next periodic pass 30 seconds
    // ahead on the fake clock. The loop may shorten that deadline once the hook has returned.
    o.hooks.reconcile = [seen](EngineState& st, ReconcileScope scope) {
        {
            std::lock_guard l(seen->m);
            seen->scopes.push_back(scope);
        }
        ++seen->reconciles;
        st.reconcile_deadline = clk::mono() + 30s;
    };
    // With false the default closing hook remains and the real close runs, journal included; with
    // true the close is reduced to noting its reason and clearing the active profile.
    if (record_closing)
        o.hooks.deactivate_profile = [seen](EngineState& st, std::string_view reason) {
            std::lock_guard l(seen->m);
            seen->closing_reasons.emplace_back(reason);
            st.active_profile.reset();
        };
    return o;
}

TEST(ReplyChannel, OneAnswerNoneWhenDroppedOrLate) {
    clk::FakeClock clock;
    clk::ScopedClock scoped(clock);
    {
        auto [tx, rx] = reply_channel();
        // The first answer wins; the second send has no effect.
        tx.send(err(std::string("falhou")));
        tx.send(err(std::string("segunda resposta")));
        // A deadline of now is enough, because the answer is already there.
        auto r = rx.wait_until(clk::mono());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->error(), "falhou");
    }
    {
        auto [tx, rx] = reply_channel();
        { ReplySender gone = std::move(tx); }
        // Dropping the sender ends the wait at once: the fake clock does not move here, so the
        // hour could never run out.
        EXPECT_FALSE(rx.wait_until(clk::mono() + 1h));
    }
    {
        auto [tx, rx] = reply_channel();
        auto late = std::async(std::launch::async, [&rx = rx] { return rx.wait_until(clk::mono() + 300s); });
        // The deadline is computed on the other thread. Advancing before it waits could set the
        // deadline at 600 seconds instead of 300, and the wait would not end.
        ASSERT_TRUE(clk::await_timed_waits(1));
        clock.advance(300s);
        // Makes the waiter look at the fake clock again.
        clk::wake_timed_waits();
        EXPECT_FALSE(late.get());
        tx.send(err(std::string("tarde demais")));  // nobody waits: dropped silently
    }
}

TEST(OptimizerRequest, AnswersWithTheViewOrTheEngineError) {
    zt::testing::TempMachine machine;
    EngineHarness h;
    auto view = h.request(EngineCommand::state());
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->profiles_source, "modelo embutido: Competitivo (profiles/competitivo.toml)");
    ASSERT_EQ(view->profiles.size(), 1u);
    EXPECT_EQ(view->profiles[0].id, "competitivo");

    // The failing command's own sentence reaches the caller in place of a view.
    auto failed = h.request(EngineCommand::load_builtin("turbo"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "modelo embutido inexistente: turbo");
}

TEST(OptimizerRequest, TheActiveProfileAloneIsAnsweredWithoutTheWholeView) {
    zt::testing::TempMachine machine;
    EngineHarness h;
    auto full = h.request(EngineCommand::state());
    ASSERT_TRUE(full) << full.error();
    // The log and the built-ins must have content in the full view, or finding them empty in the
    // light one below would prove nothing.
    ASSERT_FALSE(full->log.empty());
    ASSERT_FALSE(full->builtins.empty());
    auto light = h.request(EngineCommand::perfil_ativo());
    ASSERT_TRUE(light) << light.error();
    EXPECT_EQ(light->active_profile, full->active_profile);
    EXPECT_EQ(light->load_error, full->load_error);
    EXPECT_EQ(light->profiles_source, full->profiles_source);
    EXPECT_TRUE(light->log.empty());
    EXPECT_TRUE(light->builtins.empty());
    EXPECT_TRUE(light->profiles.empty());
    EXPECT_TRUE(light->items.empty());
    EXPECT_TRUE(light->pending.empty());
}

TEST(OptimizerRequest, EngineGoneAfterShutdown) {
    zt::testing::TempMachine machine;
    EngineHarness h;
    auto last = h.request(EngineCommand::shutdown());
    ASSERT_TRUE(last) << last.error();
    EXPECT_EQ(last->watcher, "inativo");
    // Asked twice to show that the answer is lasting and does not depend on the first refused
    // request.
    for (int i = 0; i < 2; ++i) {
        auto after = h.request(EngineCommand::state());
        ASSERT_FALSE(after);
        EXPECT_EQ(after.error(), "otimizador encerrado");
    }
    h.stop();
    EXPECT_EQ(optimizer_request(h.sender(), EngineCommand::state()).error(), "otimizador encerrado");
    // A default-made sender belongs to no channel and reads the same as an ended engine.
    EXPECT_EQ(optimizer_request(EngineSender(), EngineCommand::state()).error(), "otimizador encerrado");
}

// The ended engine's thread lets go of its receiving end after its last answer, possibly after
// a new engine took the channel up again: the new engine keeps receiving.
TEST(EngineChannel, AReceiverLetGoAfterTheChannelReopenedLeavesTheNewOneReceiving) {
    EngineChannel ch = engine_channel();
    ch.receiver.close();  // the engine's Shutdown, before its answer
    // With the receiver closed a message is refused, not queued for a later engine.
    EXPECT_FALSE(ch.sender.send(ProcessStarted{4}));
    // Gives the same channel a new receiving end, so senders handed out earlier work again without
    // being replaced.
    auto again = engine_channel_reopen(ch.sender);
    ASSERT_TRUE(again);
    { EngineReceiver ended = std::move(ch.receiver); }  // the old thread ends now
    // Would fail if destroying the old receiver closed the channel a second time.
    EXPECT_TRUE(ch.sender.send(ProcessStarted{8}));
    std::optional<EngineMsg> msg;
    ASSERT_EQ(again->recv_until(clk::mono(), msg), RecvStatus::Message);
    EXPECT_EQ(std::get<ProcessStarted>(*msg).pid, 8u);
}

// The program's end stops waiting for an engine held in work it cannot end: the command in its
// hands and the queued ones answer at once, and the engine, should it go on, finds its channel
// closed; its own late answer is dropped.
TEST(EngineChannel, AnEngineLeftByTheEndAnswersItsWaitersAtOnce) {
    zt::testing::TempMachine machine;
    auto gate = std::make_shared<Gate>();
    EngineOptions o;
    o.hooks.handlers[kTag(EngineCommandTag::Simulate)] = [gate](EngineState&, const EngineCommand&) -> Status {
        gate->pass();
        return {};
    };
    EngineHarness h(std::move(o));
    auto held = std::async(std::launch::async, [&] { return h.request(EngineCommand::simulate("competitivo")); });
    gate->wait_entered();
    // Counts how often the wait asks whether to give up; answering true on the third time makes
    // shutdown_for_exit leave the engine behind.
    std::atomic<int> asked{0};
    const ExitClose r = shutdown_for_exit(
        h.sender(),
        [&](bool taken) {
            EXPECT_FALSE(taken);  // queued behind the held command
            return ++asked >= 3;
        },
        "cancelado: o Zantor está sendo fechado");
    // Left, not Closed: the engine still sits in the gate and has not taken the Shutdown.
    EXPECT_EQ(r, ExitClose::Left);
    // Ready although the gate is still shut, so the answer cannot have come from the handler.
    ASSERT_EQ(held.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(held.get().error(), "cancelado: o Zantor está sendo fechado");
    // A later request reads that the program is closing, as the ones in hand did.
    EXPECT_EQ(h.request(EngineCommand::state()).error(), "cancelado: o Zantor está sendo fechado");
    gate->release();  // the engine goes on, and ends: its channel reads as closed
    h.stop();
}

// An engine that takes its close up is waited for, and reads as closed once it answered.
TEST(EngineChannel, TheCloseOfTheEndIsTakenAndAnswered) {
    zt::testing::TempMachine machine;
    EngineHarness h;
    // The callback never gives up, so this returns because the engine answered.
    EXPECT_EQ(shutdown_for_exit(h.sender(), [](bool) { return false; }, "x"), ExitClose::Closed);
    // Here the callback would give up at once, yet the result is Gone: the closed channel is
    // noticed without waiting.
    EXPECT_EQ(shutdown_for_exit(h.sender(), [](bool) { return true; }, "x"), ExitClose::Gone);
    h.stop();
}

TEST(OptimizerRequest, TimesOutAfter300SecondsAndTheLateReplyIsDropped) {
    zt::testing::TempMachine machine;
    auto gate = std::make_shared<Gate>();
    EngineOptions o;
    o.hooks.handlers[kTag(EngineCommandTag::Simulate)] = [gate](EngineState&, const EngineCommand&) -> Status {
        gate->pass();
        return {};
    };
    EngineHarness h(std::move(o));
    auto slow = std::async(std::launch::async, [&] { return h.request(EngineCommand::simulate("competitivo")); });
    gate->wait_entered();
    auto queued = std::async(std::launch::async, [&] { return h.request(EngineCommand::state()); });
    // The two waits are the callers' own; the engine is held in the gate. Both must have fixed
    // their deadlines before the clock moves.
    ASSERT_TRUE(clk::await_timed_waits(2));

    // One second short of the limit: both callers wake, see 299 of 300 seconds and wait again.
    h.advance(299s);
    ASSERT_TRUE(clk::await_timed_waits(2));
    EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);
    h.advance(1s);
    EXPECT_EQ(slow.get().error(), "otimizador não respondeu");
    // The limit counts from the request, not from when the engine takes it up: this one was still
    // queued and expires with the other.
    EXPECT_EQ(queued.get().error(), "otimizador não respondeu");

    gate->release();
    // The engine first finishes the held command and the queued one, whose replies find nobody,
    // and then serves this request as usual.
    auto fresh = h.request(EngineCommand::state());
    EXPECT_TRUE(fresh) << fresh.error();
}

TEST(OptimizerRequest, ReplyDroppedUnansweredWhenTheEngineEnds) {
    zt::testing::TempMachine machine;
    auto gate = std::make_shared<Gate>();
    EngineOptions o;
    o.hooks.handlers[kTag(EngineCommandTag::Simulate)] = [gate](EngineState&, const EngineCommand&) -> Status {
        gate->pass();
        return err(std::string("simulação recusada"));
    };
    EngineHarness h(std::move(o));
    auto first = std::async(std::launch::async, [&] { return h.request(EngineCommand::simulate("competitivo")); });
    gate->wait_entered();
    auto shutdown = std::async(std::launch::async, [&] { return h.request(EngineCommand::shutdown()); });
    // Makes sure the Shutdown request has been sent before the next one, since the order in the
    // queue decides the outcome.
    ASSERT_TRUE(clk::await_timed_waits(2));
    auto behind = std::async(std::launch::async, [&] { return h.request(EngineCommand::state()); });
    ASSERT_TRUE(clk::await_timed_waits(3));
    gate->release();

    // The command in hand ends normally and its own error still reaches its caller.
    EXPECT_EQ(first.get().error(), "simulação recusada");
    EXPECT_TRUE(shutdown.get());
    // This request was accepted into the queue, so it reads as unanswered when its reply sender is
    // dropped. One sent after the end is refused at once with "otimizador encerrado".
    EXPECT_EQ(behind.get().error(), "otimizador não respondeu");
}

TEST(OptimizerRequest, AnInternalFaultEndsTheEngineNotTheProgram) {
    zt::testing::TempMachine machine;
    EngineOptions o;
    o.hooks.handlers[kTag(EngineCommandTag::Simulate)] = [](EngineState&, const EngineCommand&) -> Status {
        // The exception leaves the handler on the engine thread; uncaught there, it would end the
        // whole process.
        return Json("texto").get<int>() ? Status() : Status();  // throws a type error
    };
    EngineHarness h(std::move(o));
    // The request that hit the fault loses its reply, while the next one already finds the channel
    // closed.
    EXPECT_EQ(h.request(EngineCommand::simulate("competitivo")).error(), "otimizador não respondeu");
    EXPECT_EQ(h.request(EngineCommand::state()).error(), "otimizador encerrado");
}

TEST(OptimizerRequest, ConcurrentCallersEachGetTheirOwnView) {
    zt::testing::TempMachine machine;
    EngineHarness h;
    const std::vector<std::string> ids = {"competitivo", "jogo-live", "dia-a-dia", "pc-padrao"};
    std::vector<std::future<int>> callers;
    // Eight callers with five loads each make 40 requests. The ids are staggered so that callers
    // ask for different documents at the same time: caller 3 in round 2 takes index 5 % 4 = 1,
    // "jogo-live".
    for (size_t t = 0; t < 8; ++t)
        callers.push_back(std::async(std::launch::async, [&, t] {
            // Counted here and checked on the test's thread through the future.
            int wrong = 0;
            for (size_t k = 0; k < 5; ++k) {
                const std::string& id = ids[(t + k) % ids.size()];
                auto v = h.request(EngineCommand::load_builtin(id));
                // Holds because the view is built right after its own command, before the engine
                // takes the next one; otherwise another caller's document could show up.
                if (!v || v->profiles_source != profiles::read_builtin_profile(id).label || v->profiles.size() != 1 ||
                    v->profiles[0].id != id)
                    ++wrong;
            }
            return wrong;
        }));
    for (auto& c : callers) EXPECT_EQ(c.get(), 0);
}

TEST(EngineLoop, IdleEngineWakesHourlyAndIgnoresProcessStarts) {
    zt::testing::TempMachine machine;
    EngineHarness h;
    const auto t0 = h.clock.mono();
    // With no profile active there is no deadline to meet, and the wait falls back to an hour.
    EXPECT_EQ(h.wait_number(1), t0 + 3600s);
    h.advance(3600s);
    EXPECT_EQ(h.wait_number(2), t0 + 7200s);

    // With no profile active this causes the third wait but no journal entry, so the newest entry
    // below is still the load from start-up. The request after it causes the fourth.
    ASSERT_TRUE(h.sender().send(ProcessStarted{4242}));
    auto v = h.request(EngineCommand::state());
    ASSERT_TRUE(v);
    ASSERT_FALSE(v->log.empty());
    EXPECT_EQ(v->log[0].event, "profiles-loaded");
    EXPECT_EQ(h.wait_number(4), t0 + 7200s);  // an hour after the time-out
}

TEST(EngineLoop, ProcessStartedReconcilesAndLooksAgainThreeSecondsLater) {
    zt::testing::TempMachine machine;
    auto seen = std::make_shared<Seen>();
    EngineHarness h(active_options(seen, false));
    const auto t0 = h.clock.mono();
    // Accounts for the second wait. The process start then leads to the third and the state
    // request to the fourth, which explains the numbers below.
    ASSERT_TRUE(h.request(EngineCommand::activate("competitivo")));
    ASSERT_TRUE(h.sender().send(ProcessStarted{42}));
    auto v = h.request(EngineCommand::state());
    ASSERT_TRUE(v);
    EXPECT_EQ(v->active_profile, "competitivo");
    const JournalEntry& e = v->log.at(0);
    // Compared from "event" onwards, leaving out what the line holds before it.
    EXPECT_EQ(journal_line(e).substr(journal_line(e).find("\"event\"")),
              R"("event":"process-started","ok":true,"dryRun":false,"message":"watcher WMI: PID 42 iniciou"})");
    // Safe to compare after the request: the engine handles messages in order, so the process
    // start was finished before the view was built.
    EXPECT_EQ(seen->reconciles, 1);
    EXPECT_EQ(h.wait_number(3), t0 + 3s);  // overrides the 30 s the reconciliation set
    EXPECT_EQ(h.wait_number(4), t0 + 3s);

    // Reaches the follow-up pass. Its hook sets the usual 30 seconds, and this time they stand,
    // giving t0 + 33 s.
    h.advance(3s);
    EXPECT_EQ(h.wait_number(5), t0 + 3s + 30s);
    EXPECT_EQ(seen->reconciles, 2);
    // The start and its follow-up look at new processes; the periodic pass at all of them.
    h.advance(30s);
    // The periodic pass runs at 33 s and sets the next one for 63 s.
    EXPECT_EQ(h.wait_number(6), t0 + 3s + 60s);
    std::lock_guard l(seen->m);
    EXPECT_EQ(seen->scopes,
              (std::vector<ReconcileScope>{ReconcileScope::Started, ReconcileScope::Started, ReconcileScope::All}));
}

TEST(EngineLoop, WatcherFailureFallsBackToPolling) {
    zt::testing::TempMachine machine;
    auto seen = std::make_shared<Seen>();
    EngineHarness h(active_options(seen, false));
    const auto t0 = h.clock.mono();
    ASSERT_TRUE(h.request(EngineCommand::activate("competitivo")));
    // The text is what a failing watcher sends; the journal must keep it whole and append the
    // fallback to it.
    ASSERT_TRUE(h.sender().send(WatcherFailed{"watcher WMI: falha de teste (0x80041003)"}));
    auto v = h.request(EngineCommand::state());
    ASSERT_TRUE(v);
    EXPECT_EQ(v->watcher, "varredura NtQuerySystemInformation (diferença de PIDs)");
    const JournalEntry& e = v->log.at(0);
    EXPECT_EQ(e.event, "FALLBACK_USED");
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.profile, "competitivo");
    EXPECT_EQ(e.message, "watcher WMI: falha de teste (0x80041003) — usando varredura NtQuerySystemInformation");
    EXPECT_TRUE(seen->watcher_stop->load());  // told to stop, not waited for
    // The lost watcher is replaced by a poll one second after the failure, well before the hourly
    // wake-up.
    EXPECT_EQ(h.wait_number(3), t0 + 1000ms);  // the document's poll_interval_ms
}

TEST(EngineLoop, PollingReconcilesOnceForTheFirstNewWatchedProcess) {
    zt::testing::TempMachine machine;
    auto seen = std::make_shared<Seen>();
    EngineOptions o = active_options(seen, false);
    // Copied before the slot is overwritten, so the new handler can call the earlier one and then
    // switch to polling.
    auto activate = o.hooks.handlers[kTag(EngineCommandTag::Activate)];
    o.hooks.handlers[kTag(EngineCommandTag::Activate)] = [activate](EngineState& st, const EngineCommand& c) {
        auto r = activate(st, c);
        // Stops the fake watcher's thread before the handle is dropped, leaving polling as the way
        // new processes are noticed.
        watcher_stop(std::move(*st.watcher));
        st.watcher.reset();
        st.poll_interval = 1000ms;
        st.poll_deadline = clk::mono() + 1000ms;
        return r;
    };
    EngineHarness h(std::move(o));
    const auto t0 = h.clock.mono();
    ASSERT_TRUE(h.request(EngineCommand::activate("competitivo")));
    EXPECT_EQ(h.wait_number(2), t0 + 1000ms);

    // Three processes start between two polls: an unwatched one, then two watched ones, the first
    // spelled in capitals to show that names match without regard to case.
    const auto other = sim::start_process({{"name", "notepad.exe"}}).value()["pid"].get<uint32_t>();
    const auto first = sim::start_process({{"name", "GAME.exe"}}).value()["pid"].get<uint32_t>();
    (void)sim::start_process({{"name", "game.exe"}});
    h.advance(1000ms);
    // Polling goes on at the same interval after a find: from 1000 ms to 2000 ms.
    EXPECT_EQ(h.wait_number(3), t0 + 2000ms);
    // Two watched processes appeared, yet one pass is enough, as a reconciliation is not tied to a
    // single PID.
    EXPECT_EQ(seen->reconciles, 1);
    auto v = h.request(EngineCommand::state());
    ASSERT_TRUE(v);
    size_t started = 0;
    for (const auto& e : v->log)
        if (e.event == "process-started") ++started;
    EXPECT_EQ(started, 1u);
    // Names the first watched process, not the unwatched one started before it. The prefix lacks
    // "WMI", which tells polling from the watcher.
    EXPECT_EQ(v->log.at(0).message, fmt::format("watcher: PID {} iniciou", first));
    EXPECT_NE(first, other);

    h.advance(1000ms);  // nothing new: no reconciliation
    // The state request took the fourth wait, so the second poll leads to the fifth.
    EXPECT_EQ(h.wait_number(5), t0 + 3000ms);
    EXPECT_EQ(seen->reconciles, 1);
}

TEST(EngineLoop, ClosedChannelClosesTheProfile) {
    zt::testing::TempMachine machine;
    auto seen = std::make_shared<Seen>();
    EngineHarness h(active_options(seen, true));
    ASSERT_TRUE(h.request(EngineCommand::activate("competitivo")));
    // Read the reasons after the join: no reply marks the moment at which the engine closes the
    // profile here.
    h.drop_sender_and_join();
    std::lock_guard l(seen->m);
    EXPECT_EQ(seen->closing_reasons, std::vector<std::string>{"canal da UI fechado"});
}

TEST(EngineLoop, ShutdownClosesTheActiveProfileBeforeAnswering) {
    zt::testing::TempMachine machine;
    auto seen = std::make_shared<Seen>();
    // The default closing hook is kept, so the real journal entry can be checked.
    EngineHarness h(active_options(seen, false));
    ASSERT_TRUE(h.request(EngineCommand::activate("competitivo")));
    auto v = h.request(EngineCommand::shutdown());
    ASSERT_TRUE(v) << v.error();
    EXPECT_FALSE(v->active_profile);
    EXPECT_EQ(v->watcher, "inativo");
    EXPECT_TRUE(seen->watcher_ended);  // stopped and waited for before the answer
    // The newest entry is the close. It still names the profile, although the view no longer has
    // an active one.
    EXPECT_EQ(v->log.at(0).event, "profile-deactivate");
    EXPECT_EQ(v->log.at(0).message, "perfil Competitivo fechado (encerramento do app)");
    EXPECT_EQ(v->log.at(0).profile, "competitivo");
}

}  // namespace
}  // namespace zt::opt

namespace zt::opt {
namespace {

// Once the program's end has marked the engine closing, a command still queued before its Shutdown
// is answered that the program closes, without running (it would only hold the close up or change
// what the close puts back); the Shutdown still closes the profile, and says what it left before
// its answer (engine_close_left).
TEST(EngineLoop, WhileTheEndComesQueuedCommandsAreAnsweredWithoutRunning) {
    zt::testing::TempMachine machine;
    auto seen = std::make_shared<Seen>();
    EngineHarness h(active_options(seen, false));
    ASSERT_TRUE(h.request(EngineCommand::activate("competitivo")));
    // Before the close there is no report yet; this is different from the empty report expected at
    // the end.
    EXPECT_FALSE(engine_close_left(h.sender()));
    engine_mark_closing(h.sender());
    auto simulated = h.request(EngineCommand::simulate("competitivo"));
    ASSERT_FALSE(simulated);
    // The sentence tells that the command was cancelled and not carried out, as Simulate would
    // otherwise have succeeded or given its own error.
    EXPECT_EQ(simulated.error(), "cancelado: o Zantor está sendo fechado");
    // Marking the engine as closing does not close its channel: the Shutdown is still taken up and
    // answered.
    EXPECT_EQ(shutdown_for_exit(h.sender(), [](bool) { return false; }, "x"), ExitClose::Closed);
    auto left = engine_close_left(h.sender());
    ASSERT_TRUE(left);
    // Present but empty: the close finished and left nothing behind.
    EXPECT_TRUE(left->empty());
    h.stop();
}

}  // namespace
}  // namespace zt::opt
