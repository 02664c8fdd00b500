#include "agent/optimizer/engine/engine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include <exception>

#include <fmt/format.h>

#include "platform/cancel.h"
#include "platform/thread.h"

#include "agent/optimizer/engine/engine_commands.h"
#include "agent/optimizer/engine/leftovers.h"
#include "agent/optimizer/ops/power.h"
#include "agent/optimizer/apply/lifecycle.h"
#include "agent/optimizer/engine/startup.h"
#include "common/text.h"

namespace zt::opt {

// ---------------------------------------------------------------------------------------------
// The loop

namespace {

// The earlier deadline, or an hour from now; none when that cannot be told (no limit).
std::optional<clk::MonoTime> next_wake(const EngineState& st) {
    std::optional<clk::MonoTime> at = st.reconcile_deadline;
    if (st.poll_deadline && (!at || *st.poll_deadline < *at)) at = st.poll_deadline;
    if (!at) at = clk::mono_after_seconds(3600);
    if (*at == clk::MonoTime::max()) return std::nullopt;
    return at;
}

// A started process is looked at again 3 s later, in a pass over the new processes only.
void follow_up(EngineState& st) {
    st.reconcile_deadline = clk::mono_after_seconds(3);
    st.follow_up_deadline = st.reconcile_deadline;
}

void on_process_started(EngineState& st, uint32_t pid) {
    if (!st.active_profile) return;
    journal_append(st.journal, JournalEntry::now("process-started", true, fmt::format("watcher WMI: PID {} iniciou", pid)));
    st.hooks.reconcile(st, ReconcileScope::Started);
    follow_up(st);
}

void on_watcher_failed(EngineState& st, const std::string& text) {
    st.watcher.reset();  // told to stop; its thread is not waited for
    if (!st.active_profile) return;
    pid_diff_watch(st);
    JournalEntry e =
        JournalEntry::now("FALLBACK_USED", false, fmt::format("{} — usando varredura NtQuerySystemInformation", text));
    e.profile = st.active_profile->id;
    journal_append(st.journal, std::move(e));
}

// The poll step: looks at the processes new since the last scan; one reconciliation at most.
void poll_tick(EngineState& st) {
    st.poll_deadline = clk::mono_after_millis(static_cast<uint64_t>(st.poll_interval.count()));
    st.hooks.memory_pressure_check(st);
    if (!processes::proc_scan(st.scanner)) return;
    std::optional<uint32_t> started;
    for (uint32_t pid : st.scanner.new_pids()) {
        const processes::ProcessRecord* rec = st.scanner.find(pid);
        if (!rec) continue;
        const bool watched = std::any_of(st.watched_images.begin(), st.watched_images.end(),
                                         [&](const std::string& img) { return text::iequals_ascii(img, rec->image()); });
        const bool child = std::find(st.plan_pids.begin(), st.plan_pids.end(), rec->parent_pid) != st.plan_pids.end();
        if (watched || child) {
            started = pid;
            break;
        }
    }
    if (!started) return;
    journal_append(st.journal, JournalEntry::now("process-started", true, fmt::format("watcher: PID {} iniciou", *started)));
    st.hooks.reconcile(st, ReconcileScope::Started);
    follow_up(st);
}

void on_timeout(EngineState& st) {
    if (!st.active_profile) {
        st.reconcile_deadline.reset();
        st.poll_deadline.reset();
        return;
    }
    if (st.poll_deadline && clk::mono() >= *st.poll_deadline) poll_tick(st);
    if (st.reconcile_deadline && clk::mono() >= *st.reconcile_deadline) {
        const bool follow = st.follow_up_deadline == st.reconcile_deadline;
        st.follow_up_deadline.reset();
        st.hooks.reconcile(st, follow ? ReconcileScope::Started : ReconcileScope::All);
    }
}

}  // namespace

void engine_loop(EngineState& st, EngineReceiver& rx, const std::function<void(std::optional<clk::MonoTime>)>& on_wait) {
    for (;;) {
        const auto wake = next_wake(st);
        if (on_wait) on_wait(wake);
        std::optional<EngineMsg> msg;
        // On an internal fault the channel closes before the reply in hand is dropped, so
        // every later request learns at once that the engine is gone.
        struct CloseOnFault {
            EngineReceiver& rx;
            int before = std::uncaught_exceptions();
            ~CloseOnFault() {
                if (std::uncaught_exceptions() > before) rx.close();
            }
        } close_on_fault{rx};
        const RecvStatus status = rx.recv_until(wake, msg);
        if (status == RecvStatus::Closed) {
            st.hooks.deactivate_profile(st, "canal da UI fechado");
            return;
        }
        // Each step's store changes go to the record file, and the store file is written whole
        // once when the step ends, before its answer.
        StoreBatch batch(st.actions ? &st.actions->store : nullptr);
        if (status == RecvStatus::TimedOut) {
            if (!engine_closing(st.own_sender)) on_timeout(st);
            continue;
        }
        if (auto* c = std::get_if<Command>(&*msg)) {
            if (c->command.tag == EngineCommandTag::Shutdown) {
                st.hooks.deactivate_profile(st, "encerramento do app");
                batch.end();
                // The end knows what stays even when it stops waiting for the view.
                engine_publish_close(st.own_sender,
                                     st.actions ? turbo_leftovers(st.actions->store) : std::vector<TurboLeftover>{});
                OptimizerView view = build_view(st);
                rx.close();  // later requests learn at once that the engine is gone
                c->reply.send(std::move(view));
                return;
            }
            // The program ends and its Shutdown is on its way: a command queued before it would only
            // hold the close up (a plan's scan) or change what the close then puts back.
            if (engine_closing(st.own_sender)) {
                c->reply.send(err(std::string(cancel::kEncerrando)));
                continue;
            }
            auto done = engine_dispatch(st, c->command);
            batch.end();
            // The program ends and its Shutdown comes next: no view is built for a page that closes.
            if (engine_closing(st.own_sender)) c->reply.send(err(std::string(cancel::kEncerrando)));
            else if (done && c->command.tag == EngineCommandTag::PerfilAtivo) c->reply.send(build_profile_view(st));
            else if (done) c->reply.send(build_view(st));
            else c->reply.send(err(done.error()));
        } else if (auto* p = std::get_if<ProcessStarted>(&*msg)) {
            on_process_started(st, p->pid);
        } else {
            on_watcher_failed(st, std::get<WatcherFailed>(*msg).text);
        }
    }
}

void engine_thread(EngineInputs inputs) {
    EngineReceiver receiver = std::move(inputs.receiver);
    auto on_wait = std::move(inputs.options.on_wait);
    const std::shared_ptr<EngineGate> gate = gate_of(receiver.core_);
    thread::set_current_name("pravik-optimizer");
    // Before anything is read: from now on every switch of the active power scheme is noted.
    power_scheme_watcher();
    try {
        EngineState st = engine_start_up(inputs);
        // The program's end may take the state over while the engine waits on an elevated batch.
        struct Published {
            EngineGate* gate;
            Published(EngineGate* g, EngineState& st) : gate(g) {
                if (!gate) return;
                std::lock_guard l(gate->m);
                gate->state = &st;
            }
            ~Published() {
                if (!gate) return;
                std::lock_guard l(gate->m);
                gate->state = nullptr;
            }
        } published(gate.get(), st);
        if (gate) st.hooks.run_elevated = gated(gate, std::move(st.hooks.run_elevated));
        engine_loop(st, receiver, on_wait);
    } catch (const HandedOver&) {
        // The program's end took the state over and has finished with it: nothing more is done.
        receiver.close();
    } catch (const std::exception& e) {
        // An unexpected fault ends the engine, not the program: the request in hand is dropped
        // unanswered, later ones learn the engine is gone, and the next start reverts what
        // was left applied.
        fmt::print(stderr, "[pravik] otimizador encerrado por falha interna: {}\n", e.what());
        receiver.close();
    }
}

Result<RunningEngine> engine_start(EngineOptions options) {
    EngineChannel ch = engine_channel();
    EngineInputs inputs{std::move(ch.receiver), ch.sender.internal(), std::move(options)};
    try {
        std::thread t(engine_thread, std::move(inputs));
        return RunningEngine{std::move(ch.sender), std::move(t)};
    } catch (const std::system_error& e) {
        return err(fmt::format("não consegui iniciar a thread do otimizador: {}", e.what()));
    }
}

}  // namespace zt::opt
