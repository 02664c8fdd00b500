#include "agent/optimizer/engine/startup.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "agent/base/data_dir.h"
#include "agent/optimizer/elevated/elevated_client.h"
#include "agent/optimizer/engine/elevated_leftovers.h"
#include "agent/optimizer/engine/engine_commands.h"
#include "agent/optimizer/ops/ecoqos.h"
#include "agent/optimizer/plan/plan.h"
#include "agent/optimizer/apply/install.h"
#include "agent/optimizer/apply/lifecycle.h"
#include "agent/optimizer/state/close_mark.h"
#include "agent/optimizer/apply/reconcile.h"
#include "agent/optimizer/apply/revert.h"
#include "agent/optimizer/registry/builtin_actions.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/processes.h"

namespace zt::opt {

bool is_fix(std::string_view action_id) { return action_id == kParkingFix || action_id == kTweakpackFix; }

namespace {

uint32_t read_u32(std::span<const std::byte> d, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(d[at + i]) << (8 * i);
    return v;
}

uint8_t read_u8_or_zero(std::span<const std::byte> d, size_t at) {
    return at < d.size() ? static_cast<uint8_t>(d[at]) : 0;
}

// The path beside the store for a corrupt file: "snapshots.corrupt-<seconds>", with "-2", "-3"...
// when that name is taken, so an earlier preserved file is never replaced.
std::string corrupt_path(const std::string& path) {
    const int64_t now = clk::unix_seconds();
    const std::string stamp = fmt::format("corrupt-{}", now < 0 ? 0 : now);
    // The record file keeps its own name in front: "snapshots.wal.corrupt-<seconds>".
    const std::string base =
        path.ends_with(".wal") ? fmt::format("{}.{}", path, stamp) : winpath::with_extension(path, stamp);
    std::string candidate = base;
    for (int n = 2; fs::exists(candidate) && n < 100; ++n) candidate = fmt::format("{}-{}", base, n);
    return candidate;
}

// Moves the corrupt file aside, or copies it when the move fails. Success only when the
// preserved copy is really there with the file's bytes.
Result<std::string> preserve_corrupt(const std::string& path, std::string_view bytes) {
    const std::string aside = corrupt_path(path);
    if (fs::rename(path, aside) && fs::exists(aside)) return aside;
    auto copied = fs::copy_file(path, aside);
    if (copied) {
        auto back = fs::read_file(aside);
        if (back && *back == bytes) return aside;
        (void)fs::remove_file(aside);
        return err(fmt::format("não consegui preservá-lo em {}: a cópia não conferiu", aside));
    }
    if (fs::exists(aside)) (void)fs::remove_file(aside);
    return err(fmt::format("não consegui preservá-lo em {}: {}", aside, copied.error().text()));
}

// What start-up says about record lines that did not read, and whether a change may be left in
// force without its record.
std::string unread_lines_warning(const std::vector<UnreadLine>& unread, size_t lost, const std::string& aside) {
    constexpr size_t kNamed = 3;
    std::string why;
    for (size_t i = 0; i < unread.size() && i < kNamed; ++i) why += (i ? "; " : "") + unread[i].error;
    if (unread.size() > kNamed) why += fmt::format("; e mais {}", unread.size() - kNamed);
    std::string out =
        unread.size() == 1
            ? fmt::format("diário de snapshots: uma linha do registro de mudanças não pôde ser lida ({}) e ficou de "
                          "fora; as outras valem, e o registro foi preservado em {}",
                          why, aside)
            : fmt::format("diário de snapshots: {} linhas do registro de mudanças não puderam ser lidas ({}) e ficaram "
                          "de fora; as outras valem, e o registro foi preservado em {}",
                          unread.size(), why, aside);
    if (lost == 0) return out + ". Nenhuma alteração ficou sem registro";
    if (lost == 1)
        return out + ". Uma alteração pode continuar em vigor sem registro para desfazer: use \"Reverter tudo\" para "
                     "as outras e veja no diário o que foi aplicado, para desfazer essa à mão";
    return out + fmt::format(". Até {} alterações podem continuar em vigor sem registro para desfazer: use \"Reverter "
                             "tudo\" para as outras e veja no diário o que foi aplicado, para desfazê-las à mão",
                             lost);
}

// What start-up says about records put again under an id: kept for the undo; kept, but neither
// written until the user chooses, when two put back different values for one setting (the warning
// of that setting names it and both values); or left out, as another store's line, when this
// store's own record of the setting says otherwise.
std::string doubled_records_warning(const std::vector<KeptDouble>& all, bool aside_told, const std::string& aside) {
    constexpr size_t kNamed = 3;
    std::vector<KeptDouble> kept, contradicting, left_out;
    std::set<uint64_t> settled;  // ids whose other line was left out: the line kept is this store's
    for (const KeptDouble& k : all)
        if (!k.new_id) settled.insert(k.id);
    for (const KeptDouble& k : all) {
        if (!k.new_id) left_out.push_back(k);
        else if (k.contradicts) contradicting.push_back(k);
        else if (!settled.contains(k.id)) kept.push_back(k);
    }
    std::vector<std::string> said;
    if (kept.size() == 1) {
        said.push_back(fmt::format("diário de snapshots: a linha {} do registro de mudanças grava de novo o registro {}, "
                                   "com outro conteúdo, e nada mostra qual das duas linhas vale: os dois registros "
                                   "ficaram para desfazer",
                                   kept[0].number, kept[0].id));
    } else if (!kept.empty()) {
        std::string which;
        for (size_t i = 0; i < kept.size() && i < kNamed; ++i)
            which += fmt::format("{}linha {}, registro {}", i ? "; " : "", kept[i].number, kept[i].id);
        if (kept.size() > kNamed) which += fmt::format("; e mais {}", kept.size() - kNamed);
        said.push_back(fmt::format("diário de snapshots: {} linhas do registro de mudanças gravam de novo um registro "
                                   "já gravado, com outro conteúdo ({}), e nada mostra quais linhas valem: todos esses "
                                   "registros ficaram para desfazer",
                                   kept.size(), which));
    }
    for (size_t i = 0; i < contradicting.size() && i < kNamed; ++i) {
        const KeptDouble& k = contradicting[i];
        said.push_back(fmt::format(
            "diário de snapshots: a linha {} do registro de mudanças grava de novo o registro {}, com outro valor de "
            "antes para {}, e nada mostra qual das duas linhas vale: os dois registros ficaram guardados, e nenhum é "
            "desfeito até você escolher (o aviso sobre essa configuração diz qual é e os dois valores)",
            k.number, k.id,
            k.contradicts == k.id ? std::string("a mesma configuração")
                                  : fmt::format("a configuração do registro {}", k.contradicts)));
    }
    if (contradicting.size() > kNamed)
        said.push_back(fmt::format("mais {} linhas do registro de mudanças fazem o mesmo", contradicting.size() - kNamed));
    for (size_t i = 0; i < left_out.size() && i < kNamed; ++i) {
        const KeptDouble& k = left_out[i];
        said.push_back(fmt::format("diário de snapshots: a linha {} do registro de mudanças, uma das que gravam o "
                                   "registro {}, põe de volta outro valor na configuração que o registro {} deste "
                                   "diário desfaz: ela é de outro diário e ficou de fora, e a outra linha vale",
                                   k.number, k.id, k.contradicts));
    }
    if (left_out.size() > kNamed)
        said.push_back(fmt::format("mais {} linhas de outro diário ficaram de fora", left_out.size() - kNamed));
    std::string out;
    for (const auto& x : said) out += (out.empty() ? "" : ". ") + x;
    if (!aside_told) out += ", e o registro foi preservado em " + aside;
    return out;
}

}  // namespace

namespace {

// Why a file of the store could not be read: a folder in its place is said as such (Windows only
// says that access is denied).
std::string unreadable_store_file(const std::string& path, const OsError& e) {
    const auto meta = fs::metadata(path);
    if (meta && meta->is_dir && !meta->is_reparse_point)
        return fmt::format("{} é uma pasta, não um arquivo: feche o Zantor, apague ou renomeie essa pasta e abra o "
                           "Zantor de novo",
                           path);
    return fmt::format("ler {}: {}", path, e.text());
}

}  // namespace

StoreOpening open_snapshot_store(const std::string& path, const RecordSubject& subject) {
    StoreOpening out;
    const std::string folder = winpath::parent(path).value_or(std::string());
    if (auto made = fs::create_dirs(folder); !made) {
        out.unavailable = fmt::format("criar {}: {}", folder, made.error().text());
        return out;
    }
    auto bytes = fs::read_file(path);
    const bool missing = !bytes && bytes.error().code == win_error::file_not_found;
    if (!bytes && !missing) {
        out.unavailable = unreadable_store_file(path, bytes.error());
        return out;
    }
    // The record file holds what was changed after the store file was last written whole.
    const std::string log_path = snapshot_log_path(path);
    auto log = fs::read_file(log_path);
    if (!log && log.error().code != win_error::file_not_found) {
        out.unavailable = unreadable_store_file(log_path, log.error());
        return out;
    }
    Result<StoreDocument> doc = missing ? Result<StoreDocument>(StoreDocument{}) : snapshot_store_read(*bytes);
    // A store file that does not read is set aside; the record file's lines are still read, over
    // an empty store, so that the changes they record can be undone.
    std::string unreadable;
    if (!doc) {
        auto aside = preserve_corrupt(path, *bytes);
        if (!aside) {
            out.unavailable = fmt::format("ilegível ({}); {}", doc.error(), aside.error());
            return out;
        }
        unreadable = fmt::format("diário de snapshots ilegível ({}); preservado em {}. ", doc.error(), *aside);
        unreadable += log ? "As alterações do registro de mudanças (snapshots.wal) foram lidas e \"Reverter tudo\" as "
                            "desfaz; as de antes dele podem continuar em vigor sem registro para desfazer: veja no "
                            "diário o que foi aplicado, para desfazê-las à mão"
                          : "Alterações feitas antes podem continuar em vigor sem registro para desfazer: veja no "
                            "diário o que foi aplicado, para desfazê-las à mão";
        doc = StoreDocument{};
        doc->base_known = false;
    }
    if (log) {
        snapshot_log_apply(*doc, *log);
        if (!doc->unread.empty()) {
            // Every line is a record of its own: all that read count, and only the unread ones
            // are lost. They go into the store file first, then the record file is set aside; a
            // crash in between reads the same lines again.
            const std::string first_reason = doc->unread.front().error;
            if (subject) (void)drop_superseded_records(*doc, subject);
            const std::vector<KeptDouble> kept = place_doubled_records(*doc, subject);
            const std::vector<UnreadLine> unread = std::move(doc->unread);
            const size_t lost = doc->possibly_lost;
            doc->unread.clear();
            doc->log_exists = false;
            doc->log_bytes = 0;
            doc->log_torn = false;
            SnapshotStore store(path, std::move(doc).value());
            if (auto saved = snapshot_store_save(store, true); !saved) {
                out.unavailable = fmt::format("{}; {}", first_reason, saved.error());
                return out;
            }
            auto aside = preserve_corrupt(log_path, *log);
            if (!aside) {
                out.unavailable = fmt::format("ilegível ({}); {}", first_reason, aside.error());
                return out;
            }
            std::string said = unread.empty() ? std::string() : unread_lines_warning(unread, lost, *aside);
            if (!kept.empty())
                said += (said.empty() ? "" : ". ") + doubled_records_warning(kept, !unread.empty(), *aside);
            out.warning = std::move(said);
            if (!unreadable.empty()) out.warning = unreadable + ". " + *out.warning;
            out.store.emplace(std::move(store));
            return out;
        }
    }
    SnapshotStore store(path, std::move(doc).value());
    if (!unreadable.empty() && log) {
        // The records read go into a store file of their own, so that the next start reads them
        // whatever became of the unreadable one.
        if (auto saved = snapshot_store_save(store, true); !saved) {
            out.unavailable = fmt::format("{}; {}", unreadable, saved.error());
            return out;
        }
    }
    if (!unreadable.empty()) out.warning = std::move(unreadable);
    out.store.emplace(std::move(store));
    return out;
}

std::vector<profiles::CpuSetRecord> parse_cpu_set_records(std::span<const std::byte> d) {
    std::vector<profiles::CpuSetRecord> out;
    size_t off = 0;
    while (d.size() - off >= 8) {
        const uint32_t size = read_u32(d, off + proc::cpuset::size);
        if (size == 0) break;
        const uint32_t type = read_u32(d, off + proc::cpuset::type);
        if (type == proc::cpuset::type_cpu_set && off + 14 <= d.size()) {
            profiles::CpuSetRecord r;
            r.id = read_u32(d, off + proc::cpuset::id);
            const uint16_t group = static_cast<uint16_t>(static_cast<uint8_t>(d[off + proc::cpuset::group]) |
                                                         static_cast<uint8_t>(d[off + proc::cpuset::group + 1]) << 8);
            r.thread = profiles::logical_processor_number(
                group, read_u8_or_zero(d, off + proc::cpuset::logical_processor_index));
            r.core = read_u8_or_zero(d, off + proc::cpuset::core_index);
            r.efficiency = read_u8_or_zero(d, off + proc::cpuset::efficiency_class);
            out.push_back(r);
        }
        if (size >= d.size() - off) break;
        off += size;
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.thread < b.thread; });
    return out;
}

Result<std::vector<profiles::CpuSetRecord>> read_cpu_sets() {
    uint32_t needed = 0;
    (void)proc::system_cpu_set_information({}, needed);
    if (needed == 0) return err("GetSystemCpuSetInformation não retornou tamanho");
    std::vector<std::byte> buffer((static_cast<size_t>(needed) + 7) / 8 * 8);
    uint32_t returned = 0;
    if (auto r = proc::system_cpu_set_information(buffer, returned); !r)
        return err(fmt::format("GetSystemCpuSetInformation: erro {}", r.error().code));
    return parse_cpu_set_records(buffer);
}

namespace {

struct LeftApplied {
    size_t reverted = 0, left_for_admin = 0;
    std::vector<std::string> nothing_put_back;  // records ended without writing anything, in words
    bool stopped = false;
    std::vector<Snapshot> not_reached;  // stopped: the records it was still to undo
};

// Undoes the revert-on-close changes still recorded (not the two fixes; administrator-only ones
// only when the engine is elevated) and the records `also` names, journaling each with `why` as the
// reason: the system's settings first, then the programs', newest first within each. One pass: a
// record whose target is gone (a program that ended) is taken out when met ("volatile-pruned"), so
// that nothing holds the settings up. At start (every_record) the records it does not undo are
// looked at too, and those whose target is gone taken out. stop is asked before each record.
LeftApplied revert_left_applied(EngineState& st, std::string_view why, bool every_record,
                                const std::function<bool()>& stop = {}, const std::vector<uint64_t>& also = {}) {
    LeftApplied out;
    ActionContext& ctx = *st.actions;
    StoreBatch batch(ctx.store);
    std::vector<JournalEntry> entries, pruned_entries;  // the journal has the pruned ones first
    auto pruned = [&](const Snapshot& s) {
        ctx.cooldowns.forget_target(target_key(s.target));
        pruned_entries.push_back(journal_snapshot_event("volatile-pruned", true, s, "processo encerrado; nada a reverter"));
    };
    auto ended_without_undo = [&](const Action* action, const Snapshot& s, bool gone) {
        out.nothing_put_back.push_back(fmt::format("\"{}\" em {} ({})", action ? action->spec().title : s.action_id,
                                                   target_label(s.target),
                                                   gone ? "não existe mais" : "já estava como antes"));
    };
    const std::unordered_set<uint64_t> named(also.begin(), also.end());
    const auto selected = [&](const Snapshot& s) {
        return (s.revert_on_close && !is_fix(s.action_id)) || named.contains(s.id);
    };
    std::vector<Snapshot> records = snapshot_store_list(ctx.store);
    std::stable_partition(records.begin(), records.end(),
                          [](const Snapshot& s) { return !std::holds_alternative<ProcessTarget>(s.target); });
    for (size_t i = 0; i < records.size(); ++i) {
        const Snapshot& s = records[i];
        if (stop && stop()) {
            out.stopped = true;
            for (size_t j = i; j < records.size(); ++j)
                if (selected(records[j])) out.not_reached.push_back(std::move(records[j]));
            break;
        }
        auto action = find_action(ctx.actions, s.action_id);
        const bool program = std::holds_alternative<ProcessTarget>(s.target);
        if (!selected(s)) {
            // At start, as before anything is undone, a record whose target ended goes.
            if (every_record && action && !(*action)->target_alive(s.target) && snapshot_store_remove(ctx.store, s.id))
                pruned(s);
            continue;
        }
        // A setting's target that is gone (an uninstalled service, a deleted plan) is taken out as
        // it always was; a program's is found so by its undo, without a look of its own first.
        if (!program && action && !(*action)->target_alive(s.target)) {
            if (snapshot_store_remove(ctx.store, s.id)) pruned(s);
            continue;
        }
        // Another record of its setting puts back another value: the user chooses first.
        if (auto conflict = undo_conflict(ctx, s)) {
            note_undo_conflict(ctx, st.warnings, s, *conflict);
            entries.push_back(journal_snapshot_event("revert", false, s, fmt::format("não desfeito: {}", conflict->why)));
            continue;
        }
        if (!ctx.elevated && action && (*action)->spec().admin_always()) {
            // Nothing left to undo (an uninstalled service, values already back): done without
            // asking for rights; the rest waits for "Reverter tudo".
            if (!undo_needed(**action, s) && snapshot_store_remove(ctx.store, s.id)) {
                ended_without_undo(*action, s, !(*action)->record_target_alive(s.target, s.state));
                entries.push_back(journal_snapshot_event("revert", true, s, fmt::format("nada a desfazer ({})", why)));
            } else {
                ++out.left_for_admin;
            }
            continue;
        }
        auto r = revert_snapshot(ctx, s);
        if (r && *r == UndoEnd::TargetGone && program) {
            pruned(s);
            continue;
        }
        if (r && *r == UndoEnd::PutBack) ++out.reverted;
        else if (r) ended_without_undo(action ? *action : nullptr, s, true);
        else if (r.error().kind != OptErrorKind::ReadOnly && r.error().kind != OptErrorKind::Snapshot)
            note_undo_failure(ctx, st.warnings, s, to_text(r.error()));
        entries.push_back(journal_snapshot_event(
            "revert", r.ok(), s,
            r ? fmt::format("revertido ({})", why) : fmt::format("falha ao reverter: {}", to_text(r.error()))));
    }
    for (auto& e : pruned_entries) journal_append(st.journal, std::move(e));
    for (auto& e : entries) journal_append(st.journal, std::move(e));
    save_undo_failures(ctx);
    return out;
}

}  // namespace

void crash_revert(EngineState& st, std::span<const uint64_t> told) {
    if (!st.actions) return;
    ActionContext& ctx = *st.actions;
    StoreBatch batch(ctx.store);
    // How the last run ended: what it said at its end, or nothing (an abrupt end).
    const CloseState mark = read_close_state(ctx.store);
    // Until it is done, a start after this one ends abruptly knows this undo was under way.
    if (!ctx.store.items().empty()) write_close_mark(ctx.store, CloseMark::SwitchingOff, CloseWork::CrashRevert);
    // "Sair" or the end of the session as the program starts: this undo gives way to the end's
    // close, which puts the rest back.
    LeftApplied left = revert_left_applied(st, "sessão anterior interrompida", true,
                                           [&st] { return engine_closing(st.own_sender); });
    if (left.stopped) {
        give_way_to_the_end(st, CloseWork::CrashRevert, left.not_reached);
        return;
    }
    auto& [reverted, left_for_admin, nothing_put_back, stopped, not_reached] = left;
    if (reverted > 0 || !nothing_put_back.empty()) {
        std::string said(close_mark_words(mark));
        if (reverted > 0) said += fmt::format("{} ajuste(s) foram desfeitos automaticamente", reverted);
        if (!nothing_put_back.empty()) {
            constexpr size_t kNamed = 5;
            std::string which;
            for (size_t i = 0; i < nothing_put_back.size() && i < kNamed; ++i)
                which += (i ? ", " : "") + nothing_put_back[i];
            if (nothing_put_back.size() > kNamed) which += fmt::format(" e mais {}", nothing_put_back.size() - kNamed);
            said += fmt::format("{}{} registro(s) foram encerrados sem pôr nada de volta: {}", reverted > 0 ? "; " : "",
                                nothing_put_back.size(), which);
        }
        st.warnings.push_back(std::move(said));
    }
    if (left_for_admin > 0)
        journal_append(st.journal,
                       JournalEntry::now("crash-revert", true,
                                         fmt::format("{} ajuste(s) de administrador ficaram para o Reverter tudo "
                                                     "(sem pedir permissão ao abrir)",
                                                     left_for_admin)));
    // The changes adopted at this start have their warning already.
    size_t still = 0;
    for (const auto& [id, s] : ctx.store.items()) {
        // A record held for the user's choice waits for it, not for "Reverter tudo".
        const auto note = ctx.undo_failures.find(id);
        const bool held = note != ctx.undo_failures.end() && note->second.choice;
        if (!is_fix(s.action_id) && !held && std::find(told.begin(), told.end(), id) == told.end()) ++still;
    }
    if (still > 0)
        st.warnings.push_back(fmt::format(
            "{} alteração(ões) de uma sessão anterior ainda ativas — use \"Reverter tudo\" para desfazer", still));
    write_close_mark(ctx.store, CloseMark::None);
}

void exit_revert(EngineState& st) {
    if (!st.actions) return;
    StoreBatch batch(st.actions->store);
    // Until it is done, a start after an abrupt end knows what was being undone; then that the end
    // said what it left. What a command that gave way left is put back too.
    const CloseWork work = st.gave_way_in.value_or(CloseWork::SwitchOff);
    write_close_mark(st.actions->store, CloseMark::SwitchingOff, work);
    // Bounded by the session's deadline (or "Sair sem esperar"): the rest is the next start's.
    CloseCut cut = CloseCut::None;
    const LeftApplied left = revert_left_applied(st, std::string(kExitRevertReason), false,
                                                 [&] {
                                                     cut = engine_close_cut(st.own_sender);
                                                     return cut != CloseCut::None;
                                                 },
                                                 std::exchange(st.left_for_close, {}));
    if (left.stopped) {
        journal_append(st.journal,
                       JournalEntry::now("exit-revert", true,
                                         fmt::format("o Zantor fechou durante um pedido de administrador; {} "
                                                     "registro(s) ficam para o próximo início desfazer",
                                                     left.not_reached.size())));
    } else {
        journal_append(st.journal, JournalEntry::now("exit-revert", true,
                                                     "o Zantor fechou durante um pedido de administrador; o que não "
                                                     "precisa de administrador foi desfeito"));
    }
    if (cut != CloseCut::Deadline) write_close_mark(st.actions->store, CloseMark::EndHandled);
}

EngineState engine_start_up(EngineInputs& in) {
    EngineOptions& opt = in.options;
    const std::string data = data_dir();
    const std::string logs = winpath::join(data, "logs");
    (void)fs::create_dirs(logs);
    Journal journal(logs);
    journal_retention(logs);

    std::vector<std::string> warnings;
    const std::string store_path = winpath::join(winpath::join(data, "state"), "snapshots.json");
    auto registered = register_actions(opt.make_actions ? opt.make_actions() : action_registry());
    const RecordSubject subject = [&registered](const Snapshot& s) -> std::optional<std::string> {
        if (!registered) return std::nullopt;
        auto action = find_action(*registered, s.action_id);
        if (!action) return std::nullopt;
        return (*action)->subject(s.state);
    };
    StoreOpening opening = open_snapshot_store(store_path, subject);
    if (opening.warning) warnings.push_back(*opening.warning);

    std::optional<ActionContext> actions;
    std::vector<uint64_t> adopted;  // the Turbo's changes an elevated copy made after the last run
    if (opening.store) {
        const bool elevated = opt.is_elevated ? opt.is_elevated() : proc::is_admin();
        if (registered) {
            actions.emplace(ActionContext{std::move(*opening.store), std::move(registered).value(), {}, true, elevated});
            // Where the batch client puts the exchange files: a link there is followed for the copies.
            recover_elevated_leftovers(*actions, real_location(winpath::join(data, "elev")),
                                       winpath::join(winpath::join(data, "state"), kSentBatchesFile), warnings,
                                       &adopted);
            load_undo_failures(*actions, warnings);
        } else {
            warnings.push_back(fmt::format("motor não iniciou: {}", to_text(registered.error())));
        }
    } else {
        warnings.push_back(fmt::format("diário de snapshots indisponível: {} — ações desativadas", *opening.unavailable));
    }

    auto cpu_sets = read_cpu_sets();
    if (!cpu_sets) warnings.push_back(fmt::format("CPU Sets: {}", cpu_sets.error()));

    journal_append(journal, JournalEntry::now("optimizer-start", true, "motor de otimização iniciado"));

    EngineState st(opt.make_scanner ? opt.make_scanner() : processes::proc_scanner_new());
    st.own_sender = std::move(in.own_sender);
    st.journal = std::move(journal);
    if (cpu_sets) st.cpu_sets = std::move(cpu_sets).value();
    if (!eco_qos_supported()) st.eco_qos_unavailable = std::string(kEcoQosNeedsNewerWindows);
    st.warnings = std::move(warnings);
    st.snapshots_path = store_path;
    st.actions = std::move(actions);
    st.leak_source = std::move(opt.leak_source);
    st.hooks = std::move(opt.hooks);
    const EngineHooks stand_ins = default_engine_hooks();
    if (!st.hooks.deactivate_profile) st.hooks.deactivate_profile = stand_ins.deactivate_profile;
    if (!st.hooks.reconcile) st.hooks.reconcile = stand_ins.reconcile;
    if (!st.hooks.memory_pressure_check) st.hooks.memory_pressure_check = stand_ins.memory_pressure_check;
    if (!st.hooks.build_plan) st.hooks.build_plan = stand_ins.build_plan;

    load_builtin_profile(st, "competitivo");
    crash_revert(st, adopted);
    st.profile_images = std::move(opt.profile_images);
    return st;
}

}  // namespace zt::opt
