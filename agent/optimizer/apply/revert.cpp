/*
 * Puts recorded settings back to the state their snapshots hold and takes each record out of the
 * store once nothing is left to undo. A selection is walked once: each record is held because it
 * contradicts another, finished on the spot, undone in-process, or queued for one batch to the
 * elevated worker, whose answer is then matched back by index. Failures and held records become
 * notes in ctx.undo_failures, each tied by its exact text to an entry in the caller's warnings
 * list. Note changes only raise ctx.undo_failures_unsaved; a save writes them beside the store
 * file. At start the notes are read back and the conflicts are worked out again from the store.
 */
#include "agent/optimizer/apply/revert.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent/base/json_file.h"
#include "common/json.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/fs.h"

namespace zt::opt {

namespace {

// The notes file holds one short entry per stored record at most.
constexpr uint64_t kMaxUndoFailuresBytes = 4u << 20;
// A note's text as kept: the failure texts are short; a longer one is cut.
constexpr size_t kMaxReasonBytes = 2000;

// The UTF-8 text cut at a character boundary to at most n bytes.
std::string cut(std::string s, size_t n) {
    // Only the length of the cut text is used, so s is shortened in place; a character that would
    // straddle byte n is dropped whole.
    if (s.size() > n) s.resize(text::cut_utf8(s, n).size());
    return s;
}

// A capture that fails counts as not reading as recorded, so an undo is still attempted and a
// failed write stays a failure.
bool reads_as_recorded(const Action& action, const Snapshot& s) {
    auto now = action.capture(s.target);
    return now && json::strict_equal(*now, s.state);
}

// Takes a record out once nothing is left to undo; the failure noted about it goes too.
OptStatus remove_done(ActionContext& ctx, std::vector<std::string>* warnings, uint64_t id) {
    // The store goes first: if the removal fails, the note stays with the record, and the Snapshot
    // error kind lets callers tell this from a failed restore. A null warnings leaves the note to
    // the caller.
    if (auto r = snapshot_store_remove(ctx.store, id); !r) return err(OptError::snapshot(r.error()));
    if (warnings) forget_undo_failure(ctx, *warnings, id);
    return {};
}

// An undo that could not be done, as opposed to one that was not tried (read-only mode) or whose
// record alone could not be taken out of the store.
bool tried_and_failed(const OptError& e) {
    // With a Snapshot error the setting may already be back, so noting it as a failed undo would
    // mislead the user.
    return e.kind != OptErrorKind::ReadOnly && e.kind != OptErrorKind::Snapshot;
}

// Falls back to the raw action id, so a record whose action is not registered can still be named
// in a warning.
std::string action_title(const ActionContext& ctx, const Snapshot& s) {
    auto found = find_action(ctx.actions, s.action_id);
    return found ? (*found)->spec().title : s.action_id;
}

// The one warning about a record whose undo failed. An administrator's record without the
// worker's signature is not tried again as it is: its text says what can be done.
std::string failure_warning(const ActionContext& ctx, const Snapshot& s, const std::string& why) {
    // Chosen by comparing text, so a note read back from disk gets this wording too, as long as
    // its reason still equals the constant.
    if (why == kUnsignedAdminRecord)
        return fmt::format("não consegui desfazer \"{}\" em {}: {}", action_title(ctx, s), target_label(s.target), why);
    return fmt::format(
        "não consegui desfazer \"{}\" em {}: {}. O registro continua guardado e o Zantor tenta de novo; se não houver "
        "mais como desfazer, descarte o registro no Otimizador",
        action_title(ctx, s), target_label(s.target), why);
}

}  // namespace

// Gathers the stored records with the same action, target and subject, and reports a conflict when
// one holds a state different from s's. With records 3 (A), 5 (B) and 8 (A), each of the three
// gets a conflict: 3 and 8 differ from 5, and 5 differs from both.
std::optional<UndoConflict> undo_conflict(const ActionContext& ctx, const Snapshot& s) {
    auto found = find_action(ctx.actions, s.action_id);
    // The subject cannot be worked out without the action. No conflict is reported, and
    // revert_snapshot then fails on its own lookup.
    if (!found) return std::nullopt;
    const Action& action = **found;
    const std::string subject = action.subject(s.state);
    std::vector<const Snapshot*> setting;  // the records of s's setting, ascending
    bool differ = false;
    for (uint64_t id : pending_snapshot_ids(ctx.store, s.action_id, s.target)) {
        const Snapshot& o = ctx.store.items().at(id);
        // One action on one target can cover several settings; records of another subject do not
        // contradict s.
        if (action.subject(o.state) != subject) continue;
        setting.push_back(&o);
        // Comparing with s alone is enough: if two records of the setting differ, at least one of
        // them differs from s. A record compared with itself never sets the flag.
        differ = differ || !json::strict_equal(o.state, s.state);
    }
    // Several records with equal states are no conflict, since undoing them in whatever order puts
    // back the same value.
    if (!differ) return std::nullopt;
    std::string all, others;
    size_t other_count = 0;
    // The list of all the records comes out in the same order whichever of them s is, which lets
    // note_undo_conflict recognise the setting's warning by its text. The list of others leaves s
    // out, so the reason differs from record to record.
    for (const Snapshot* o : setting) {
        const std::string one = fmt::format("registro {}: {}", o->id, action.state_words(o->state));
        all += (all.empty() ? "" : "; ") + one;
        if (o->id == s.id) continue;
        others += (others.empty() ? "" : "; ") + one;
        ++other_count;
    }
    UndoConflict out;
    out.why = fmt::format(
        "este registro põe de volta {}, e {} da mesma configuração põe{} de volta outro valor ({}); nada mostra qual "
        "era o valor de antes, e o Zantor não escreve nenhum até você escolher: descarte o registro do valor que não "
        "era o seu, e o \"Reverter tudo\" põe o outro de volta",
        action.state_words(s.state), other_count == 1 ? "outro registro" : "outros registros", other_count == 1 ? "" : "m",
        others);
    out.warning = fmt::format(
        "{} registros para desfazer \"{}\" em {} põem de volta valores diferentes ({}), e nada mostra qual era o valor "
        "de antes: o Zantor não escreve nenhum até você escolher. No Otimizador, descarte o registro do valor que não "
        "era o seu; o \"Reverter tudo\" põe então o outro de volta",
        setting.size(), action.spec().title, target_label(s.target), all);
    return out;
}

void note_undo_conflict(ActionContext& ctx, std::vector<std::string>& warnings, const Snapshot& s,
                        const UndoConflict& conflict) {
    auto [it, first] = ctx.undo_failures.try_emplace(s.id);
    UndoFailure& note = it->second;
    // The warning's words change when the setting's records do, for instance after one is
    // discarded. The outdated text is taken out before the new one goes in.
    if (!first && note.warning != conflict.warning) {
        if (auto w = std::find(warnings.begin(), warnings.end(), note.warning); w != warnings.end()) warnings.erase(w);
    }
    const std::string why = cut(conflict.why, kMaxReasonBytes);
    // Only the reason is written to disk, so a change in the warning or in the choice flag alone
    // needs no save.
    if (first || note.why != why) ctx.undo_failures_unsaved = true;
    note.why = why;
    note.warning = conflict.warning;
    // discard_failed_record looks at this flag to find the notes it must judge again.
    note.choice = true;
    // One warning for all the records of the setting.
    if (std::find(warnings.begin(), warnings.end(), note.warning) == warnings.end()) warnings.push_back(note.warning);
}

OptResult<UndoEnd> revert_snapshot(ActionContext& ctx, const Snapshot& s) {
    if (!ctx.writable) return err(OptError::read_only());
    // Checked before the target is touched. revert_snapshots makes the same check earlier to note
    // the conflict; this one covers direct callers.
    if (auto conflict = undo_conflict(ctx, s)) return err(OptError::precondition(conflict->why));
    auto found = find_action(ctx.actions, s.action_id);
    if (!found) return err(found.error());
    const Action& action = **found;
    if (action.spec().admin_always() && !ctx.elevated) return err(OptError::requires_admin());
    const bool alive = action.record_target_alive(s.target, s.state);
    if (alive) {
        if (auto r = action.revert(s.target, s.state); !r && !reads_as_recorded(action, s)) return err(r.error());
    }
    // The record goes only after the restore, so a run that ends between the two still has it and
    // can write the same state again. No warnings list is at hand here, so the caller forgets the
    // note.
    if (auto r = remove_done(ctx, nullptr, s.id); !r) return err(r.error());
    return alive ? UndoEnd::PutBack : UndoEnd::TargetGone;
}

// A target that is gone is never captured. One that is alive but cannot be captured counts as
// still needing its undo.
bool undo_needed(const Action& action, const Snapshot& s) {
    return action.record_target_alive(s.target, s.state) && !reads_as_recorded(action, s);
}

// Returns false only when stop ended the run; true means the selection was gone through, not that
// each undo worked. The records must be copies that outlive the call, because they are still read
// for the journal after their stored versions are removed.
bool revert_snapshots(ActionContext& ctx, Journal& journal, std::vector<std::string>& warnings,
                      const ElevatedRunner& run_elevated, std::span<const Snapshot> selected,
                      std::string_view reason, const std::function<bool()>& stop, std::vector<Snapshot>* left) {
    StoreBatch store_batch(ctx.store);
    // The notes of failed undos reach the disk once, whichever way this returns.
    struct SaveNotes {
        ActionContext& ctx;
        ~SaveNotes() { save_undo_failures(ctx); }
    } save_notes{ctx};
    // Pointers into selected; a record's position here is also its operation's index in the batch.
    std::vector<const Snapshot*> admin;
    std::vector<JournalEntry> entries;
    // Counts the records the loop has taken up, queued ones included, so what remains is selected
    // minus done plus admin. With 5 selected, a stop before the fourth and one of the first three
    // queued, that is 5 - 3 + 1 = 3.
    size_t done = 0;
    // The program ends: what is not done yet (the batch's records first) is left for its close.
    const auto stopped = [&] {
        for (auto& e : entries) journal_append(journal, std::move(e));
        journal_append(journal, JournalEntry::now("revert-stopped", true,
                                                  fmt::format("o Zantor está fechando: {} de {} registro(s) ficam "
                                                              "para o fechamento desfazer",
                                                              selected.size() - done + admin.size(), selected.size())));
        // Appends to left without clearing it, so whatever the caller already had there stays.
        if (left) {
            for (const Snapshot* s : admin) left->push_back(*s);
            left->insert(left->end(), selected.begin() + static_cast<std::ptrdiff_t>(done), selected.end());
        }
        return false;
    };
    for (const Snapshot& s : selected) {
        // The function object is tested first because calling an empty one throws. The count goes
        // up only after this check, so the record at hand is still among those left.
        if (stop && stop()) return stopped();
        ++done;
        // Records of one setting that put back different values: none is written, not even
        // taken out as done, until the user has dropped the others.
        if (auto conflict = undo_conflict(ctx, s)) {
            // In read-only mode the refusal is journaled but no note is made.
            if (ctx.writable) note_undo_conflict(ctx, warnings, s, *conflict);
            entries.push_back(journal_snapshot_event("revert", false, s, fmt::format("não desfeito: {}", conflict->why)));
            continue;
        }
        auto found = find_action(ctx.actions, s.action_id);
        // A record whose action is not found goes on to revert_snapshot, which returns the lookup
        // error to be journaled and noted like other failures.
        if (found && (*found)->spec().admin_always() && !ctx.elevated) {
            // Nothing left to undo: done here, without asking for administrator rights.
            if (ctx.writable && !undo_needed(**found, s)) {
                // undo_needed is false for two reasons, a target that is gone or one that already
                // reads as recorded; asking again picks the journal message that fits.
                const bool gone = !(*found)->record_target_alive(s.target, s.state);
                auto r = remove_done(ctx, &warnings, s.id);
                std::string message = !r    ? fmt::format("falha ao reverter: {}", to_text(r.error()))
                                      : gone ? fmt::format("revertido ({})", reason)
                                             : fmt::format("nada a desfazer: já estava como antes ({})", reason);
                entries.push_back(journal_snapshot_event("revert", r.ok(), s, std::move(message)));
                continue;
            }
            if (!s.admin_tag) {
                // The worker writes back only records it signed: asking for rights would fail.
                if (ctx.writable) note_undo_failure(ctx, warnings, s, std::string(kUnsignedAdminRecord));
                entries.push_back(journal_snapshot_event(
                    "revert", false, s, fmt::format("falha ao reverter: {}", kUnsignedAdminRecord)));
                continue;
            }
            admin.push_back(&s);
            continue;
        }
        auto r = revert_snapshot(ctx, s);
        // Also covers a target that is gone: both endings took the record out of the store, so its
        // note must go as well.
        if (r) forget_undo_failure(ctx, warnings, s.id);
        else if (tried_and_failed(r.error())) note_undo_failure(ctx, warnings, s, to_text(r.error()));
        std::string message = r ? fmt::format("revertido ({})", reason)
                                : fmt::format("falha ao reverter: {}", to_text(r.error()));
        entries.push_back(journal_snapshot_event("revert", r.ok(), s, std::move(message)));
    }
    // Asked again only when a batch is waiting. The loop has finished by now, so the count of what
    // is left comes down to the queued records.
    if (!admin.empty() && stop && stop()) return stopped();
    for (auto& e : entries) journal_append(journal, std::move(e));
    if (admin.empty()) return true;

    ElevatedBatch batch = elevated_batch_new();
    batch.ops.reserve(admin.size());
    for (const Snapshot* s : admin) batch.ops.push_back(ElevatedRevertOp{*s});
    if (run_elevated) journal_elevated_request(journal, batch);
    // Without a runner an error stands in for the answer, so the records take the same path as a
    // batch that failed and stay stored. No request is journaled, as none is sent.
    auto answer = run_elevated ? run_elevated(batch)
                               : Result<ElevatedBatchResult, ElevatedError>(
                                     err(ElevatedError::failed("ajudante de administrador indisponível")));
    if (!answer) {
        const std::string why = elevated_error_fmt(answer.error());
        for (const Snapshot* s : admin)
            journal_append(journal,
                           journal_snapshot_event("revert", false, *s, fmt::format("[admin] {} — continua pendente", why)));
        warnings.push_back(fmt::format("{} alteração(ões) de admin continuam pendentes: {}", admin.size(), why));
        return true;
    }
    // The first result for each operation counts; an operation without one stays pending, and
    // both the journal and the user are told.
    std::vector<bool> answered(admin.size(), false);
    for (const auto& result : answer->results) {
        // Guards the access to admin below. With 3 records queued, a result for index 3 is
        // skipped, and so is a second one for index 1.
        if (result.index >= admin.size() || answered[result.index]) continue;
        answered[result.index] = true;
        const Snapshot& s = *admin[result.index];
        if (result.ok) {
            (void)snapshot_store_remove(ctx.store, s.id);
            forget_undo_failure(ctx, warnings, s.id);
        } else {
            // The worker's message becomes the note's reason, without the error-kind filter used
            // for in-process undos.
            note_undo_failure(ctx, warnings, s, result.message);
        }
        journal_append(journal, journal_snapshot_event("revert", result.ok, s,
                                                       fmt::format("[admin] {} ({})", result.message, reason)));
    }
    size_t missing = 0;
    for (size_t i = 0; i < admin.size(); ++i) {
        // Records without a result get no failure note, since nothing tells whether their undo was
        // tried; they share one warning after the loop.
        if (answered[i]) continue;
        journal_append(journal, journal_snapshot_event("revert", false, *admin[i], std::string(kAdminNoResult)));
        ++missing;
    }
    if (missing > 0)
        warnings.push_back(fmt::format("{} alteração(ões) de admin continuam pendentes: o ajudante de administrador "
                                       "não deu resultado para elas",
                                       missing));
    return true;
}

std::string undo_failures_path(const SnapshotStore& store) {
    return winpath::join(winpath::parent(store.path()).value_or(std::string()), kUndoFailuresFile);
}

void note_undo_failure(ActionContext& ctx, std::vector<std::string>& warnings, const Snapshot& s, std::string why) {
    // Cut before the comparison below. A 5000-byte reason compared uncut would never equal the
    // kept text, and the same failure repeated would mark the notes as changed each time.
    why = cut(std::move(why), kMaxReasonBytes);
    auto [it, first] = ctx.undo_failures.try_emplace(s.id);
    if (first || it->second.why != why) ctx.undo_failures_unsaved = true;
    it->second.why = std::move(why);
    // A later failure with another reason updates why but leaves the warning as first worded, so
    // the user is not told again and forget_undo_failure can still find it by its text.
    if (!first) return;
    it->second.warning = failure_warning(ctx, s, it->second.why);
    warnings.push_back(it->second.warning);
}

void forget_undo_failure(ActionContext& ctx, std::vector<std::string>& warnings, uint64_t id) {
    auto it = ctx.undo_failures.find(id);
    if (it == ctx.undo_failures.end()) return;
    if (auto w = std::find(warnings.begin(), warnings.end(), it->second.warning); w != warnings.end())
        warnings.erase(w);
    ctx.undo_failures.erase(it);
    ctx.undo_failures_unsaved = true;
}

void save_undo_failures(ActionContext& ctx) {
    if (!ctx.undo_failures_unsaved) return;
    // Cleared before the write, so a write that fails is not repeated until a note changes again.
    ctx.undo_failures_unsaved = false;
    const std::string path = undo_failures_path(ctx.store);
    // With no notes left the file is removed, so the next start has nothing to read back.
    if (ctx.undo_failures.empty()) {
        (void)fs::remove_file(path);
        return;
    }
    Json list = Json::array();
    // The warning and the choice flag are not stored; at start the first is worded again and the
    // second comes from checking the store for conflicts.
    for (const auto& [id, f] : ctx.undo_failures) list.push_back(Json{{"id", id}, {"motivo", f.why}});
    (void)json_write_atomic(path, json::dump(Json{{"falhas", std::move(list)}}), WriteSequence::Durable);
}

namespace {

// The notes an earlier run kept, for the records still stored (those held for the user's choice
// are noted again by note_undo_conflicts, with their words). A file that does not read is ignored.
void read_undo_failures(ActionContext& ctx, std::vector<std::string>& warnings) {
    const std::string path = undo_failures_path(ctx.store);
    auto meta = fs::metadata(path);
    // Checked before reading so an oversized file is never loaded, and again on the bytes read
    // because the file may have grown in between. The limit is 4 x 1,048,576 = 4,194,304 bytes.
    if (!meta || meta->is_dir || meta->size > kMaxUndoFailuresBytes) return;
    auto bytes = fs::read_file(path);
    if (!bytes || bytes->size() > kMaxUndoFailuresBytes) return;
    auto doc = json::parse_strict(*bytes);
    if (!doc || !doc->is_object()) return;
    auto list = doc->find("falhas");
    if (list == doc->end() || !list->is_array()) return;
    bool dropped = false;
    for (const Json& f : *list) {
        auto id = f.is_object() ? f.find("id") : f.end();
        auto why = f.is_object() ? f.find("motivo") : f.end();
        // The object test comes first because for other kinds both iterators are only
        // placeholders. Requiring an unsigned number refuses negative and fractional ids before
        // the conversion below.
        if (!f.is_object() || id == f.end() || !id->is_number_unsigned() || why == f.end() || !why->is_string()) {
            dropped = true;
            continue;
        }
        auto stored = ctx.store.items().find(id->get<uint64_t>());
        if (stored == ctx.store.items().end()) {
            dropped = true;  // undone or dropped since
            continue;
        }
        if (undo_conflict(ctx, stored->second)) continue;
        // If an id appears twice in the file, its first entry wins. Nothing is marked as changed,
        // as the file already holds this note.
        auto [it, first] = ctx.undo_failures.try_emplace(stored->first);
        if (!first) continue;
        it->second.why = cut(why->get<std::string>(), kMaxReasonBytes);
        it->second.warning = failure_warning(ctx, stored->second, it->second.why);
        warnings.push_back(it->second.warning);
    }
    // Entries that were malformed or whose record is no longer stored get the file rewritten
    // without them.
    if (dropped) ctx.undo_failures_unsaved = true;
}

}  // namespace

void load_undo_failures(ActionContext& ctx, std::vector<std::string>& warnings) {
    read_undo_failures(ctx, warnings);
    // Held records are found in the store itself, with or without a notes file.
    note_undo_conflicts(ctx, warnings);
    // Writes only if entries were dropped or held records were noted above; otherwise the file
    // stays as it was read.
    save_undo_failures(ctx);
}

void note_undo_conflicts(ActionContext& ctx, std::vector<std::string>& warnings) {
    // Noting changes only the notes and the warnings, never the store, so walking its items
    // meanwhile is fine.
    for (const auto& [id, s] : ctx.store.items()) {
        auto conflict = undo_conflict(ctx, s);
        if (conflict) note_undo_conflict(ctx, warnings, s, *conflict);
    }
}

Status discard_failed_record(ActionContext& ctx, Journal& journal, std::vector<std::string>& warnings, uint64_t id) {
    auto stored = ctx.store.items().find(id);
    // Both are required: a note showing the undo failed or is held for a choice, and a record
    // still stored. A record whose undo was never tried cannot be given up here.
    if (!ctx.undo_failures.contains(id) || stored == ctx.store.items().end()) return err(std::string(kNotAFailedRecord));
    // A copy, because removing the record ends the life of the stored one, while its action,
    // target and contents are needed further down.
    const Snapshot s = stored->second;
    if (auto r = snapshot_store_remove(ctx.store, id); !r) return err(fmt::format("snapshot: {}", r.error()));
    forget_undo_failure(ctx, warnings, id);
    // The records of its setting that no longer contradict another are undone as any other.
    for (uint64_t other : pending_snapshot_ids(ctx.store, s.action_id, s.target)) {
        auto note = ctx.undo_failures.find(other);
        // Notes of ordinary failures are left alone; dropping another record does not make their
        // undo work.
        if (note == ctx.undo_failures.end() || !note->second.choice) continue;
        // Judged against the store without the dropped record. With 3 (A), 5 (B) and 8 (B),
        // dropping 3 leaves two equal states and releases both; dropping 5 leaves 3 against 8, and
        // both are noted again with new words.
        if (auto conflict = undo_conflict(ctx, ctx.store.items().at(other)))
            note_undo_conflict(ctx, warnings, ctx.store.items().at(other), *conflict);
        else
            forget_undo_failure(ctx, warnings, other);
    }
    save_undo_failures(ctx);
    journal_append(journal, journal_snapshot_event("snapshot-discard", true, s, std::string(kRecordDiscarded)));
    return {};
}

void journal_elevated_request(Journal& journal, const ElevatedBatch& batch) {
    for (const ElevatedOp& op : batch.ops) {
        if (const auto* a = std::get_if<ElevatedApplyOp>(&op)) {
            JournalEntry e = JournalEntry::now("elevated-request", true,
                                               "pedido ao ajudante de administrador: fazer esta mudança");
            e.profile = a->profile;
            e.item = a->item_key;
            e.action = a->action_id;
            e.target = target_label(a->target);
            // The earlier state is journaled only when the operation carries one.
            if (a->before) e.before = *a->before;
            journal_append(journal, std::move(e));
        } else if (const auto* r = std::get_if<ElevatedRevertOp>(&op)) {
            journal_append(journal, journal_snapshot_event("elevated-request", true, r->snapshot,
                                                           "pedido ao ajudante de administrador: desfazer esta mudança"));
        }
    }
}

}  // namespace zt::opt
