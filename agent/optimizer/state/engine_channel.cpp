/*
 * Carries commands from many callers to one engine thread and brings each answer back through a
 * one-shot slot. A sender queues a message in ChannelCore, recv_until hands it to the engine, and
 * the ReplySender travelling inside the command fills the ReplySlot its caller waits on. At the
 * program's end, shutdown_for_exit marks the channel closing, queues a Shutdown and then either
 * gets its answer or abandons the engine through engine_channel_leave. Separately, the gate lets
 * another thread work on the engine's state while the engine thread is inside an elevated batch;
 * that thread goes on only when the work is done and engine_release was called.
 */
#include "agent/optimizer/state/engine_channel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "agent/optimizer/state/optimizer_view.h"
#include "platform/cancel.h"
#include "platform/timed_wait.h"

namespace zt::opt {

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
        // The slot held until now is closed first, so a caller still waiting on it wakes
        // unanswered instead of sitting out its deadline.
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
    // Released only after the lock's scope has ended: this may be the last reference, and it would
    // destroy the mutex with the slot. With slot_ empty, the destructor that follows a send does
    // nothing.
    slot_.reset();
}

void ReplySender::send(EngineReply reply) {
    if (!slot_) return;
    {
        std::lock_guard l(slot_->m);
        // sender_done can already be set here by engine_channel_leave, which answers in the
        // engine's place; that first answer then stands.
        if (!slot_->receiver_gone && !slot_->sender_done) slot_->reply.emplace(std::move(reply));
    }
    // Closing after the reply is stored is what wakes the waiter, so whoever sees sender_done also
    // sees the reply.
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
    clk::timed_wait_until(l, slot_->cv, deadline, [&] { return slot_->reply.has_value() || slot_->sender_done; });
    // No reply here means either the deadline or a dropped sender; dropped() tells the two apart.
    if (!slot_->reply) return std::nullopt;
    std::optional<EngineReply> out = std::move(slot_->reply);
    slot_->reply.reset();
    return out;
}

std::optional<EngineReply> ReplyReceiver::wait_real_for(std::chrono::milliseconds limit) {
    std::unique_lock l(slot_->m);
    // Waits on the condition variable directly rather than through clk, so an injected clock that
    // stands still cannot hold up the caller.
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
    // Also true once an answer has been read, since reading empties the slot; ask only after a
    // wait that returned nothing.
    return slot_->sender_done && !slot_->reply;
}

// ---------------------------------------------------------------------------------------------
// Engine channel

struct ChannelCore {
    std::mutex m;
    std::condition_variable cv;
    std::deque<EngineMsg> queue;
    // Counts the sending ends that are not internal; at zero, recv_until reports Closed once the
    // queue is empty.
    size_t outside_senders = 0;
    bool receiver_alive = true;
    bool left = false;                 // engine_channel_leave: nobody waits for this engine any more
    std::atomic<bool> closing{false};  // engine_mark_closing: the program ends
    std::atomic<bool> gave_way{false};  // engine_gave_way: the engine stopped its work for that end
    std::atomic<bool> cut_now{false};   // engine_cut_close_now
    // INT64_MAX stands for no deadline set.
    std::atomic<int64_t> cut_at{INT64_MAX};  // engine_cut_close_at, steady_clock ticks
    std::optional<std::vector<TurboLeftover>> close_left;  // engine_publish_close (under m)
    // Weak, so it does not keep a finished command's slot alive; lock() gives null once both ends
    // of the reply are gone.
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

// Goes through the main constructor so that a copy of an outside sender is counted too.
EngineSender::EngineSender(const EngineSender& o) : EngineSender(o.core_, o.internal_) {}

EngineSender::EngineSender(EngineSender&& o) noexcept : core_(std::move(o.core_)), internal_(o.internal_) {
    o.core_.reset();
}

EngineSender& EngineSender::operator=(EngineSender o) noexcept {
    // The by-value parameter already holds its own count, so assigning a sender to itself cannot
    // bring the count to zero in between.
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
        // The last outside sender wakes the receiver, which may be waiting without a deadline and
        // would otherwise not notice.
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

// Not counted in outside_senders: an engine holding a counted end of its own channel would never
// see it close.
EngineSender EngineSender::internal() const { return EngineSender(core_, true); }

std::optional<EngineReceiver> engine_channel_reopen(const EngineSender& sender) {
    if (!sender.core_) return std::nullopt;
    std::lock_guard l(sender.core_->m);
    // Refused while a receiver lives, so two engines never read one queue, and for good once the
    // channel was left.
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
    // Swapped out so that the messages are destroyed after the channel's lock is released;
    // destroying an unanswered command locks its reply slot and wakes its caller.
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
    // Destroys the message of the previous call before waiting, so a command still unanswered in
    // it closes its reply now.
    out.reset();
    if (!core_) return RecvStatus::Closed;
    std::unique_lock l(core_->m);
    clk::timed_wait_until(l, core_->cv, deadline.value_or(clk::MonoTime::max()),
                     [&] { return !core_->queue.empty() || core_->outside_senders == 0 || core_->left; });
    if (core_->left) return RecvStatus::Closed;
    // Checked before the sender count and the deadline. With one message queued and no outside
    // sender left, this call returns Message and the next one Closed.
    if (!core_->queue.empty()) {
        out.emplace(std::move(core_->queue.front()));
        core_->queue.pop_front();
        if (auto* c = std::get_if<Command>(&*out); c && c->reply.slot_) {
            // Remembered for engine_channel_leave, while taken tells shutdown_for_exit that the
            // command was picked up. The slot's lock is taken inside the channel's here; code that
            // needs both must keep that order.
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
        // From here send refuses messages, reopen gives nothing and recv_until answers Closed.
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
        // If the engine answered already, its answer stays; only an open slot gets the text.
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
    // Keeps the earliest deadline. With 500 stored, a call with 800 changes nothing and one with
    // 300 stores 300. A failed exchange reloads was, so a smaller value set meanwhile by another
    // thread ends the loop.
    while (ticks < was && !sender.core_->cut_at.compare_exchange_weak(was, ticks)) {
    }
}

void engine_cut_close_now(const EngineSender& sender) {
    if (sender.core_) sender.core_->cut_now.store(true);
}

CloseCut engine_close_cut(const EngineSender& sender) {
    if (!sender.core_) return CloseCut::None;
    // Tested first, so the user's request is the reason given even when the deadline has passed as
    // well.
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
    // None means no close was published yet; an empty list means one was published and left
    // nothing.
    return sender.core_->close_left;
}

ExitClose shutdown_for_exit(const EngineSender& sender, const std::function<bool(bool taken)>& leave,
                            std::string_view left_text, std::optional<OptimizerView>* view) {
    // Marked before the Shutdown is queued, so work under way can see it and stop before the
    // engine gets to that command.
    engine_mark_closing(sender);
    auto [tx, rx] = reply_channel();
    if (!sender.send(Command{EngineCommand::shutdown(), std::move(tx)})) return ExitClose::Gone;
    auto closed = [&](std::optional<EngineReply> r) {
        // An error answer leaves view untouched but still counts as Closed.
        if (view && r && *r) *view = std::move(**r);
        return ExitClose::Closed;
    };
    for (;;) {
        if (auto r = rx.wait_real_for(std::chrono::milliseconds(10))) return closed(std::move(r));
        if (rx.dropped()) return ExitClose::Closed;
        // An engine that stopped its work for this close is on its way to it.
        if (!leave(rx.taken() || engine_giving_way(sender))) continue;
        // This fills a still unanswered Shutdown with an error, so the zero wait below accepts
        // only a view as the engine's own answer; the error falls through to Left.
        engine_channel_leave(sender, left_text);
        // An answer that came in between still counts.
        if (auto r = rx.wait_real_for(std::chrono::milliseconds(0)); r && *r) return closed(std::move(r));
        return ExitClose::Left;
    }
}

std::shared_ptr<EngineGate> gate_of(const std::shared_ptr<ChannelCore>& core) {
    if (!core) return nullptr;
    std::lock_guard l(core->m);
    return core->gate;
}

ElevatedRunner gated(std::shared_ptr<EngineGate> gate, ElevatedRunner inner) {
    // An empty runner stays empty, so a caller can still test for it.
    if (!inner) return inner;
    return [gate = std::move(gate), inner = std::move(inner)](const ElevatedBatch& batch) {
        {
            std::lock_guard l(gate->m);
            // Taken over earlier (and released): no new prompt for an engine that is given up.
            if (gate->taken) throw HandedOver{};
            gate->batch = &batch;
        }
        // Runs without the gate's lock, which engine_take_over needs during this very call.
        auto answer = inner(batch);
        std::unique_lock l(gate->m);
        gate->batch = nullptr;
        if (!gate->taken) return answer;
        // The batch lives in the frame of this runner's caller, so the thread may not unwind
        // before the work on it is done. The runner's answer is discarded.
        gate->cv.wait(l, [&] { return gate->done && gate->released; });
        throw HandedOver{};
    };
}

bool engine_take_over(const EngineSender& sender, const std::function<void(EngineState&, const ElevatedBatch&)>& work) {
    auto gate = gate_of(sender.core_);
    if (!gate) return false;
    EngineState* st;
    const ElevatedBatch* batch;
    {
        std::lock_guard l(gate->m);
        // Only the first caller gets past this, and only while the engine is inside a batch; taken
        // is not reset here.
        if (gate->taken || !gate->state || !gate->batch) return false;
        gate->taken = true;
        st = gate->state;
        batch = gate->batch;
    }
    // The engine thread is inside its batch and, back from it, stops at the gate: from here on
    // this thread alone touches the state (and the batch, which lives in the engine's frame).
    struct Done {
        EngineGate& gate;
        // Set in a destructor so that done is reached even when work throws; otherwise the engine
        // thread would wait at the gate for good.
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
    // Copied under the lock: gated needs the same lock to clear the pointer, so the batch cannot
    // go away during the copy.
    return *gate->batch;
}

void engine_release(const EngineSender& sender) {
    auto gate = gate_of(sender.core_);
    if (!gate) return;
    std::lock_guard l(gate->m);
    // The flag stays set, so a release that comes before the thread is back from its batch is not
    // lost.
    gate->released = true;
    gate->cv.notify_all();
}

EngineReply optimizer_request(const EngineSender& sender, EngineCommand command) {
    // Fixed before sending, so time spent queued counts: a command that waits 40 s behind another
    // has 260 s left.
    const clk::MonoTime deadline = clk::mono_after_seconds(static_cast<uint64_t>(kRequestTimeout.count()));
    auto [tx, rx] = reply_channel();
    // An engine gone, or one that dropped the command, because the program ends says so.
    const auto gone = [&](std::string_view text) {
        return err(std::string(engine_closing(sender) ? cancel::kEncerrando : text));
    };
    if (!sender.send(Command{std::move(command), std::move(tx)})) return gone(kEngineGone);
    auto reply = rx.wait_until(deadline);
    // A time-out does not withdraw the command. The engine may still carry it out, and its late
    // answer is discarded because the receiver is gone.
    if (!reply) return gone(kEngineNoAnswer);
    return std::move(*reply);
}

}  // namespace zt::opt
