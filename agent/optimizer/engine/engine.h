// The optimizer engine: one thread that owns every applied optimisation, reached only through
// its channel. Callers send an EngineCommand with a one-shot reply channel (optimizer_request)
// and get the OptimizerView built after the command, or one Portuguese error sentence.
#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <variant>
#include <vector>

#include "agent/optimizer/core/action_context.h"
#include "agent/optimizer/elevated/elevated.h"
#include "agent/optimizer/plan/item_states.h"
#include "agent/optimizer/store/journal.h"
#include "agent/optimizer/plan/plan.h"
#include "agent/optimizer/plan/plan_item.h"
#include "agent/optimizer/plan/process_facts.h"
#include "agent/optimizer/processes/scanner.h"
#include "agent/optimizer/engine/timed_wait.h"
#include "agent/optimizer/engine/view.h"
#include "agent/optimizer/processes/watcher.h"
#include "agent/profiles/cpu_sets.h"
#include "agent/profiles/inherit.h"
#include "agent/profiles/records.h"
#include "common/result.h"
#include "platform/clock.h"

namespace zt::opt {

struct EngineState;
struct EngineInputs;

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

struct ChannelCore;
struct EngineChannel;
class EngineReceiver;
EngineChannel engine_channel();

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
    EngineSender(std::shared_ptr<ChannelCore> core, bool internal);
    void drop();
    std::shared_ptr<ChannelCore> core_;
    bool internal_ = false;
};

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

// Sends one command and waits at most 300 s (on the injectable clock) for the answer: the view or
// the engine's error unchanged; "otimizador encerrado" when the engine is gone; "otimizador não
// respondeu" on time-out or when the engine drops the reply unanswered.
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
// taken the command up, whether to stop waiting; when it says so, the engine is left with
// `left_text`. The engine's answer goes to `view` when given.
ExitClose shutdown_for_exit(const EngineSender& sender, const std::function<bool(bool taken)>& leave,
                            std::string_view left_text, std::optional<OptimizerView>* view = nullptr);
// The program ends: work of the engine that would only add changes for its close to put back (an
// activation's or a reapply's items) stops between items, so that the close comes at once and
// has only what was done to undo. One-way.
void engine_mark_closing(const EngineSender& sender);
// Whether the program's end marked this engine so (any sending end of its channel, the engine's
// own among them).
bool engine_closing(const EngineSender& sender);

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

// ---------------------------------------------------------------------------------------------
// Engine state and the seams the profile life cycle fills.

struct EngineState;

// The live monitor's current leak findings, asked before every plan build.
using LeakSource = std::function<std::vector<LeakFinding>()>;
// Tells the live monitor the active profile's foreground images (empty on closing).
using ProfileImagesCallback = std::function<void(std::vector<std::string>)>;

// Carries out one command against the engine state: success, or one Portuguese sentence.
using CommandHandler = std::function<Status(EngineState&, const EngineCommand&)>;

// What a reconciliation looks at: every process item (the periodic pass), or only those not yet
// verified since the last full pass (after a process start; a full pass when one is due).
enum class ReconcileScope : uint8_t { All, Started };

// What the engine calls for the work of the profile life cycle. An empty handler answers that the
// command is not available yet; the other hooks have working stand-ins (default_engine_hooks).
struct EngineHooks {
    // By tag. State, LoadFile, LoadBuiltin and Shutdown are the engine's own and never looked up.
    std::array<CommandHandler, kEngineCommandCount> handlers;
    // Closes the active profile with a reason (Deactivate, Shutdown, closed channel).
    std::function<void(EngineState&, std::string_view reason)> deactivate_profile;
    // Pass over the active profile (all its processes, or those started since the last full
    // pass); must set the next reconcile deadline.
    std::function<void(EngineState&, ReconcileScope)> reconcile;
    // Measures free physical memory and keeps the pressure flag.
    std::function<void(EngineState&)> memory_pressure_check;
    // Builds the plan of a profile over the engine's latest scan (engine_build_plan).
    std::function<Plan(EngineState&, const profiles::ResolvedProfile&)> build_plan;
    // Search for concurrent optimizers, for the view. Stand-in: none.
    std::function<std::optional<DetectedConflict>(const EngineState&)> detect_conflict;
    // Decodes a Memory Management snapshot's state for the view (mm_values_of_state).
    std::function<std::optional<MmValues>(const Json& state)> mm_decode;
    // Runs an elevated batch (run_elevated_batch); when empty, administrator changes stay pending.
    ElevatedRunner run_elevated;
};

// The hooks the program runs with: the profile life cycle's commands, closing, reconciliation and
// memory check; hooks without a real form yet keep their stand-ins.
EngineHooks default_engine_hooks();

// The engine's one record, owned by the engine thread alone.
struct EngineState {
    EngineSender own_sender;
    Journal journal{std::string()};
    std::string profiles_source;
    std::optional<profiles::ProfilesFile> profiles;
    std::optional<std::string> load_error;
    std::vector<PlanItem> plan_items;
    std::vector<ItemState> item_states;
    ProcessScanner scanner;
    std::vector<profiles::CpuSetRecord> cpu_sets;
    // Why EcoQoS items are left out of every plan (an older Windows); none: they are planned.
    std::optional<std::string> eco_qos_unavailable;
    std::vector<std::string> warnings;
    std::vector<std::string> notes;  // information from the plans (what this Windows leaves out)
    std::vector<std::string> watched_images;
    std::vector<uint32_t> plan_pids;
    std::vector<std::string> anti_cheat;
    std::string snapshots_path;
    std::optional<ActionContext> actions;  // none: actions unavailable (see warnings)
    std::optional<profiles::ResolvedProfile> active_profile;
    std::optional<profiles::ResolvedProfile> viewed_profile;
    bool viewed_is_dry_run = false;
    int64_t activation_time_ms = 0;
    std::set<std::string> switched_off;
    std::map<std::string, std::string> last_apply_errors;
    ProcessFactsCache facts;  // per (pid, creation time): executable path and command line
    std::optional<WmiWatcher> watcher;
    std::string watcher_label = "inativo";
    clk::Millis poll_interval{1000};
    std::optional<clk::MonoTime> reconcile_deadline;
    // The deadline armed 3 s after a process start, whose pass looks at new processes only.
    std::optional<clk::MonoTime> follow_up_deadline;
    // When the next pass over every process item is due; none: the next pass is one.
    std::optional<clk::MonoTime> full_pass_due;
    // Process items found or left at their target since the last full pass, by key.
    std::unordered_set<std::string> verified_keys;
    std::optional<clk::MonoTime> poll_deadline;
    std::optional<clk::MonoTime> low_memory_since;
    float phys_avail_pct = 100.0f;
    bool memory_pressure = false;
    LeakSource leak_source;
    ProfileImagesCallback profile_images;
    EngineHooks hooks;

    explicit EngineState(ProcessScanner s) : scanner(std::move(s)) {}
    EngineState(EngineState&&) = default;
};

// Watcher labels.
inline constexpr std::string_view kWatcherIdle = "inativo";
inline constexpr std::string_view kWatcherPolling = "varredura NtQuerySystemInformation (diferença de PIDs)";

// What the creator hands to the engine thread besides the channel.
struct EngineOptions {
    LeakSource leak_source;
    ProfileImagesCallback profile_images;
    EngineHooks hooks = default_engine_hooks();
    // The action objects offered to the registry check (action_registry when empty).
    std::function<ActionList()> make_actions;
    // Whether the process runs as administrator (proc::is_admin when empty).
    std::function<bool()> is_elevated;
    // Process scanner factory (proc_scanner_new when empty).
    std::function<ProcessScanner()> make_scanner;
    // Observer of the loop, called before every wait with the instant it waits until (none: no limit).
    std::function<void(std::optional<clk::MonoTime>)> on_wait;
};

struct EngineInputs {
    EngineReceiver receiver;
    EngineSender own_sender;  // internal
    EngineOptions options;
};

// Body of the engine thread: start-up, then the loop until Shutdown or a closed channel.
void engine_thread(EngineInputs inputs);

// The loop alone, over a started engine.
void engine_loop(EngineState& state, EngineReceiver& receiver,
                 const std::function<void(std::optional<clk::MonoTime>)>& on_wait);

struct RunningEngine {
    EngineSender sender;  // outside sender: the engine ends on its own once every copy is gone
    std::thread thread;
};

// Creates the channel and starts the engine thread. Only one copy of the program may run this:
// the caller takes the single-instance lock first. Fails only when the thread cannot be created.
Result<RunningEngine> engine_start(EngineOptions options = {});

}  // namespace zt::opt
