// Undoing recorded changes: one snapshot inside the engine, or a selection of them with the
// administrator-only ones handed to the elevated worker in one batch; and the records whose undo
// keeps failing, which the user is told about once and may drop.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/optimizer/core/action_context.h"
#include "agent/optimizer/elevated/elevated.h"
#include "agent/optimizer/store/journal.h"

namespace zt::opt {

inline constexpr std::string_view kNotAFailedRecord = "esse registro não está entre os que não puderam ser desfeitos";
// The refusal for an administrator's record without the worker's signature (made before the
// worker signed its records, by the program itself opened as administrator, or from a request
// whose answer was lost): the worker would refuse it, so it is not sent, and the page offers to
// drop it.
inline constexpr std::string_view kUnsignedAdminRecord =
    "registro sem a assinatura do ajudante de administrador (de antes da atualização do Zantor, de quando ele foi "
    "aberto como administrador, ou refeito de um pedido cuja resposta se perdeu): não dá para desfazê-lo por aqui. "
    "Abra o Zantor como administrador e use Reverter tudo, ou descarte o registro";
// The journal's message for an operation of an elevated batch that its answer left out.
inline constexpr std::string_view kAdminNoResult = "[admin] sem resultado";
inline constexpr std::string_view kRecordDiscarded = "registro descartado a pedido do usuário; a alteração não foi desfeita";

// How an undo ended: the recorded state is back (written, or read there after a failed write), or
// nothing was written because what the record names is gone.
enum class UndoEnd : uint8_t { PutBack, TargetGone };

// Records of one setting that put back different values: another stored record of s's action,
// an equal target and its subject whose state differs (a line of another store's record file put
// under an id this store handed out too). Nothing tells which value was there before the change,
// so neither is written, nor taken out as done, until the user drops the others: why, for the
// record's note (its value and the others'), and one warning for the whole setting.
struct UndoConflict {
    std::string why;
    std::string warning;
};
std::optional<UndoConflict> undo_conflict(const ActionContext& ctx, const Snapshot& s);
// Notes s as held for the user's choice (UndoFailure::choice), its setting's warning given once.
void note_undo_conflict(ActionContext& ctx, std::vector<std::string>& warnings, const Snapshot& s,
                        const UndoConflict& conflict);
// Notes every stored record held for the user's choice (at start, so the page lists them at once).
void note_undo_conflicts(ActionContext& ctx, std::vector<std::string>& warnings);

// Writes the snapshot's state back (nothing when what it names is gone) and takes it out of the
// store. A record held for the user's choice (undo_conflict) is refused. A restore that fails while the target already reads as recorded counts as done. On
// failure the snapshot stays stored.
OptResult<UndoEnd> revert_snapshot(ActionContext& ctx, const Snapshot& s);

// Whether undoing s would still change anything: not when what it names is gone (an uninstalled
// service, a deleted power scheme, an ended process), nor when a fresh capture of the target
// already equals its state.
bool undo_needed(const Action& action, const Snapshot& s);

// Undoes the selected snapshots in the given order (newest first), one "revert" journal entry per
// snapshot, every message naming the reason. Administrator-only ones, when the engine is not
// elevated, go in one batch through run_elevated after the others, unless nothing is left to undo
// (those are done at once, without asking for rights); if the batch fails they stay pending and
// one warning is appended to warnings, and so do those its answer leaves out ("[admin] sem
// resultado"). An undo that was tried and failed is noted (see below).
// stop, when given, is asked before each snapshot and before the batch: once it says so, the rest
// (and the batch) is left in the store, one "revert-stopped" entry says how many, they are copied to
// `left` when given (the batch's first), and false is returned.
bool revert_snapshots(ActionContext& ctx, Journal& journal, std::vector<std::string>& warnings,
                      const ElevatedRunner& run_elevated, std::span<const Snapshot> selected,
                      std::string_view reason, const std::function<bool()>& stop = {},
                      std::vector<Snapshot>* left = nullptr);

// Journals what a batch asks the elevated worker, one "elevated-request" entry per operation, before
// it is sent: should the program end and both its exchange files be lost or unreadable, the
// journal still names each change the worker may have made.
void journal_elevated_request(Journal& journal, const ElevatedBatch& batch);

// The file beside the store file that keeps the notes of failed undos across runs:
// {"falhas":[{"id":<record>,"motivo":"..."}]}.
inline constexpr std::string_view kUndoFailuresFile = "falhas_desfazer.json";
std::string undo_failures_path(const SnapshotStore& store);

// Notes that undoing s failed with why: kept with the record for the page, and the first time one
// warning in words. Written to disk by save_undo_failures (revert_snapshots and
// discard_failed_record do it before they return).
void note_undo_failure(ActionContext& ctx, std::vector<std::string>& warnings, const Snapshot& s, std::string why);
// Writes the notes whole when they changed since the last write; a failed write only loses them
// for the next run.
void save_undo_failures(ActionContext& ctx);
// At start: takes back the notes an earlier run kept, for the records still stored, each with its
// warning, and notes the records held for the user's choice. A file that does not read (or is
// larger than it could be) is ignored.
void load_undo_failures(ActionContext& ctx, std::vector<std::string>& warnings);
// Forgets what was noted about record id, its warning included.
void forget_undo_failure(ActionContext& ctx, std::vector<std::string>& warnings, uint64_t id);
// Takes a record whose undo failed out of the store without undoing it (the user gave it up) and
// journals "snapshot-discard". Refuses any other record. A record of its setting held for the
// user's choice that no longer contradicts another is released (its note goes).
Status discard_failed_record(ActionContext& ctx, Journal& journal, std::vector<std::string>& warnings, uint64_t id);

}  // namespace zt::opt
