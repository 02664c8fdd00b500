/*
 * Runs a batch of administrator operations in a separate elevated process and answers through a
 * response file. The main function checks the paths, the rights and the request, then runs the
 * operations in order and rewrites the response after each one. An apply captures the state, keeps
 * a tagged undo record, puts that record on disk and only then changes anything; a revert accepts
 * a record only if its tag fits. The store, the cooldowns, the key and the action list live in one
 * context shared by the batch.
 */
#include "agent/optimizer/registry/elevated_worker.h"

#include <fmt/format.h>

#include "agent/optimizer/plan/tweakpack.h"
#include "agent/base/elev_paths.h"
#include "agent/optimizer/ops/service.h"
#include "agent/optimizer/ops/tweakpack.h"
#include "agent/optimizer/elevated/signer.h"
#include "agent/optimizer/registry/builtin_actions.h"
#include "common/json.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/admin_secret.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/processes.h"

namespace zt::opt {

namespace {

// These two ids are the whole list of actions that run_elevated_op() lets through.
constexpr std::string_view kServiceAction = "A-SVC-OEM-DISABLE";
constexpr std::string_view kTweakpackAction = "A-SEC-TWEAKPACK-REVERT";

ElevatedOpResult result(uint64_t index, bool ok, std::string message) {
    ElevatedOpResult r;
    r.index = index;
    r.ok = ok;
    r.message = std::move(message);
    return r;
}

ElevatedOpResult failure(uint64_t index, std::string message) { return result(index, false, std::move(message)); }
ElevatedOpResult failure(uint64_t index, const OptError& e) { return failure(index, to_text(e)); }
ElevatedOpResult success(uint64_t index, std::string message) { return result(index, true, std::move(message)); }

uint64_t now_unix_seconds() {
    const int64_t s = clk::unix_seconds();
    // A clock before 1970 gives 0; the bare cast would turn a negative time into a huge one.
    return s > 0 ? static_cast<uint64_t>(s) : 0;
}

// Same kind and fields; for a process the pid and creation time only.
bool same_target(const Target& a, const Target& b) {
    // Equal indexes mean the same kind of target, which is what makes the std::get on b below
    // valid.
    if (a.index() != b.index()) return false;
    if (const auto* p = std::get_if<ProcessTarget>(&a)) {
        const auto& q = std::get<ProcessTarget>(b);
        return p->pid == q.pid && p->create_time == q.create_time;
    }
    return a == b;
}

// The batch-level answer or the operations' results so far, written whole.
struct Response {
    std::string path;
    std::vector<ElevatedOpResult> results;
    size_t persisted = 0;  // results contained in the last response written

    bool write() {
        if (!write_elevated_response(path, results)) return false;
        // Counts only after a successful write. After a failed one, the results from this index on
        // are those that undo_unpersisted() has to look at.
        persisted = results.size();
        return true;
    }
};

// A change whose undo record never reached a written response is put back before the worker
// ends: the engine could never learn of it otherwise.
void undo_unpersisted(WorkerContext& ctx, const Response& response) {
    // Goes from the newest result back, so later changes are undone before earlier ones. With
    // three results and persisted at 2, only the third is handled.
    for (size_t i = response.results.size(); i > response.persisted; --i) {
        const ElevatedOpResult& r = response.results[i - 1];
        // Plans, reverts and most failures carry no record and have nothing to put back.
        if (!r.snapshot) continue;
        auto action = find_action(ctx.actions, r.snapshot->action_id);
        if (!action) continue;
        // The outcome is dropped because the worker is about to end and can no longer write a
        // response.
        if ((*action)->target_alive(r.snapshot->target)) (void)(*action)->revert(r.snapshot->target, r.snapshot->state);
        if (auto stored = ctx.store.find_active(r.snapshot->action_id, r.snapshot->target))
            (void)ctx.store.remove(stored->id);
    }
}

// Works out what an apply would do, from the same validate, capture and desired steps, but stores
// no record and changes nothing.
ElevatedOpResult run_plan(WorkerContext& ctx, uint64_t index, const ElevatedPlanOp& op) {
    if (auto g = target_guard(op.target); !g) return failure(index, g.error());
    auto found = find_action(ctx.actions, op.action_id);
    if (!found) return failure(index, found.error());
    const Action& action = **found;
    if (auto v = action.validate(op.target, op.params); !v) return failure(index, v.error());
    auto current = action.capture(op.target);
    if (!current) return failure(index, current.error());
    auto desired = action.desired(op.target, op.params, *current);
    if (!desired) return failure(index, desired.error());
    ElevatedOpResult r = success(index, "simulado");
    // An action with a cooldown counts as a change even when the state already matches, just as
    // run_apply() skips the match test for it. This line must stay ahead of the two moves below,
    // which empty the values it compares.
    r.would_change = action.spec().cooldown_s ? true : !action.matches(*current, *desired);
    r.current = std::move(*current);
    r.desired = std::move(*desired);
    return r;
}

// The order is what makes a change undoable: check, capture, store the record, read it back, hand
// it to before_change, and only then apply and verify. Any failure up to that point leaves the
// system untouched. After it, a failed change is reverted here, and if that fails too the record
// travels back with the failure.
ElevatedOpResult run_apply(WorkerContext& ctx, uint64_t index, const ElevatedApplyOp& op, bool dry_run,
                           const BeforeChange& before_change) {
    if (dry_run) return failure(index, std::string(kDryRunApply));
    if (auto g = target_guard(op.target); !g) return failure(index, g.error());
    auto found = find_action(ctx.actions, op.action_id);
    if (!found) return failure(index, found.error());
    const ActionMeta meta = (*found)->spec();
    const std::string key = target_key(op.target);
    if (meta.cooldown_s) {
        // Still cooling down counts as a success: the message tells the time left, and nothing is
        // captured or changed.
        if (auto left = ctx.cooldowns.remaining(op.action_id, key, *meta.cooldown_s, clk::mono()))
            return success(index, to_text(ApplyOutcome::cooldown(*left)));
    }
    const Action& action = **found;
    if (auto v = action.validate(op.target, op.params); !v) return failure(index, v.error());
    auto current = action.capture(op.target);
    if (!current) return failure(index, current.error());
    auto desired = action.desired(op.target, op.params, *current);
    if (!desired) return failure(index, desired.error());
    // An action with a cooldown goes on even when the state already matches.
    if (!meta.cooldown_s && action.matches(*current, *desired))
        return success(index, to_text(ApplyOutcome::already_at_target()));

    uint64_t id = 0;
    // With A changed to B and then B to C in one batch, the record keeps A, so undoing goes back
    // to the start and not to B.
    if (auto active = ctx.store.find_active(op.action_id, op.target)) {
        id = active->id;  // the state from before the first change of this run stays
    } else {
        Snapshot s;
        s.action_id = op.action_id;
        s.target = op.target;
        s.captured_at_unix = now_unix_seconds();
        s.state = *current;
        s.applied = *desired;
        s.revert_on_close = meta.revert_on_close;
        s.elevated = true;
        s.is_volatile = meta.volatile_snapshots();
        s.profile = op.profile;
        s.item_key = op.item_key;
        // Has to come after all the other fields are set, since the tag covers them. The id that
        // insert() assigns later does not matter: tagged_text() clears it.
        s.admin_tag = snapshot_tag(s, ctx.key);
        auto inserted = ctx.store.insert(std::move(s));
        if (!inserted) return failure(index, OptError::snapshot(inserted.error()));
        id = *inserted;
        // The record is read back and compared before anything relies on it for an undo.
        auto back = ctx.store.get(id);
        if (!back || !json::strict_equal(back->state, *current))
            return failure(index, OptError::snapshot("snapshot não verificado (L-22)"));
        // The record leaves this process before the change is made: a worker that ends in the
        // middle of it still leaves the record where the engine finds it.
        if (before_change) {
            // Marked as a failure for now. If the worker ends during the change, this is the last
            // answer on disk: unconfirmed, with the record attached. Otherwise the real result
            // takes its place at the next write.
            ElevatedOpResult pending = failure(index, std::string(kUnconfirmed));
            pending.snapshot = std::move(*back);
            // If the record could not be kept, it is dropped from the store and the change is not
            // made.
            if (!before_change(pending)) {
                (void)ctx.store.remove(id);
                return failure(index, OptError::snapshot(std::string(kRecordNotKept)));
            }
        }
    }

    auto again = find_action(ctx.actions, op.action_id);
    if (!again) return failure(index, again.error());
    const Action& act = **again;
    auto changed = act.apply(op.target, *desired);
    // A change counts as made only when reading it back agrees; a failed verify takes the same
    // undo path as a failed apply.
    if (changed) changed = act.verify(op.target, *desired);
    std::optional<ApplyOutcome> outcome;
    if (changed) {
        outcome = ApplyOutcome::applied(id);
    } else {
        // The reason is saved as text first, because the final message must name the original
        // failure and not the undo.
        const std::string why = to_text(changed.error());
        auto stored = ctx.store.get(id);
        if (!stored) return failure(index, OptError::no_active_snapshot());
        // Goes back to the stored state. For a reused record that is the state before the batch's
        // first change, not the one captured in this call.
        if (auto r = act.revert(op.target, stored->state); !r) {
            // The change may still be in force: its undo record goes back with the failure.
            ElevatedOpResult kept = failure(index, OptError::rollback(to_text(r.error())));
            kept.snapshot = std::move(*stored);
            return kept;
        }
        // The record goes only after the revert has succeeded; before that it is still needed.
        if (auto r = ctx.store.remove(id); !r) return failure(index, OptError::snapshot(r.error()));
        outcome = ApplyOutcome::auto_reverted(why);
    }
    // The cooldown also starts after a change that was undone here, so a failing action is not
    // retried at once. The earlier returns do not start it.
    if (meta.cooldown_s) ctx.cooldowns.record(op.action_id, key, clk::mono());
    if (outcome->kind == ApplyOutcome::Kind::Applied) {
        ElevatedOpResult r = success(index, "aplicado");
        // The engine gets the record with the success, which lets it ask for the revert in a later
        // batch.
        r.snapshot = ctx.store.get(id);
        return r;
    }
    return failure(index, to_text(*outcome));
}

// Checks the record's tag first, then the target and the state it would write back, and touches
// the system last. While the revert runs, the record sits in this worker's own store, and it is
// removed once the undo is done.
ElevatedOpResult run_revert(WorkerContext& ctx, uint64_t index, const ElevatedRevertOp& op) {
    const Snapshot& s = op.snapshot;
    // Only a record this worker made (on this machine) is ever written back: the store it comes
    // from lies in a folder the user can write.
    if (!snapshot_tag_valid(s, ctx.key)) return failure(index, std::string(kForeignRecord));
    if (auto g = target_guard(s.target); !g) return failure(index, g.error());
    auto action = find_action(ctx.actions, s.action_id);
    if (!action) return failure(index, action.error());
    // What the record names is gone (an uninstalled service): nothing is left to undo.
    if (!(*action)->record_target_alive(s.target, s.state)) return success(index, "revertido");
    // A record with a valid tag still has to name a service that passes the same check as any
    // other.
    if (const auto* service = std::get_if<ServiceTarget>(&s.target)) {
        if (auto check = oem_service_check(service->name); !check) return failure(index, check.error());
    }
    // Refused before anything is written, so a start type that cannot be restored does not reach
    // the service.
    if (s.action_id == kServiceAction && !restorable_start_type(s.state))
        return failure(index, OptError::rollback("startType inválido no snapshot"));
    // The record must name the one expected registry path, and its state must pass the strict
    // reader: a sixth name or a value of type 2 is refused here.
    if (s.action_id == kTweakpackAction) {
        const auto* reg = std::get_if<RegistryTarget>(&s.target);
        if (!reg || reg->path != kMmTargetPath) return failure(index, std::string("alvo de registro inesperado no snapshot"));
        if (auto parsed = opt::mm_snapshot_parse(s.state); !parsed) return failure(index, parsed.error());
    }
    // insert() gives the record a new id in this store and refuses a second one for the same
    // action and target. A revert that follows a successful apply of the same pair in one batch
    // therefore fails here.
    auto inserted = ctx.store.insert(s);
    if (!inserted) return failure(index, inserted.error());
    const uint64_t id = *inserted;
    auto found = find_action(ctx.actions, s.action_id);
    if (!found) return failure(index, found.error());
    // If the target is not alive there is nothing to write, and the record is simply removed.
    if ((*found)->target_alive(s.target)) {
        if (auto r = (*found)->revert(s.target, s.state); !r) return failure(index, r.error());
    }
    if (auto r = ctx.store.remove(id); !r) return failure(index, OptError::snapshot(r.error()));
    return success(index, "revertido");
}

// The text a record's tag is made over.
std::string tagged_text(const Snapshot& s) {
    Snapshot bare = s;
    // The id differs from store to store and the tag cannot cover itself, so both are cleared on a
    // copy.
    bare.id = 0;
    bare.admin_tag.reset();
    // Sorted keys make the text the same however the record was stored and loaded in between.
    return json::dump(sorted_keys(snapshot_to_json(bare)));
}

}  // namespace

std::string snapshot_tag(const Snapshot& s, const sha256::Key& key) {
    return sha256::hex(sha256::hmac(key, tagged_text(s)));
}

bool snapshot_tag_valid(const Snapshot& s, const sha256::Key& key) {
    // A record without a tag, or with one that is not a digest in hex, is refused like one with a
    // wrong tag.
    if (!s.admin_tag) return false;
    auto mac = sha256::digest_of_hex(*s.admin_tag);
    return mac && sha256::hmac_valid(key, tagged_text(s), *mac);
}

std::optional<Snapshot> WorkerStore::find_active(std::string_view action_id, const Target& target) const {
    // Processes match by pid and creation time, so a reused pid does not find an older process's
    // record.
    for (const auto& [id, s] : items_)
        if (s.action_id == action_id && same_target(s.target, target)) return s;
    return std::nullopt;
}

Result<uint64_t> WorkerStore::insert(Snapshot s) {
    // At most one record exists for each action and target; run_apply() relies on this to keep the
    // first state.
    if (find_active(s.action_id, s.target)) return err("snapshot ativo já existe para (ação, alvo)");
    // Replaces the id the record came with, which belongs to another store.
    s.id = ++last_id_;
    const uint64_t id = s.id;
    items_.emplace(id, std::move(s));
    return id;
}

// Returns a copy, so callers can move parts out of it without changing the store.
std::optional<Snapshot> WorkerStore::get(uint64_t id) const {
    auto it = items_.find(id);
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

Status WorkerStore::remove(uint64_t id) {
    if (items_.erase(id) == 0) return err(fmt::format("snapshot {} inexistente", id));
    return {};
}

// Fails as a whole when the action list does not pass its check or the record key cannot be had:
// without the key, records could be neither tagged nor checked.
Result<WorkerContext> worker_context_new() {
    auto actions = register_actions(action_registry());
    if (!actions) return err(to_text(actions.error()));
    auto key = secret::admin_secret(kRecordKeyName);
    if (!key) return err(fmt::format("chave dos registros de administrador: {}", key.error().text()));
    WorkerContext ctx;
    ctx.actions = std::move(*actions);
    ctx.key = *key;
    return ctx;
}

ElevatedOpResult run_elevated_op(WorkerContext& ctx, uint64_t index, const ElevatedOp& op, bool dry_run,
                                 const BeforeChange& before_change) {
    // A revert keeps its action id inside the record, the other two in the operation itself. The
    // explicit return type makes both branches yield a reference into op instead of a copy.
    const std::string& id = std::visit(
        [](const auto& o) -> const std::string& {
            if constexpr (std::is_same_v<std::decay_t<decltype(o)>, ElevatedRevertOp>) return o.snapshot.action_id;
            else return o.action_id;
        },
        op);
    // Runs before any action is looked up, so the other built-in actions cannot be reached with
    // administrator rights, although they are registered.
    if (id != kServiceAction && id != kTweakpackAction)
        return failure(index, OptError::unknown_action(id + " não é permitida no helper elevado"));
    if (auto code = fixed_exclusion_code(id)) return failure(index, OptError::blacklisted(std::string(*code)));
    if (const auto* plan = std::get_if<ElevatedPlanOp>(&op)) return run_plan(ctx, index, *plan);
    if (const auto* apply = std::get_if<ElevatedApplyOp>(&op))
        return run_apply(ctx, index, *apply, dry_run, before_change);
    return run_revert(ctx, index, std::get<ElevatedRevertOp>(op));
}

// Until the request has been read and parsed, a problem is reported through the exit code alone.
// From then on the response file carries the answer, and the exit code says whether it could be
// written.
int elevated_batch_main(const std::vector<std::string>& args) {
    if (args.size() < 2) return worker_exit::bad_arguments;
    const std::string request = args[0];
    const std::string response_path = args[1];
    // Both files directly in the "elev" of one data folder (the requester's, whatever account this
    // copy runs as).
    const auto data = data_folder_of(request, "elev", "req-", ".json");
    const auto response_data = data_folder_of(response_path, "elev", "resp-", ".json");
    // Request and response must belong to the same data folder, so a request from one folder
    // cannot direct the answer into another.
    if (!data || !response_data || !winpath::equals(*data, *response_data)) return worker_exit::bad_paths;
    if (!proc::is_admin()) return worker_exit::not_admin;
    // A folder on the way that is missing, or a link: nothing can be read there.
    if (!plain_folder_chain(winpath::join(*data, "elev"))) return worker_exit::bad_request;

    // The request stays held while this copy lives: the next start of the program leaves the
    // files of a live worker alone.
    std::string bytes;
    auto held = fs::HeldFile::read_unlinked(request, kMaxRequestBytes, bytes);
    if (!held) return worker_exit::bad_request;
    auto batch = parse_elevated_batch(bytes);
    if (!batch) return worker_exit::bad_request;

    Response response{response_path, {}, 0};
    // Refuses the batch as a whole with a single result at index 0; no operation of an oversized
    // batch is run.
    if (batch->protocol != kElevatedProtocol || batch->ops.size() > kElevatedMaxOps) {
        response.results.push_back(failure(0, std::string(kProtocolRefused)));
        return response.write() ? worker_exit::written : worker_exit::not_written;
    }
    auto ctx = worker_context_new();
    if (!ctx) {
        response.results.push_back(failure(0, ctx.error()));
        return response.write() ? worker_exit::written : worker_exit::not_written;
    }
    // Before each change: the response so far with the change's record, on the disk.
    const BeforeChange keep_record = [&](const ElevatedOpResult& pending) {
        // Works on a copy, so the pending entry joins neither the results nor the persisted count.
        std::vector<ElevatedOpResult> with = response.results;
        with.push_back(pending);
        return write_elevated_response(response.path, with).ok();
    };
    for (size_t i = 0; i < batch->ops.size(); ++i) {
        // The index is the operation's position in the batch. Three operations give files with
        // one, two and then three results, so a worker that ends early leaves the finished ones
        // behind.
        response.results.push_back(run_elevated_op(*ctx, i, batch->ops[i], batch->dry_run, keep_record));
        if (!response.write()) {
            undo_unpersisted(*ctx, response);
            return worker_exit::not_written;
        }
    }
    // An empty batch has written nothing in the loop; this gives it a response with no results.
    if (!response.write()) {
        undo_unpersisted(*ctx, response);
        return worker_exit::not_written;
    }
    return worker_exit::written;
}

}  // namespace zt::opt
