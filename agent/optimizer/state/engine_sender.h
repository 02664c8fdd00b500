// What a caller of the optimizer engine needs: the commands, the channel's sending end and the
// request. The engine's records (the view, the batch, its state) are only named here: a unit
// that holds a sender or sends a command reads this header; one that looks into a view reads
// state/optimizer_view.h, and one that runs the engine engine/engine.h.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"
#include "platform/clock.h"

namespace zt::opt {

struct OptimizerView;
struct ElevatedBatch;
struct EngineState;
struct EngineInputs;
struct ChannelCore;
struct EngineChannel;
class EngineReceiver;
struct TurboLeftover;

// Why the end's own undo stops: it does not; the session's deadline; the user ("Sair sem esperar").
enum class CloseCut : uint8_t { None, Deadline, User };
EngineChannel engine_channel();

// ---------------------------------------------------------------------------------------------
// Commands

enum class EngineCommandTag : uint8_t {
    State = 0,
    LoadFile = 1,
    LoadBuiltin = 2,
    Simulate = 3,
    Activate = 4,
    Deactivate = 5,
    Toggle = 6,
    RevertAll = 7,
    PurgeQuarantine = 8,
    FixTweakpack = 9,
    UndoTweakpack = 10,
    FixParking = 11,
    UndoParking = 12,
    Shutdown = 13,
    DescartarRegistro = 14,
    PerfilAtivo = 15,
    DesligarItens = 16,
};
inline constexpr size_t kEngineCommandCount = 17;

struct EngineCommand {
    EngineCommandTag tag = EngineCommandTag::State;
    uint8_t flag = 0;  // Toggle: on; FixParking: confirmHybrid
    std::string text;  // LoadFile: path; LoadBuiltin: id; Simulate, Activate: profile; Toggle: key
    uint64_t id = 0;   // DescartarRegistro: the record
    std::vector<std::string> keys;  // DesligarItens: the plan items' keys

    static EngineCommand state() { return {EngineCommandTag::State, 0, {}}; }
    static EngineCommand load_file(std::string path) { return {EngineCommandTag::LoadFile, 0, std::move(path)}; }
    static EngineCommand load_builtin(std::string id) { return {EngineCommandTag::LoadBuiltin, 0, std::move(id)}; }
    static EngineCommand simulate(std::string profile) { return {EngineCommandTag::Simulate, 0, std::move(profile)}; }
    static EngineCommand activate(std::string profile) { return {EngineCommandTag::Activate, 0, std::move(profile)}; }
    static EngineCommand deactivate() { return {EngineCommandTag::Deactivate, 0, {}}; }
    static EngineCommand toggle(std::string key, bool on) {
        return {EngineCommandTag::Toggle, static_cast<uint8_t>(on ? 1 : 0), std::move(key)};
    }
    static EngineCommand revert_all() { return {EngineCommandTag::RevertAll, 0, {}}; }
    static EngineCommand purge_quarantine() { return {EngineCommandTag::PurgeQuarantine, 0, {}}; }
    static EngineCommand fix_tweakpack() { return {EngineCommandTag::FixTweakpack, 0, {}}; }
    static EngineCommand undo_tweakpack() { return {EngineCommandTag::UndoTweakpack, 0, {}}; }
    static EngineCommand fix_parking(bool confirm_hybrid) {
        return {EngineCommandTag::FixParking, static_cast<uint8_t>(confirm_hybrid ? 1 : 0), {}};
    }
    static EngineCommand undo_parking() { return {EngineCommandTag::UndoParking, 0, {}}; }
    static EngineCommand shutdown() { return {EngineCommandTag::Shutdown, 0, {}}; }
    // Drops a record whose undo failed, without undoing it.
    static EngineCommand descartar_registro(uint64_t id) { return {EngineCommandTag::DescartarRegistro, 0, {}, id}; }
    // What is active, and nothing else: the answer is the view's profile fields alone, so a
    // caller that only needs them never pays for the whole view.
    static EngineCommand perfil_ativo() { return {EngineCommandTag::PerfilAtivo, 0, {}}; }
    // Switches several plan items off in one step: their changes are undone together.
    static EngineCommand desligar_itens(std::vector<std::string> keys) {
        return {EngineCommandTag::DesligarItens, 0, {}, 0, std::move(keys)};
    }
};

// The view after the command, or the command's error sentence.
using EngineReply = Result<OptimizerView, std::string>;

inline constexpr std::string_view kEngineGone = "otimizador encerrado";
inline constexpr std::string_view kEngineNoAnswer = "otimizador não respondeu";
inline constexpr std::chrono::seconds kRequestTimeout{300};

// ---------------------------------------------------------------------------------------------
// One-shot reply channel: holds one answer. Dropping the sender unanswered closes it.

struct ReplySlot;

class ReplySender {
public:
    ReplySender() = default;
    explicit ReplySender(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& o) noexcept;
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender();

    // Hands the answer over; nothing happens when the caller has gone or it was answered before.
    void send(EngineReply reply);

private:
    friend class EngineReceiver;
    void close();
    std::shared_ptr<ReplySlot> slot_;
};

class ReplyReceiver {
public:
    explicit ReplyReceiver(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
    ReplyReceiver(ReplyReceiver&&) noexcept = default;
    ReplyReceiver(const ReplyReceiver&) = delete;
    ~ReplyReceiver();

    // The answer; none when the deadline passes or the sender was dropped unanswered.
    std::optional<EngineReply> wait_until(clk::MonoTime deadline);
    // The same for at most `limit` of real time, whatever clock is in use.
    std::optional<EngineReply> wait_real_for(std::chrono::milliseconds limit);
    // Whether the engine has taken the command up (out of its channel).
    bool taken() const;
    // Whether the sender was dropped without an answer.
    bool dropped() const;

private:
    std::shared_ptr<ReplySlot> slot_;
};

std::pair<ReplySender, ReplyReceiver> reply_channel();

// ---------------------------------------------------------------------------------------------
// The engine channel: unbounded, many senders, one receiver.

// A command with its one-shot reply sender.
struct Command {
    EngineCommand command;
    ReplySender reply;
};
// A process id reported by the WMI watcher.
struct ProcessStarted {
    uint32_t pid = 0;
};
// Why the WMI watcher stopped.
struct WatcherFailed {
    std::string text;
};
using EngineMsg = std::variant<Command, ProcessStarted, WatcherFailed>;

// A sending end. Copies share the channel. The channel counts as closed for the engine when every
// sending end is gone except the engine's own ones (internal()).
class EngineSender {
public:
    EngineSender() = default;
    EngineSender(const EngineSender& o);
    EngineSender(EngineSender&& o) noexcept;
    EngineSender& operator=(EngineSender o) noexcept;
    ~EngineSender();

    // False when the receiving end is gone; the message is then dropped.
    bool send(EngineMsg msg) const;
    // A sending end that does not keep the channel open (the engine's own, and its clones for
    // the watcher bridge).
    EngineSender internal() const;
    bool valid() const { return core_ != nullptr; }

private:
    friend struct EngineChannel;
    friend EngineChannel engine_channel();
    friend std::optional<EngineReceiver> engine_channel_reopen(const EngineSender& sender);
    friend void engine_channel_leave(const EngineSender& sender, std::string_view text);
    friend bool engine_take_over(const EngineSender& sender,
                                 const std::function<void(EngineState&, const ElevatedBatch&)>& work);
    friend void engine_release(const EngineSender& sender);
    friend std::optional<ElevatedBatch> engine_batch_in_hand(const EngineSender& sender);
    friend void engine_mark_closing(const EngineSender& sender);
    friend bool engine_closing(const EngineSender& sender);
    friend void engine_gave_way(const EngineSender& sender);
    friend bool engine_giving_way(const EngineSender& sender);
    friend void engine_cut_close_at(const EngineSender& sender, std::chrono::steady_clock::time_point at);
    friend void engine_cut_close_now(const EngineSender& sender);
    friend CloseCut engine_close_cut(const EngineSender& sender);
    friend void engine_publish_close(const EngineSender& sender, std::vector<TurboLeftover> left);
    friend std::optional<std::vector<TurboLeftover>> engine_close_left(const EngineSender& sender);
    EngineSender(std::shared_ptr<ChannelCore> core, bool internal);
    void drop();
    std::shared_ptr<ChannelCore> core_;
    bool internal_ = false;
};

// Sends one command and waits at most 300 s (on the injectable clock) for the answer: the view or
// the engine's error unchanged; "otimizador encerrado" when the engine is gone; "otimizador não
// respondeu" on time-out or when the engine drops the reply unanswered; either of the two, once the
// program's end marked the engine closing, reads "cancelado: o Zantor está sendo fechado".
EngineReply optimizer_request(const EngineSender& sender, EngineCommand command);

// The program stops waiting for this engine (it is held in an elevation prompt nobody answers, or
// on earlier work, when the program ends): the command in its hands and the queued ones are
// answered `text` at once, later requests read "otimizador encerrado", and should the engine go
// on, its channel reads as closed. Nothing is undone: what the engine leaves is the next start's.
void engine_channel_leave(const EngineSender& sender, std::string_view text);

enum class ExitClose : uint8_t {
    Closed,  // the engine answered its Shutdown (or dropped it by a fault): its thread is ending
    Gone,    // no engine received it
    Left,    // the program stopped waiting (engine_channel_leave); its thread is not to be joined
};

// The Shutdown of the program's end: marks the engine closing (engine_mark_closing), then waits for
// the answer in short real-time steps, asking `leave` between them, with whether the engine has
// taken the command up (or given way to it, engine_gave_way), whether to stop waiting; when it says
// so, the engine is left with `left_text`. The engine's answer goes to `view` when given.
ExitClose shutdown_for_exit(const EngineSender& sender, const std::function<bool(bool taken)>& leave,
                            std::string_view left_text, std::optional<OptimizerView>* view = nullptr);
// The program ends: work of the engine that would only add changes for its close to put back (an
// activation's or a reapply's items) stops between items, so that the close comes at once and
// has only what was done to undo. One-way.
void engine_mark_closing(const EngineSender& sender);
// Whether the program's end marked this engine so (any sending end of its channel, the engine's
// own among them).
bool engine_closing(const EngineSender& sender);
// The engine stopped work of its own for the program's end (an activation's items, the user's
// switch-off): it is on its way to the close, which the end then waits for as for one taken up.
// One-way.
void engine_gave_way(const EngineSender& sender);
bool engine_giving_way(const EngineSender& sender);

// The end's own undo (the engine's close at the end, or the take-over's) stops between two records
// once `at` passes (the session's deadline, less the time its answer takes), or at once after
// engine_cut_close_now ("Sair sem esperar"); what it leaves is in its answer and the close mark,
// and the next start puts it back.
void engine_cut_close_at(const EngineSender& sender, std::chrono::steady_clock::time_point at);
void engine_cut_close_now(const EngineSender& sender);
// Whether the end's undo is to stop now, and why.
CloseCut engine_close_cut(const EngineSender& sender);

// The program's end while the engine thread waits inside an elevated batch (its prompt, or the
// copy it started), a wait nothing can cut short: `work` runs on the calling thread over the
// engine's state, with the batch in hand. From then on the engine thread touches nothing: back
// from the batch it waits until released (engine_release), then unwinds and ends; a later batch
// is never started. False, and nothing run, when the engine is not inside a batch now (or was
// taken over before). The gate is per channel; only engine_thread installs it.
bool engine_take_over(const EngineSender& sender, const std::function<void(EngineState&, const ElevatedBatch&)>& work);
// A copy of the batch the engine waits on now, if any (for the words of the program's end).
std::optional<ElevatedBatch> engine_batch_in_hand(const EngineSender& sender);
// Lets the thread of an engine taken over end (once back from its batch): its open steps write the
// store as it stands in memory, which holds what the end did. The program's end never needs it
// (the process ends without that thread); an orderly teardown does, before joining.
void engine_release(const EngineSender& sender);

}  // namespace zt::opt
