#include "agent/optimizer/engine/startup.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "agent/base/data_dir.h"
#include "agent/base/elevated_launch.h"
#include "agent/base/json_file.h"
#include "agent/optimizer/elevated/elevated_client.h"
#include "agent/optimizer/engine/engine_commands.h"
#include "agent/optimizer/engine/leftovers.h"
#include "agent/optimizer/ops/ecoqos.h"
#include "agent/optimizer/plan/plan.h"
#include "agent/optimizer/apply/install.h"
#include "agent/optimizer/apply/lifecycle.h"
#include "agent/optimizer/state/close_mark.h"
#include "agent/optimizer/apply/reconcile.h"
#include "agent/optimizer/apply/revert.h"
#include "agent/optimizer/registry/builtin_actions.h"
#include "common/json.h"
#include "common/sha256.h"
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

// A file that is not there (it never was, or it went), as against one that is there and could
// not be read.
bool not_there(const OsError& e) { return e.code == win_error::file_not_found || e.code == win_error::path_not_found; }

// One file of a leftover batch as it is on disk: its bytes, or why one that is there could not be
// read, and whether that goes by itself (held by another program: a later start reads it).
struct LeftoverFile {
    std::optional<std::string> bytes;
    std::optional<std::string> unread;
    bool for_now = false;
    bool there() const { return bytes || unread; }
};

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

    std::vector<Snapshot> collected;  // of batches matched for certain
    std::vector<Snapshot> undone;     // records those batches undid
    std::vector<UncertainChange> uncertain;
    std::vector<std::string> answered, kept;
    std::vector<std::string> told;  // the warnings about leftovers not matched for certain
    if (auto entries = fs::list_dir(elev_dir)) {
        for (const auto& e : *entries) {
            // A folder or a link of an answer's name is dealt with as an answer that cannot be read.
            const std::string& name = e.name;
            if (name.size() < 10 || !name.starts_with("resp-") || !name.ends_with(".json")) continue;
            const std::string stem = name.substr(5, name.size() - 10);
            const std::string resp = winpath::join(elev_dir, name);
            const std::string req = winpath::join(elev_dir, fmt::format("req-{}.json", stem));
            const LeftoverFile request_file = read_leftover(req, false);
            const LeftoverFile response_file = read_leftover(resp, true);
            if (!response_file.there()) continue;
            std::optional<ElevatedBatch> request;
            if (request_file.bytes) {
                if (auto parsed = parse_elevated_batch(*request_file.bytes)) request = std::move(*parsed);
            }
            std::optional<ElevatedBatchResult> whole;
            if (response_file.bytes) {
                if (auto parsed = deserialize_elevated_batch_result(*response_file.bytes)) whole = std::move(*parsed);
            }

            // Held by another program: it may hold the records of changes in force, so both files
            // stay, with the batch's record, for a later start; the other file names the change now.
            const LeftoverFile* held = request_file.for_now ? &request_file
                                       : response_file.for_now ? &response_file
                                                               : nullptr;
            if (held) {
                kept.push_back(stem);
                const bool is_answer = held == &response_file;
                const std::string what = changes_words(leftover_changes(ctx, stem, request, response_file.bytes, whole));
                warnings.push_back(fmt::format(
                    "{} administrador de uma sessão interrompida não pôde ser lid{} agora ({}); {} "
                    "fica guardad{} com {} e será lid{} num próximo início, quando o outro programa {} fechar. Até "
                    "lá, o \"Reverter tudo\" não desfaz o que esse pedido mudou{}",
                    is_answer ? "a resposta de um pedido de" : "o pedido de", is_answer ? "a" : "o", *held->unread,
                    is_answer ? "ela" : "ele", is_answer ? "a" : "o", is_answer ? "o pedido" : "a resposta",
                    is_answer ? "a" : "o", is_answer ? "a" : "o", what.empty() ? "" : ": " + what));
                continue;
            }

            // Matched for certain: the batch recorded as sent, its request unchanged, its whole answer.
            const SentBatch* record = unusable ? nullptr : recorded(stem);
            std::string doubt;
            if (request_file.unread) doubt = "o pedido não pôde ser lido: " + *request_file.unread;
            else if (response_file.unread) doubt = "a resposta não pôde ser lida: " + *response_file.unread;
            else if (unusable) doubt = unusable->damaged ? "o registro dos pedidos enviados está danificado"
                                                         : "o registro dos pedidos enviados não pôde ser lido";
            else if (!record) doubt = "o registro dos pedidos enviados não o lista";
            else if (!request_file.bytes) doubt = "o pedido não está mais lá";
            else if (sha256::hex_of(*request_file.bytes) != record->sha256) doubt = "o pedido mudou depois de enviado";
            else if (!request) doubt = "o pedido não pôde ser lido";
            else if (!whole) doubt = "a resposta está incompleta ou danificada";
            else if (std::any_of(whole->results.begin(), whole->results.end(), [&](const ElevatedOpResult& r) {
                         return r.snapshot && !result_answers(*request, r);
                     }))
                doubt = "a resposta traz registros que o pedido não pediu";
            if (doubt.empty()) {
                // A worker that still runs holds its request: its response is not whole yet, and a
                // later start reads it.
                if (held_by_live_copy(req)) continue;
                for (auto& r : answering_results(*request, std::move(whole->results))) {
                    // An undo the copy finished after the program closed (a fix's "Desfazer", the
                    // end's own undo answered late): its record is done.
                    const auto* undo = std::get_if<ElevatedRevertOp>(&request->ops[r.index]);
                    if (undo && r.ok) undone.push_back(undo->snapshot);
                    if (r.snapshot) collected.push_back(std::move(*r.snapshot));
                }
                (void)fs::remove_file(resp);
                answered.push_back(stem);
                continue;
            }

            // Not matched for certain: never removed. Both files are kept aside (a file that cannot
            // be read too: it will not read later either), and what the batch may have changed is
            // said, from whichever file reads, with its undo where a record or the value from
            // before is at hand. A request a live worker holds is left for a later start.
            std::string not_moved;
            if (fs::metadata(req)) {
                auto moved = keep_aside(req, aside_folder);
                if (!moved && moved.error().code == win_error::sharing_violation) continue;
                if (!moved) not_moved = fmt::format("{}: {}", req, moved.error().text());
            }
            kept.push_back(stem);  // nothing of it is removed as a request without answer
            if (auto moved = keep_aside(resp, aside_folder); !moved)
                not_moved += fmt::format("{}{}: {}", not_moved.empty() ? "" : "; ", resp, moved.error().text());
            const std::string where = not_moved.empty()
                                          ? fmt::format("Os arquivos do pedido foram guardados em {}", aside_folder)
                                          : fmt::format("Os arquivos do pedido ficam em {} ({})", elev_dir, not_moved);

            std::vector<UncertainChange> changes = leftover_changes(ctx, stem, request, response_file.bytes, whole);
            const std::string what = changes_words(changes);
            std::string said = fmt::format("um pedido de administrador de uma sessão interrompida não pôde ser "
                                           "conferido ({}): ",
                                           doubt);
            if (!changes.empty()) said += what + ". " + undo_words(changes);
            else if (whole) said += "a resposta diz que nada ficou mudado";
            else if (response_file.bytes) said += "a resposta está cortada antes de qualquer resultado, e o pedido não "
                                                  "diz o que mudaria";
            else if (request) said += "a resposta não pôde ser lida, e o pedido não diz o que mudaria";
            else said += "nem a resposta nem o pedido dizem o que ele mudou: veja no diário o que foi aplicado, para "
                         "desfazer à mão";
            told.push_back(said + ". " + where);
            for (auto& c : changes) uncertain.push_back(std::move(c));
        }
        const auto vouched = [&](const std::string& stem) { return !unusable && recorded(stem); };
        std::vector<std::string> lone, odd;
        remove_orphan_exchange_files(elev_dir, *entries, kept, vouched, aside_folder, lone, odd);
        if (!lone.empty())
            told.push_back(fmt::format("{} pedido(s) de administrador de uma sessão interrompida ficaram sem "
                                       "resposta e não puderam ser conferidos com o registro dos pedidos enviados; "
                                       "sem resposta, nada indica que algo foi mudado por eles. Foram guardados em {}",
                                       lone.size(), aside_folder));
        if (!odd.empty())
            told.push_back(fmt::format("{} pedido(s) de administrador de uma sessão interrompida ficaram sem resposta, "
                                       "e no lugar do arquivo há uma pasta ou um atalho, que o Zantor não lê; sem "
                                       "resposta, nada indica que algo foi mudado por eles. Foram guardados em {}",
                                       odd.size(), aside_folder));
    }

    // The record: batches answered, and those whose request is gone, are dropped. A damaged one is
    // set aside (its copy kept) and a new one begun, so that administrator items are not blocked
    // for good; one that cannot be read is left as it is, with what to do.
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
    for (auto& t : told) warnings.push_back(std::move(t));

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
    for (const Snapshot& s : undone) {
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
    for (auto& c : uncertain) {
        if (!c.record || find_pending_snapshot(ctx.store, c.record->action_id, c.record->target)) continue;
        if (auto r = snapshot_store_insert(ctx.store, std::move(*c.record)); !r)
            warnings.push_back(fmt::format("ajuste de administrador sem registro: {}", r.error()));
    }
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
