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
// Timed waits

namespace {

struct Waiter {
    std::mutex* m;
    std::condition_variable* cv;
};

struct WaitRegistry {
    std::mutex m;
    std::condition_variable changed;
    std::vector<Waiter> waiters;
};

WaitRegistry& registry() {
    static WaitRegistry r;
    return r;
}

// Keeps a waiter known to wake_timed_waits while it lives. Never created or destroyed while the
// waiter's own mutex is held (wake_timed_waits locks the registry first, then each waiter's mutex).
class Registration {
public:
    Registration(std::mutex& m, std::condition_variable& cv) : w_{&m, &cv} {
        auto& r = registry();
        std::lock_guard l(r.m);
        r.waiters.push_back(w_);
        r.changed.notify_all();
    }
    ~Registration() {
        auto& r = registry();
        std::lock_guard l(r.m);
        auto it = std::find_if(r.waiters.begin(), r.waiters.end(), [&](const Waiter& w) { return w.cv == w_.cv; });
        if (it != r.waiters.end()) r.waiters.erase(it);
        r.changed.notify_all();
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    Waiter w_;
};

// The longest single sleep; the clock is read again after it.
constexpr auto kMaxSlice = std::chrono::hours(24);

// Waits on cv until done() or the deadline (none or the clock's last instant: no limit) passes on
// clk::mono(). lk holds the mutex cv is used with, on entry and on return.
template <class Done>
void timed_wait(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, std::optional<clk::MonoTime> deadline,
                Done done) {
    if (done()) return;
    if (deadline && *deadline != clk::MonoTime::max() && clk::mono() >= *deadline) return;
    lk.unlock();
    {
        Registration reg(*lk.mutex(), cv);
        lk.lock();
        while (!done()) {
            if (!deadline || *deadline == clk::MonoTime::max()) {
                cv.wait(lk);
                continue;
            }
            const auto now = clk::mono();
            if (now >= *deadline) break;
            auto left = *deadline - now;
            if (left > kMaxSlice) left = kMaxSlice;
            cv.wait_for(lk, left);
        }
        lk.unlock();
    }
    lk.lock();
}

// now + units x unit, or the clock's last instant when that does not fit.
clk::MonoTime saturating_after(uint64_t units, std::chrono::nanoseconds unit) {
    const auto now = clk::mono();
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(clk::MonoTime::max() - now);
    if (units >= static_cast<uint64_t>(left.count() / unit.count())) return clk::MonoTime::max();
    return now + std::chrono::duration_cast<clk::MonoTime::duration>(unit * static_cast<int64_t>(units));
}

}  // namespace

void wake_timed_waits() {
    auto& r = registry();
    std::lock_guard l(r.m);
    for (const Waiter& w : r.waiters) {
        std::lock_guard wl(*w.m);
        w.cv->notify_all();
    }
}

size_t timed_waits_now() {
    auto& r = registry();
    std::lock_guard l(r.m);
    return r.waiters.size();
}

bool await_timed_waits(size_t n, std::chrono::milliseconds real_limit) {
    auto& r = registry();
    std::unique_lock l(r.m);
    return r.changed.wait_for(l, real_limit, [&] { return r.waiters.size() >= n; });
}

void timed_wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, clk::MonoTime deadline,
                      const std::function<bool()>& done) {
    timed_wait(lk, cv, deadline, done);
}

clk::MonoTime mono_after_seconds(uint64_t seconds) { return saturating_after(seconds, std::chrono::seconds(1)); }
clk::MonoTime mono_after_millis(uint64_t millis) { return saturating_after(millis, std::chrono::milliseconds(1)); }

// ---------------------------------------------------------------------------------------------
// Reply channel

struct ReplySlot {
    std::mutex m;
    std::condition_variable cv;
    std::optional<EngineReply> reply;
    bool sender_done = false;  // answered or dropped
    bool receiver_gone = false;
    bool taken = false;  // the engine took the command out of its channel
};

std::pair<ReplySender, ReplyReceiver> reply_channel() {
    auto slot = std::make_shared<ReplySlot>();
    return {ReplySender(slot), ReplyReceiver(slot)};
}

ReplySender& ReplySender::operator=(ReplySender&& o) noexcept {
    if (this != &o) {
        close();
        slot_ = std::move(o.slot_);
    }
    return *this;
}

ReplySender::~ReplySender() { close(); }

void ReplySender::close() {
    if (!slot_) return;
    {
        std::lock_guard l(slot_->m);
        slot_->sender_done = true;
        slot_->cv.notify_all();
    }
    slot_.reset();
}

void ReplySender::send(EngineReply reply) {
    if (!slot_) return;
    {
        std::lock_guard l(slot_->m);
        if (!slot_->receiver_gone && !slot_->sender_done) slot_->reply.emplace(std::move(reply));
    }
    close();
}

ReplyReceiver::~ReplyReceiver() {
    if (!slot_) return;
    std::lock_guard l(slot_->m);
    slot_->receiver_gone = true;
    slot_->reply.reset();
}

std::optional<EngineReply> ReplyReceiver::wait_until(clk::MonoTime deadline) {
    std::unique_lock l(slot_->m);
    timed_wait(l, slot_->cv, deadline, [&] { return slot_->reply.has_value() || slot_->sender_done; });
    if (!slot_->reply) return std::nullopt;
    std::optional<EngineReply> out = std::move(slot_->reply);
    slot_->reply.reset();
    return out;
}

std::optional<EngineReply> ReplyReceiver::wait_real_for(std::chrono::milliseconds limit) {
    std::unique_lock l(slot_->m);
    slot_->cv.wait_for(l, limit, [&] { return slot_->reply.has_value() || slot_->sender_done; });
    if (!slot_->reply) return std::nullopt;
    std::optional<EngineReply> out = std::move(slot_->reply);
    slot_->reply.reset();
    return out;
}

bool ReplyReceiver::taken() const {
    std::lock_guard l(slot_->m);
    return slot_->taken;
}

bool ReplyReceiver::dropped() const {
    std::lock_guard l(slot_->m);
    return slot_->sender_done && !slot_->reply;
}

// ---------------------------------------------------------------------------------------------
// Engine channel

// Where the engine thread stands for the program's end: inside an elevated batch or not, and
// whether the end took its state over (engine_take_over).
struct EngineGate {
    std::mutex m;
    std::condition_variable cv;
    EngineState* state = nullptr;         // the running engine's, while its loop runs
    const ElevatedBatch* batch = nullptr;  // the batch the engine waits on, while it is inside one
    bool taken = false;                    // the end took the state over: the engine touches it no more
    bool done = false;                     // ... and has finished with it
    bool released = false;                 // the engine taken over may end its thread (engine_release)
};

// Unwinds an engine thread taken over; caught only by engine_thread.
struct HandedOver {};

struct ChannelCore {
    std::mutex m;
    std::condition_variable cv;
    std::deque<EngineMsg> queue;
    size_t outside_senders = 0;
    bool receiver_alive = true;
    bool left = false;                 // engine_channel_leave: nobody waits for this engine any more
    std::atomic<bool> closing{false};  // engine_mark_closing: the program ends
    std::atomic<bool> gave_way{false};  // engine_gave_way: the engine stopped its work for that end
    std::atomic<bool> cut_now{false};   // engine_cut_close_now
    std::atomic<int64_t> cut_at{INT64_MAX};  // engine_cut_close_at, steady_clock ticks
    std::optional<std::vector<TurboLeftover>> close_left;  // engine_publish_close (under m)
    std::weak_ptr<ReplySlot> in_hand;  // the reply of the command the engine took last
    std::shared_ptr<EngineGate> gate = std::make_shared<EngineGate>();
};

EngineChannel engine_channel() {
    auto core = std::make_shared<ChannelCore>();
    EngineChannel ch;
    ch.sender = EngineSender(core, false);
    ch.receiver = EngineReceiver(core);
    return ch;
}

EngineSender::EngineSender(std::shared_ptr<ChannelCore> core, bool internal)
    : core_(std::move(core)), internal_(internal) {
    if (core_ && !internal_) {
        std::lock_guard l(core_->m);
        ++core_->outside_senders;
    }
}

EngineSender::EngineSender(const EngineSender& o) : EngineSender(o.core_, o.internal_) {}

EngineSender::EngineSender(EngineSender&& o) noexcept : core_(std::move(o.core_)), internal_(o.internal_) {
    o.core_.reset();
}

EngineSender& EngineSender::operator=(EngineSender o) noexcept {
    drop();
    core_ = std::move(o.core_);
    internal_ = o.internal_;
    o.core_.reset();
    return *this;
}

EngineSender::~EngineSender() { drop(); }

void EngineSender::drop() {
    if (!core_) return;
    if (!internal_) {
        std::lock_guard l(core_->m);
        if (--core_->outside_senders == 0) core_->cv.notify_all();
    }
    core_.reset();
}

bool EngineSender::send(EngineMsg msg) const {
    if (!core_) return false;
    {
        std::lock_guard l(core_->m);
        if (core_->receiver_alive && !core_->left) {
            core_->queue.push_back(std::move(msg));
            core_->cv.notify_all();
            return true;
        }
    }
    return false;  // msg (and a reply sender in it) is dropped here, outside the lock
}

EngineSender EngineSender::internal() const { return EngineSender(core_, true); }

std::optional<EngineReceiver> engine_channel_reopen(const EngineSender& sender) {
    if (!sender.core_) return std::nullopt;
    std::lock_guard l(sender.core_->m);
    if (sender.core_->receiver_alive || sender.core_->left) return std::nullopt;
    sender.core_->receiver_alive = true;
    return EngineReceiver(sender.core_);
}

EngineReceiver& EngineReceiver::operator=(EngineReceiver&& o) noexcept {
    if (this != &o) {
        drop();
        core_ = std::move(o.core_);
    }
    return *this;
}

EngineReceiver::~EngineReceiver() { drop(); }

void EngineReceiver::drop() {
    if (!core_) return;
    close();
    core_.reset();
}

void EngineReceiver::close() {
    if (!core_) return;
    std::deque<EngineMsg> dropped;
    {
        std::lock_guard l(core_->m);
        core_->receiver_alive = false;
        dropped.swap(core_->queue);
    }
    // A closed receiver lets go of the channel: a new engine may take it up (reopen) before
    // this one's thread has ended, and nothing here may close it again.
    core_.reset();
    // Unanswered commands close their reply channels here.
}

RecvStatus EngineReceiver::recv_until(std::optional<clk::MonoTime> deadline, std::optional<EngineMsg>& out) {
    out.reset();
    if (!core_) return RecvStatus::Closed;
    std::unique_lock l(core_->m);
    timed_wait(l, core_->cv, deadline,
               [&] { return !core_->queue.empty() || core_->outside_senders == 0 || core_->left; });
    if (core_->left) return RecvStatus::Closed;
    if (!core_->queue.empty()) {
        out.emplace(std::move(core_->queue.front()));
        core_->queue.pop_front();
        if (auto* c = std::get_if<Command>(&*out); c && c->reply.slot_) {
            core_->in_hand = c->reply.slot_;
            std::lock_guard s(c->reply.slot_->m);
            c->reply.slot_->taken = true;
        }
        return RecvStatus::Message;
    }
    return core_->outside_senders == 0 ? RecvStatus::Closed : RecvStatus::TimedOut;
}

void engine_channel_leave(const EngineSender& sender, std::string_view text) {
    if (!sender.core_) return;
    std::deque<EngineMsg> queued;
    std::shared_ptr<ReplySlot> hand;
    {
        std::lock_guard l(sender.core_->m);
        sender.core_->left = true;
        queued.swap(sender.core_->queue);
        hand = sender.core_->in_hand.lock();
        sender.core_->cv.notify_all();
    }
    for (auto& m : queued)
        if (auto* c = std::get_if<Command>(&m)) c->reply.send(err(std::string(text)));
    if (hand) {
        // The engine still holds this reply's sender: the answer is given in its place, and the
        // engine's own, should it come, finds the reply taken.
        std::lock_guard l(hand->m);
        if (!hand->sender_done && !hand->receiver_gone) {
            hand->reply.emplace(err(std::string(text)));
            hand->sender_done = true;
        }
        hand->cv.notify_all();
    }
}

void engine_mark_closing(const EngineSender& sender) {
    if (sender.core_) sender.core_->closing.store(true);
}

bool engine_closing(const EngineSender& sender) { return sender.core_ && sender.core_->closing.load(); }

void engine_gave_way(const EngineSender& sender) {
    if (sender.core_) sender.core_->gave_way.store(true);
}

bool engine_giving_way(const EngineSender& sender) { return sender.core_ && sender.core_->gave_way.load(); }

void engine_cut_close_at(const EngineSender& sender, std::chrono::steady_clock::time_point at) {
    if (!sender.core_) return;
    const int64_t ticks = at.time_since_epoch().count();
    int64_t was = sender.core_->cut_at.load();
    while (ticks < was && !sender.core_->cut_at.compare_exchange_weak(was, ticks)) {
    }
}

void engine_cut_close_now(const EngineSender& sender) {
    if (sender.core_) sender.core_->cut_now.store(true);
}

CloseCut engine_close_cut(const EngineSender& sender) {
    if (!sender.core_) return CloseCut::None;
    if (sender.core_->cut_now.load()) return CloseCut::User;
    const int64_t at = sender.core_->cut_at.load();
    if (at != INT64_MAX && std::chrono::steady_clock::now().time_since_epoch().count() >= at) return CloseCut::Deadline;
    return CloseCut::None;
}

void engine_publish_close(const EngineSender& sender, std::vector<TurboLeftover> left) {
    if (!sender.core_) return;
    std::lock_guard l(sender.core_->m);
    sender.core_->close_left = std::move(left);
}

std::optional<std::vector<TurboLeftover>> engine_close_left(const EngineSender& sender) {
    if (!sender.core_) return std::nullopt;
    std::lock_guard l(sender.core_->m);
    return sender.core_->close_left;
}

ExitClose shutdown_for_exit(const EngineSender& sender, const std::function<bool(bool taken)>& leave,
                            std::string_view left_text, std::optional<OptimizerView>* view) {
    engine_mark_closing(sender);
    auto [tx, rx] = reply_channel();
    if (!sender.send(Command{EngineCommand::shutdown(), std::move(tx)})) return ExitClose::Gone;
    auto closed = [&](std::optional<EngineReply> r) {
        if (view && r && *r) *view = std::move(**r);
        return ExitClose::Closed;
    };
    for (;;) {
        if (auto r = rx.wait_real_for(std::chrono::milliseconds(10))) return closed(std::move(r));
        if (rx.dropped()) return ExitClose::Closed;
        // An engine that stopped its work for this close is on its way to it.
        if (!leave(rx.taken() || engine_giving_way(sender))) continue;
        engine_channel_leave(sender, left_text);
        // An answer that came in between still counts.
        if (auto r = rx.wait_real_for(std::chrono::milliseconds(0)); r && *r) return closed(std::move(r));
        return ExitClose::Left;
    }
}

namespace {

std::shared_ptr<EngineGate> gate_of(const std::shared_ptr<ChannelCore>& core) {
    if (!core) return nullptr;
    std::lock_guard l(core->m);
    return core->gate;
}

// The engine's elevated runner, through the gate: while it runs the engine's state may be taken
// over; back from it, an engine taken over waits to be released and then unwinds.
ElevatedRunner gated(std::shared_ptr<EngineGate> gate, ElevatedRunner inner) {
    if (!inner) return inner;
    return [gate = std::move(gate), inner = std::move(inner)](const ElevatedBatch& batch) {
        {
            std::lock_guard l(gate->m);
            // Taken over earlier (and released): no new prompt for an engine that is given up.
            if (gate->taken) throw HandedOver{};
            gate->batch = &batch;
        }
        auto answer = inner(batch);
        std::unique_lock l(gate->m);
        gate->batch = nullptr;
        if (!gate->taken) return answer;
        gate->cv.wait(l, [&] { return gate->done && gate->released; });
        throw HandedOver{};
    };
}

}  // namespace

bool engine_take_over(const EngineSender& sender, const std::function<void(EngineState&, const ElevatedBatch&)>& work) {
    auto gate = gate_of(sender.core_);
    if (!gate) return false;
    EngineState* st;
    const ElevatedBatch* batch;
    {
        std::lock_guard l(gate->m);
        if (gate->taken || !gate->state || !gate->batch) return false;
        gate->taken = true;
        st = gate->state;
        batch = gate->batch;
    }
    // The engine thread is inside its batch and, back from it, stops at the gate: from here on
    // this thread alone touches the state (and the batch, which lives in the engine's frame).
    struct Done {
        EngineGate& gate;
        ~Done() {
            std::lock_guard l(gate.m);
            gate.done = true;
            gate.cv.notify_all();
        }
    } done{*gate};
    work(*st, *batch);
    return true;
}

std::optional<ElevatedBatch> engine_batch_in_hand(const EngineSender& sender) {
    auto gate = gate_of(sender.core_);
    if (!gate) return std::nullopt;
    std::lock_guard l(gate->m);
    // Cleared under this lock before the engine's frame lets the batch go.
    if (!gate->batch) return std::nullopt;
    return *gate->batch;
}

void engine_release(const EngineSender& sender) {
    auto gate = gate_of(sender.core_);
    if (!gate) return;
    std::lock_guard l(gate->m);
    gate->released = true;
    gate->cv.notify_all();
}

EngineReply optimizer_request(const EngineSender& sender, EngineCommand command) {
    const clk::MonoTime deadline = mono_after_seconds(static_cast<uint64_t>(kRequestTimeout.count()));
    auto [tx, rx] = reply_channel();
    // An engine gone, or one that dropped the command, because the program ends says so.
    const auto gone = [&](std::string_view text) {
        return err(std::string(engine_closing(sender) ? cancel::kEncerrando : text));
    };
    if (!sender.send(Command{std::move(command), std::move(tx)})) return gone(kEngineGone);
    auto reply = rx.wait_until(deadline);
    if (!reply) return gone(kEngineNoAnswer);
    return std::move(*reply);
}

// ---------------------------------------------------------------------------------------------
// The loop

namespace {

// The earlier deadline, or an hour from now; none when that cannot be told (no limit).
std::optional<clk::MonoTime> next_wake(const EngineState& st) {
    std::optional<clk::MonoTime> at = st.reconcile_deadline;
    if (st.poll_deadline && (!at || *st.poll_deadline < *at)) at = st.poll_deadline;
    if (!at) at = mono_after_seconds(3600);
    if (*at == clk::MonoTime::max()) return std::nullopt;
    return at;
}

// A started process is looked at again 3 s later, in a pass over the new processes only.
void follow_up(EngineState& st) {
    st.reconcile_deadline = mono_after_seconds(3);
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
    st.poll_deadline = mono_after_millis(static_cast<uint64_t>(st.poll_interval.count()));
    st.hooks.memory_pressure_check(st);
    if (!proc_scan(st.scanner)) return;
    std::optional<uint32_t> started;
    for (uint32_t pid : st.scanner.new_pids()) {
        const ProcessRecord* rec = st.scanner.find(pid);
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
