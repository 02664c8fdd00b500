// The engine's channel beside its sending end (state/engine_sender.h): the receiving end the
// engine thread reads, what the engine publishes for the program's end, and the gate through which
// that end takes the engine's state over while the engine waits on an elevated batch.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/optimizer/elevated/elevated.h"
#include "agent/optimizer/state/engine_sender.h"
#include "platform/clock.h"

namespace zt::opt {

enum class RecvStatus : uint8_t { Message, TimedOut, Closed };

class EngineReceiver {
public:
    EngineReceiver() = default;
    EngineReceiver(EngineReceiver&&) noexcept = default;
    EngineReceiver& operator=(EngineReceiver&& o) noexcept;
    EngineReceiver(const EngineReceiver&) = delete;
    ~EngineReceiver();

    // Takes the oldest queued message (queued messages come before the deadline and the closing);
    // else waits until one arrives (Message), the deadline passes (TimedOut; none: no limit) or
    // no outside sender remains (Closed).
    RecvStatus recv_until(std::optional<clk::MonoTime> deadline, std::optional<EngineMsg>& out);
    // Refuses further messages and drops the queued ones (their callers see the reply closed);
    // the receiver then no longer belongs to the channel (recv_until answers Closed).
    void close();

private:
    friend EngineChannel engine_channel();
    friend std::optional<EngineReceiver> engine_channel_reopen(const EngineSender& sender);
    friend void engine_thread(EngineInputs inputs);
    explicit EngineReceiver(std::shared_ptr<ChannelCore> core) : core_(std::move(core)) {}
    void drop();
    std::shared_ptr<ChannelCore> core_;
};

struct EngineChannel {
    EngineSender sender;  // an outside sender (keeps the channel open)
    EngineReceiver receiver;
};
EngineChannel engine_channel();

// A receiving end for a new engine on a channel whose engine has ended (it closed its receiving
// end: Shutdown, or a fault): every sending end made before reaches the new engine. None while an
// engine still receives on it.
std::optional<EngineReceiver> engine_channel_reopen(const EngineSender& sender);

// What the program's end leaves of the Turbo: a change still in force, or one a batch left waiting
// on the elevation prompt would still make (engine/leftovers.h builds them).
struct TurboLeftover {
    std::string action;  // the action's title
    std::string target;  // target_label
    bool admin = false;  // only an administrator can undo it (or make it)
    std::string action_id;

    bool operator==(const TurboLeftover&) const = default;
};

// What the engine's close at the program's end left, published by the engine as that close ends,
// before its answer is built: an end that stops waiting for the answer still knows it.
void engine_publish_close(const EngineSender& sender, std::vector<TurboLeftover> left);
std::optional<std::vector<TurboLeftover>> engine_close_left(const EngineSender& sender);

// ---------------------------------------------------------------------------------------------
// The engine thread's side of the gate (engine_take_over)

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

// The gate of the channel's engine (none without a channel).
std::shared_ptr<EngineGate> gate_of(const std::shared_ptr<ChannelCore>& core);
// The engine's elevated runner, through the gate: while it runs the engine's state may be taken
// over; back from it, an engine taken over waits to be released and then unwinds.
ElevatedRunner gated(std::shared_ptr<EngineGate> gate, ElevatedRunner inner);

}  // namespace zt::opt
