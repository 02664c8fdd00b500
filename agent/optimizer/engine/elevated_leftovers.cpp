#include "agent/optimizer/engine/elevated_leftovers.h"

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "agent/base/elevated_launch.h"
#include "agent/base/json_file.h"
#include "agent/optimizer/elevated/elevated_client.h"
#include "agent/optimizer/engine/leftovers.h"
#include "agent/optimizer/engine/startup.h"
#include "common/json.h"
#include "common/sha256.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/processes.h"

namespace zt::opt {

namespace {

// A file that is not there (it never was, or it went), as against one that is there and could
// not be read.
bool not_there(const OsError& e) { return e.code == win_error::file_not_found || e.code == win_error::path_not_found; }

// The request as the engine wrote it (any size), the response as the worker wrote it (bounded, no link).
LeftoverFile read_leftover(const std::string& path, bool response) {
    LeftoverFile out;
    auto bytes = response ? fs::read_file_unlinked(path, kMaxResponseBytes) : fs::read_file(path);
    if (bytes) {
        out.bytes = std::move(*bytes);
    } else if (!not_there(bytes.error())) {
        out.unread = exchange_file_unreadable(path, bytes.error());
        out.for_now = exchange_file_held(bytes.error());
    }
    return out;
}

// Moves a leftover file into the folder of kept requests (copied, checked and removed when the
// move fails: the exchange folder may lie on another disk). A file a live copy holds is left where
// it is (sharing violation). Where it went, or the error.
Result<std::string, OsError> keep_aside(const std::string& path, const std::string& folder) {
    const std::string name = winpath::file_name(path).value_or("pedido");
    if (auto made = fs::create_dirs(folder); !made) return err(made.error());
    std::string to = winpath::join(folder, name);
    for (int n = 2; fs::metadata(to) && n < 1000; ++n) to = winpath::join(folder, fmt::format("{}-{}", name, n));
    auto moved = fs::rename(path, to);
    if (moved) return to;
    if (moved.error().code == win_error::sharing_violation) return err(moved.error());
    auto bytes = fs::read_file(path);
    if (!bytes) return err(bytes.error());
    if (auto w = fs::write_file_new_unlinked(to, *bytes, fs::Flush::Yes); !w) return err(w.error());
    if (auto back = fs::read_file(to); !back || *back != *bytes) {
        (void)fs::remove_file(to);
        return err(back ? OsError{win_error::invalid_parameter, "a cópia não conferiu"} : back.error());
    }
    if (auto gone = fs::remove_file(path); !gone) {
        (void)fs::remove_file(to);
        return err(gone.error());
    }
    return to;
}

// Removes the file unless a live process holds it (it is then left alone): true when held.
bool held_by_live_copy(const std::string& path) {
    auto gone = fs::remove_file(path);
    return !gone && gone.error().code == win_error::sharing_violation;
}

// The exchange files no live copy owns: a request no worker answered or holds (the batch never
// ran, or its worker ended without a word), what such a worker left half-written, and the result
// and capture files of the other elevated copies that an earlier run of the program named (a stop
// marker once its capture has ended). The requests of the batches in `kept` (a response left for
// a later start, or one dealt with already) stay.
// The requests the record of sent batches does not vouch for (`vouched` false) are kept aside
// instead (their names go to `kept_aside`), never removed; so is a folder or a link in a
// request's place (`odd_aside`), which is not read and not the program's to delete.
void remove_orphan_exchange_files(const std::string& elev_dir, const std::vector<fs::DirEntry>& entries,
                                  const std::vector<std::string>& kept,
                                  const std::function<bool(const std::string& stem)>& vouched,
                                  const std::string& aside_folder, std::vector<std::string>& kept_aside,
                                  std::vector<std::string>& odd_aside) {
    const uint32_t pid = proc::current_pid();
    limpar_capturas(elev_dir, [pid](std::string_view name) { return nome_elev_de_outro_processo(name, pid); });
    std::vector<std::string> live_stems;
    for (const auto& e : entries) {
        const std::string& name = e.name;
        if (name.size() > 9 && name.starts_with("req-") && name.ends_with(".json")) {
            const std::string stem = name.substr(4, name.size() - 9);
            if (std::find(kept.begin(), kept.end(), stem) != kept.end()) continue;
            const std::string path = winpath::join(elev_dir, name);
            if (e.is_dir || e.is_reparse_point) {
                if (auto aside = keep_aside(path, aside_folder)) odd_aside.push_back(*aside);
                continue;
            }
            if (vouched(stem)) {
                if (held_by_live_copy(path)) live_stems.push_back(stem);
                continue;
            }
            if (!fs::metadata(path)) continue;  // kept aside with its response already
            auto aside = keep_aside(path, aside_folder);
            if (aside) kept_aside.push_back(*aside);
            else if (aside.error().code == win_error::sharing_violation) live_stems.push_back(stem);
        }
    }
    for (const auto& e : entries) {
        const std::string& name = e.name;
        if (e.is_dir || e.is_reparse_point || name.size() <= 9 || !name.starts_with("resp-") || !name.ends_with(".tmp"))
            continue;
        const std::string stem = name.substr(5, name.size() - 9);
        if (std::find(live_stems.begin(), live_stems.end(), stem) == live_stems.end())
            (void)fs::remove_file(winpath::join(elev_dir, name));
    }
}


// A change a leftover batch not matched for certain may have made, and what undoes it.
struct UncertainChange {
    std::string words;
    std::optional<Snapshot> record;  // the worker's, or one made from the request's "before"
    bool from_request = false;
};

// The record a request's apply operation leaves when its answer is lost: the state the engine read
// before sending it, unsigned (only the program opened as administrator writes it back).
std::optional<Snapshot> record_from_request(const ActionContext& ctx, const ElevatedApplyOp& op, uint64_t sent_at) {
    if (!op.before) return std::nullopt;
    auto action = find_action(ctx.actions, op.action_id);
    if (!action) return std::nullopt;
    const ActionMeta& meta = (*action)->spec();
    Snapshot s;
    s.action_id = op.action_id;
    s.target = op.target;
    s.captured_at_unix = sent_at;
    s.state = **op.before;
    auto desired = (*action)->desired(op.target, op.params, **op.before);
    s.applied = desired ? *desired : Json(nullptr);
    s.revert_on_close = meta.revert_on_close;
    s.elevated = true;
    s.is_volatile = meta.volatile_snapshots();
    s.profile = op.profile;
    s.item_key = op.item_key;
    return s;
}

// The Unix seconds in a stem ("<pid>-<seconds>"), 0 when it holds none.
uint64_t stem_seconds(std::string_view stem) {
    const size_t dash = stem.rfind('-');
    uint64_t v = 0;
    if (dash == std::string_view::npos) return 0;
    for (char c : stem.substr(dash + 1)) {
        if (c < '0' || c > '9' || v > UINT64_MAX / 10 - 9) return 0;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

// A fix the elevated copy made after an interrupted session, adopted at start: named as the fix,
// with its own undo.
std::string fix_adopted_words(std::string_view action_id) {
    const std::string_view which =
        action_id == kParkingFix ? "a correção do estacionamento de núcleos" : "a correção de Memory Management";
    return fmt::format("{}, feita como administrador numa sessão interrompida, foi registrada: ela não é parte do "
                       "Turbo (o \"Reverter tudo\" não a desfaz), e o \"Desfazer\" dela, em Correções, volta atrás",
                       which);
}

// What the warning about one leftover says can be done, by what its changes carry.
std::string undo_words(const std::vector<UncertainChange>& changes) {
    bool signed_record = false, unsigned_record = false, none = false, turbo = false, fix = false;
    for (const auto& c : changes) {
        if (!c.record) none = true;
        else if (c.from_request) unsigned_record = true;
        else signed_record = true;
        if (c.record) (is_fix(c.record->action_id) ? fix : turbo) = true;
    }
    // A fix has its own undo; "Reverter tudo" leaves it.
    const std::string way = turbo && fix ? "\"Reverter tudo\" e o \"Desfazer\" da correção, em Correções"
                            : fix        ? "o \"Desfazer\" da correção, em Correções"
                                         : "\"Reverter tudo\"";
    std::vector<std::string> said;
    if (signed_record)
        said.push_back(fmt::format("o registro para desfazer veio na resposta do ajudante de administrador e foi "
                                   "guardado: use {}{} para desfazer",
                                   way, fix ? "," : ""));
    if (unsigned_record)
        said.push_back(fmt::format("o valor de antes, lido pelo Zantor ao enviar o pedido, foi guardado, mas sem a "
                                   "assinatura do ajudante de administrador: para desfazer, abra o Zantor como "
                                   "administrador e use {}",
                                   fix && !turbo ? "o \"Desfazer\" da correção, em Correções" : way));
    if (none) said.push_back("sem o valor de antes, não há como desfazer por aqui: veja no diário o que foi aplicado e "
                             "desfaça à mão");
    std::string out;
    for (size_t i = 0; i < said.size(); ++i) out += (i ? "; " : "") + said[i];
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// What a leftover batch may have changed, with its undo where one is at hand: the worker's
// records in the answer (the whole results of one cut short, salvage_elevated_results), the first
// result per operation; and, where the answer is cut short or cannot be read, the request's apply
// operations it says nothing of, from their "before". A record the engine stored before it ended
// is there already.
std::vector<UncertainChange> leftover_changes(const ActionContext& ctx, const std::string& stem,
                                              const std::optional<ElevatedBatch>& request,
                                              const std::optional<std::string>& response,
                                              const std::optional<ElevatedBatchResult>& whole) {
    std::vector<ElevatedOpResult> results =
        whole ? whole->results : response ? salvage_elevated_results(*response) : std::vector<ElevatedOpResult>{};
    std::vector<UncertainChange> changes;
    std::set<uint64_t> answered_ops;
    for (auto& r : results) {
        if (!answered_ops.insert(r.index).second || !r.snapshot) continue;
        changes.push_back({admin_change_words(r.snapshot->action_id, r.snapshot->target, r.ok), std::move(*r.snapshot)});
    }
    // An answer cut short says nothing of the operations after its last whole result.
    if (!whole && request) {
        for (size_t i = 0; i < request->ops.size(); ++i) {
            const auto* op = std::get_if<ElevatedApplyOp>(&request->ops[i]);
            if (!op || answered_ops.contains(i)) continue;
            changes.push_back({admin_change_words(op->action_id, op->target, false),
                               record_from_request(ctx, *op, stem_seconds(stem)), true});
        }
    }
    for (auto& c : changes) {
        if (!c.record) continue;
        auto stored = find_pending_snapshot(ctx.store, c.record->action_id, c.record->target);
        if (!stored) continue;
        stored->id = c.record->id;
        if (*stored == *c.record) c.words += " (já registrado)";
    }
    return changes;
}

// The changes in words, the first few named.
std::string changes_words(const std::vector<UncertainChange>& changes) {
    constexpr size_t kNamed = 5;
    std::string what;
    for (size_t i = 0; i < changes.size() && i < kNamed; ++i) what += (i ? "; " : "") + changes[i].words;
    if (changes.size() > kNamed) what += fmt::format("; e mais {}", changes.size() - kNamed);
    return what;
}

}  // namespace

LeftoverBatch leftover_batch(LeftoverFile request_file, LeftoverFile response_file) {
    LeftoverBatch out{std::move(request_file), std::move(response_file), std::nullopt, std::nullopt};
    if (out.request_file.bytes) {
        if (auto parsed = parse_elevated_batch(*out.request_file.bytes)) out.request = std::move(*parsed);
    }
    if (out.response_file.bytes) {
        if (auto parsed = deserialize_elevated_batch_result(*out.response_file.bytes)) out.answer = std::move(*parsed);
    }
    return out;
}

LeftoverVerdict judge_leftover(const LeftoverBatch& batch, const SentRecordEntry& entry) {
    // Held by another program: it may hold the records of changes in force, so both files stay,
    // with the batch's record, for a later start.
    if (batch.request_file.for_now) return LeftoverHeld{false, batch.request_file.unread.value_or("")};
    if (batch.response_file.for_now) return LeftoverHeld{true, batch.response_file.unread.value_or("")};

    // Matched for certain: the batch recorded as sent, its request unchanged, its whole answer.
    using Kind = SentRecordEntry::Kind;
    const auto& request = batch.request;
    const auto& answer = batch.answer;
    std::string doubt;
    if (batch.request_file.unread) doubt = "o pedido não pôde ser lido: " + *batch.request_file.unread;
    else if (batch.response_file.unread) doubt = "a resposta não pôde ser lida: " + *batch.response_file.unread;
    else if (entry.kind == Kind::Damaged) doubt = "o registro dos pedidos enviados está danificado";
    else if (entry.kind == Kind::Unreadable) doubt = "o registro dos pedidos enviados não pôde ser lido";
    else if (entry.kind == Kind::NotListed) doubt = "o registro dos pedidos enviados não o lista";
    else if (!batch.request_file.bytes) doubt = "o pedido não está mais lá";
    else if (sha256::hex_of(*batch.request_file.bytes) != entry.sha256) doubt = "o pedido mudou depois de enviado";
    else if (!request) doubt = "o pedido não pôde ser lido";
    else if (!answer) doubt = "a resposta está incompleta ou danificada";
    else if (std::any_of(answer->results.begin(), answer->results.end(), [&](const ElevatedOpResult& r) {
                 return r.snapshot && !result_answers(*request, r);
             }))
        doubt = "a resposta traz registros que o pedido não pediu";
    if (!doubt.empty()) return LeftoverInDoubt{std::move(doubt)};

    LeftoverMatched out;
    for (auto& r : answering_results(*request, answer->results)) {
        // An undo the copy finished after the program closed (a fix's "Desfazer", the end's own
        // undo answered late): its record is done.
        const auto* undo = std::get_if<ElevatedRevertOp>(&request->ops[r.index]);
        if (undo && r.ok) out.undone.push_back(undo->snapshot);
        if (r.snapshot) out.records.push_back(std::move(*r.snapshot));
    }
    return out;
}

namespace {

// The two exchange files of one batch, by the stem of their names ("req-<stem>.json",
// "resp-<stem>.json").
struct ExchangePair {
    std::string stem;
    std::string request, response;
};

// The batches whose response is in the folder, each with its request. A folder or a link of a
// response's name is dealt with as a response that cannot be read.
std::vector<ExchangePair> exchange_pairs(const std::string& elev_dir, const std::vector<fs::DirEntry>& entries) {
    std::vector<ExchangePair> out;
    for (const auto& e : entries) {
        const std::string& name = e.name;
        if (name.size() < 10 || !name.starts_with("resp-") || !name.ends_with(".json")) continue;
        std::string stem = name.substr(5, name.size() - 10);
        std::string request = winpath::join(elev_dir, fmt::format("req-{}.json", stem));
        out.push_back({std::move(stem), std::move(request), winpath::join(elev_dir, name)});
    }
    return out;
}

// What the batches gave, acted on once every one is judged.
struct Recovered {
    std::vector<Snapshot> collected;  // of batches matched for certain
    std::vector<Snapshot> undone;     // records those batches undid
    std::vector<UncertainChange> uncertain;
    std::vector<std::string> answered, kept;
    std::vector<std::string> told;  // the warnings about leftovers not matched for certain
};

// A file held by another program: both stay, with the batch's record, for a later start; the
// other file names the change now.
void leave_held(const ActionContext& ctx, const ExchangePair& pair, const LeftoverBatch& batch,
                const LeftoverHeld& held, Recovered& rec, std::vector<std::string>& warnings) {
    rec.kept.push_back(pair.stem);
    const bool is_answer = held.response;
    const std::string what =
        changes_words(leftover_changes(ctx, pair.stem, batch.request, batch.response_file.bytes, batch.answer));
    warnings.push_back(fmt::format(
        "{} administrador de uma sessão interrompida não pôde ser lid{} agora ({}); {} "
        "fica guardad{} com {} e será lid{} num próximo início, quando o outro programa {} fechar. Até "
        "lá, o \"Reverter tudo\" não desfaz o que esse pedido mudou{}",
        is_answer ? "a resposta de um pedido de" : "o pedido de", is_answer ? "a" : "o", held.why,
        is_answer ? "ela" : "ele", is_answer ? "a" : "o", is_answer ? "o pedido" : "a resposta",
        is_answer ? "a" : "o", is_answer ? "a" : "o", what.empty() ? "" : ": " + what));
}

// Matched for certain: its records are taken and both files go. A worker that still runs holds its
// request: its response is not whole yet, and a later start reads it.
void adopt_matched(const ExchangePair& pair, LeftoverMatched matched, Recovered& rec) {
    if (held_by_live_copy(pair.request)) return;
    for (auto& s : matched.undone) rec.undone.push_back(std::move(s));
    for (auto& s : matched.records) rec.collected.push_back(std::move(s));
    (void)fs::remove_file(pair.response);
    rec.answered.push_back(pair.stem);
}

// Not matched for certain: never removed. Both files are kept aside (a file that cannot be read
// too: it will not read later either), and what the batch may have changed is said, from
// whichever file reads, with its undo where a record or the value from before is at hand. A
// request a live worker holds is left for a later start.
void keep_in_doubt(const ActionContext& ctx, const std::string& elev_dir, const std::string& aside_folder,
                   const ExchangePair& pair, const LeftoverBatch& batch, const LeftoverInDoubt& verdict,
                   Recovered& rec) {
    const std::string& req = pair.request;
    const std::string& resp = pair.response;
    std::string not_moved;
    if (fs::metadata(req)) {
        auto moved = keep_aside(req, aside_folder);
        if (!moved && moved.error().code == win_error::sharing_violation) return;
        if (!moved) not_moved = fmt::format("{}: {}", req, moved.error().text());
    }
    rec.kept.push_back(pair.stem);  // nothing of it is removed as a request without answer
    if (auto moved = keep_aside(resp, aside_folder); !moved)
        not_moved += fmt::format("{}{}: {}", not_moved.empty() ? "" : "; ", resp, moved.error().text());
    const std::string where = not_moved.empty()
                                  ? fmt::format("Os arquivos do pedido foram guardados em {}", aside_folder)
                                  : fmt::format("Os arquivos do pedido ficam em {} ({})", elev_dir, not_moved);

    std::vector<UncertainChange> changes =
        leftover_changes(ctx, pair.stem, batch.request, batch.response_file.bytes, batch.answer);
    const std::string what = changes_words(changes);
    std::string said = fmt::format("um pedido de administrador de uma sessão interrompida não pôde ser "
                                   "conferido ({}): ",
                                   verdict.doubt);
    if (!changes.empty()) said += what + ". " + undo_words(changes);
    else if (batch.answer) said += "a resposta diz que nada ficou mudado";
    else if (batch.response_file.bytes) said += "a resposta está cortada antes de qualquer resultado, e o pedido não "
                                                "diz o que mudaria";
    else if (batch.request) said += "a resposta não pôde ser lida, e o pedido não diz o que mudaria";
    else said += "nem a resposta nem o pedido dizem o que ele mudou: veja no diário o que foi aplicado, para "
                 "desfazer à mão";
    rec.told.push_back(said + ". " + where);
    for (auto& c : changes) rec.uncertain.push_back(std::move(c));
}

// The record: batches answered, and those whose request is gone, are dropped. A damaged one is
// set aside (its copy kept) and a new one begun, so that administrator items are not blocked
// for good; one that cannot be read is left as it is, with what to do.
void settle_sent_record(const std::string& elev_dir, const std::string& sent_path, const std::vector<SentBatch>& sent,
                        const std::optional<SentBatchesUnreadable>& unusable, const std::vector<std::string>& answered,
                        std::vector<std::string>& warnings) {
    if (!unusable) {
        for (const SentBatch& b : sent) {
            const bool done = std::find(answered.begin(), answered.end(), b.stem) != answered.end();
            if (done || !fs::exists(winpath::join(elev_dir, fmt::format("req-{}.json", b.stem))))
                forget_sent_batch(sent_path, b.stem);
        }
    } else if (unusable->damaged) {
        auto aside = set_aside_sent_batches(sent_path);
        if (aside && write_sent_batches(sent_path, {})) {
            warnings.push_back(fmt::format("{}; ele foi posto de lado em {} e um novo registro foi começado",
                                           unusable->text, *aside));
        } else {
            warnings.push_back(fmt::format(
                "{}; {}. Até que ele seja apagado ou renomeado (com o Zantor fechado), nenhum pedido novo de "
                "administrador é enviado",
                unusable->text, aside ? std::string("não consegui começar um novo") : aside.error()));
        }
    } else {
        warnings.push_back(unusable->text + ". Até lá, nenhum pedido novo de administrador é enviado");
    }
}

// Stores what the batches gave: the records of those matched for certain (the Turbo's ids go to
// `adopted`), the records they undid taken out, and the undo of what the others may have changed.
void store_recovered(ActionContext& ctx, Recovered& rec, std::vector<std::string>& warnings,
                     std::vector<uint64_t>* adopted) {
    std::vector<Snapshot>& collected = rec.collected;
    // A record the engine stored before it ended (the batch's files not yet gone) is there already.
    std::erase_if(collected, [&](const Snapshot& s) {
        auto kept = find_pending_snapshot(ctx.store, s.action_id, s.target);
        if (!kept) return false;
        kept->id = s.id;
        return *kept == s;
    });
    // A fix is the user's, no part of the Turbo: its own "Desfazer" undoes it, never "Reverter tudo".
    const auto turbo_adopted = static_cast<size_t>(
        std::count_if(collected.begin(), collected.end(), [](const Snapshot& s) { return !is_fix(s.action_id); }));
    std::vector<std::string> fixes_adopted;
    for (const Snapshot& s : collected)
        if (is_fix(s.action_id) &&
            std::find(fixes_adopted.begin(), fixes_adopted.end(), s.action_id) == fixes_adopted.end())
            fixes_adopted.push_back(s.action_id);
    StoreBatch batch(ctx.store);
    // A record is taken out only while it is the one the batch undid.
    std::vector<std::string> fixes_undone;
    for (const Snapshot& s : rec.undone) {
        auto stored = ctx.store.items().find(s.id);
        if (stored == ctx.store.items().end() || !(stored->second == s) || !snapshot_store_remove(ctx.store, s.id))
            continue;
        if (is_fix(s.action_id) &&
            std::find(fixes_undone.begin(), fixes_undone.end(), s.action_id) == fixes_undone.end())
            fixes_undone.push_back(s.action_id);
    }
    for (const std::string& fix : fixes_undone)
        warnings.push_back(fmt::format("{}, desfeita como administrador depois que o Zantor fechou, não está mais em "
                                       "vigor",
                                       fix == kParkingFix ? "a correção do estacionamento de núcleos"
                                                          : "a correção de Memory Management"));
    for (auto& s : collected) {
        const bool fix = is_fix(s.action_id);
        if (auto r = snapshot_store_insert(ctx.store, std::move(s)); !r)
            warnings.push_back(fmt::format("ajuste de administrador sem registro: {}", r.error()));
        else if (!fix && adopted)
            adopted->push_back(*r);
    }
    if (turbo_adopted > 0)
        warnings.push_back(fmt::format("{} ajuste(s) feitos como administrador numa sessão interrompida foram "
                                       "registrados; use Reverter tudo para desfazer",
                                       turbo_adopted));
    for (const std::string& fix : fixes_adopted) warnings.push_back(fix_adopted_words(fix));
    // A record of the same change already stored undoes it: the older one holds the first "before".
    for (auto& c : rec.uncertain) {
        if (!c.record || find_pending_snapshot(ctx.store, c.record->action_id, c.record->target)) continue;
        if (auto r = snapshot_store_insert(ctx.store, std::move(*c.record)); !r)
            warnings.push_back(fmt::format("ajuste de administrador sem registro: {}", r.error()));
    }
}

}  // namespace

void recover_elevated_leftovers(ActionContext& ctx, const std::string& elev_dir, const std::string& sent_path,
                                std::vector<std::string>& warnings, std::vector<uint64_t>* adopted) {
    // What a kill left of a rewrite of the record of sent batches; only the engine writes it.
    (void)fs::remove_file(json_temp_sibling(sent_path));
    auto loaded = load_sent_batches(sent_path);
    const std::optional<SentBatchesUnreadable> unusable =
        loaded ? std::nullopt : std::optional<SentBatchesUnreadable>(loaded.error());
    const std::vector<SentBatch> sent = loaded ? std::move(loaded).value() : std::vector<SentBatch>{};
    const std::string aside_folder =
        winpath::join(winpath::parent(sent_path).value_or(std::string()), kKeptRequestsFolder);
    const auto recorded = [&](const std::string& stem) -> const SentBatch* {
        auto it = std::find_if(sent.begin(), sent.end(), [&](const SentBatch& b) { return b.stem == stem; });
        return it == sent.end() ? nullptr : &*it;
    };
    const auto entry_of = [&](const std::string& stem) -> SentRecordEntry {
        using Kind = SentRecordEntry::Kind;
        if (unusable) return {unusable->damaged ? Kind::Damaged : Kind::Unreadable, {}};
        const SentBatch* b = recorded(stem);
        return b ? SentRecordEntry{Kind::Listed, b->sha256} : SentRecordEntry{Kind::NotListed, {}};
    };

    Recovered rec;
    if (auto entries = fs::list_dir(elev_dir)) {
        for (const ExchangePair& pair : exchange_pairs(elev_dir, *entries)) {
            LeftoverFile request_file = read_leftover(pair.request, false);
            LeftoverFile response_file = read_leftover(pair.response, true);
            if (!response_file.there()) continue;
            const LeftoverBatch batch = leftover_batch(std::move(request_file), std::move(response_file));
            LeftoverVerdict verdict = judge_leftover(batch, entry_of(pair.stem));
            if (const auto* held = std::get_if<LeftoverHeld>(&verdict))
                leave_held(ctx, pair, batch, *held, rec, warnings);
            else if (auto* matched = std::get_if<LeftoverMatched>(&verdict))
                adopt_matched(pair, std::move(*matched), rec);
            else
                keep_in_doubt(ctx, elev_dir, aside_folder, pair, batch, std::get<LeftoverInDoubt>(verdict), rec);
        }
        const auto vouched = [&](const std::string& stem) { return !unusable && recorded(stem); };
        std::vector<std::string> lone, odd;
        remove_orphan_exchange_files(elev_dir, *entries, rec.kept, vouched, aside_folder, lone, odd);
        if (!lone.empty())
            rec.told.push_back(fmt::format("{} pedido(s) de administrador de uma sessão interrompida ficaram sem "
                                           "resposta e não puderam ser conferidos com o registro dos pedidos "
                                           "enviados; sem resposta, nada indica que algo foi mudado por eles. Foram "
                                           "guardados em {}",
                                           lone.size(), aside_folder));
        if (!odd.empty())
            rec.told.push_back(fmt::format("{} pedido(s) de administrador de uma sessão interrompida ficaram sem "
                                           "resposta, e no lugar do arquivo há uma pasta ou um atalho, que o Zantor "
                                           "não lê; sem resposta, nada indica que algo foi mudado por eles. Foram "
                                           "guardados em {}",
                                           odd.size(), aside_folder));
    }

    settle_sent_record(elev_dir, sent_path, sent, unusable, rec.answered, warnings);
    for (auto& t : rec.told) warnings.push_back(std::move(t));
    store_recovered(ctx, rec, warnings, adopted);
}

}  // namespace zt::opt
