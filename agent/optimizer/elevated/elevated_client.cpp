/*
 * Sends one batch of operations to an administrator copy of the program and brings its answer back
 * through a pair of files, req-<stem>.json and resp-<stem>.json, in the elev folder. Before the
 * launch, the stem and the SHA-256 of the request text go into a list of sent batches on disk, so
 * that a later start can recognise an answer that was not collected. If the matching results carry
 * undo records, the files and the list entry stay until the caller passes the answer to
 * finish_elevated_batch. Workers that outlast the wait are parked in a process-wide list under a
 * mutex, and the next run drops those that have ended.
 */
#include "agent/optimizer/elevated/elevated_client.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "agent/base/data_dir.h"
#include "agent/base/elev_paths.h"
#include "agent/base/elevated_launch.h"
#include "agent/base/json_file.h"
#include "common/json.h"
#include "common/sha256.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/shell.h"

namespace zt::opt {

namespace {

constexpr uint32_t kLockViolation = 33;  // ERROR_LOCK_VIOLATION: part of the file locked by another program

// Workers still running after their client stopped waiting, each with its request held until it ends.
struct Lingering {
    shell::Child child;
    fs::HeldFile request;
};

// lingering() does not lock by itself: take this mutex before calling it and hold it while the
// reference is in use.
std::mutex g_lingering_mutex;
std::vector<Lingering>& lingering() {
    static std::vector<Lingering> all;
    return all;
}

void release_ended_workers() {
    std::lock_guard lock(g_lingering_mutex);
    auto& all = lingering();
    for (size_t i = 0; i < all.size();) {
        auto code = all[i].child.wait(std::chrono::milliseconds(0));
        // A zero wait only polls. An entry goes when the poll gives an exit code, and also when
        // the wait itself fails, since such a child could never be seen to end; a successful wait
        // without a code means it is still running.
        if (!code || code->has_value()) {
            all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            // Advances only when nothing was erased, because erase moves the next entry into
            // position i.
            ++i;
        }
    }
}

// Takes over both handles, so the hold on the request outlives the run_elevated_batch call that
// opened it.
void keep_until_ended(shell::Child child, fs::HeldFile request) {
    std::lock_guard lock(g_lingering_mutex);
    lingering().push_back({std::move(child), std::move(request)});
}

// Replaces the whole list, creating its folder if needed. An empty vector writes an empty
// "batches" array and does not delete the file.
Status write_sent(std::string_view path, const std::vector<SentBatch>& batches) {
    Json list = Json::array();
    for (const auto& b : batches) list.push_back(Json{{"stem", b.stem}, {"sha256", b.sha256}});
    Json doc = Json::object();
    doc["batches"] = std::move(list);
    if (auto folder = winpath::parent(path)) {
        if (auto made = fs::create_dirs(*folder); !made) return err(made.error().text());
    }
    // run_elevated_batch launches the worker only after this write has succeeded, so the entry
    // must already be on disk if the engine ends while the worker runs.
    auto written = json_write_atomic(path, json::dump(doc), WriteSequence::Durable);
    if (!written) return err(written.error().os.text());
    return {};
}

// The paths of one exchange, all built from the same stem. remove() ignores failures, so it also
// serves when the worker wrote no response.
struct Files {
    std::string request;
    std::string response;
    std::string stem;

    // The response first (see finish_elevated_batch).
    void remove() const {
        (void)fs::remove_file(response);
        (void)fs::remove_file(request);
    }
};

}  // namespace

// Turns a failed read of an exchange file into text for the user. A file held by another program
// is settled by the error code alone; after that the path is looked at again, and only then do the
// remaining codes decide.
std::string exchange_file_unreadable(std::string_view path, const OsError& e) {
    if (exchange_file_held(e)) return fmt::format("{} está aberto em outro programa", path);
    // A link to a folder can carry both flags, so the link test must come before the folder test
    // or it would be called a plain folder.
    const auto meta = fs::metadata(path);
    if (meta && meta->is_reparse_point)
        return fmt::format("{} é um atalho{}, e o Zantor não lê o que um atalho aponta", path,
                           meta->is_dir ? " para uma pasta" : "");
    if (meta && meta->is_dir) return fmt::format("{} é uma pasta, não um arquivo", path);
    switch (e.code) {
        // Reached when the file itself did not show up as a link or a folder, hence the wording
        // about the path leading to it.
        case fs::kReparsePointRefused:
            return fmt::format("o caminho até {} passa por um atalho, e o Zantor não lê o que um atalho aponta", path);
        case fs::kLinkedFileRefused: return fmt::format("{} tem mais de um nome (um link físico), e o Zantor não o lê", path);
        case fs::kFileTooLarge:
            return fmt::format("{} é grande demais: o Zantor lê no máximo {} KiB", path, kMaxResponseBytes / 1024);
        default: return fmt::format("{}: {}", path, e.text());
    }
}

// Either another program's open refuses ours, or it has locked the bytes being read. Both can pass
// once that program lets go, unlike the other read errors.
bool exchange_file_held(const OsError& e) {
    return e.code == win_error::sharing_violation || e.code == kLockViolation;
}

std::string sent_batches_path() { return winpath::join(winpath::join(data_dir(), "state"), kSentBatchesFile); }

// A missing file is an empty list; one bad entry fails the whole load. The flag in the error tells
// callers what they may do: true means the content is wrong and the file can be set aside, false
// means it could not be read and must stay where it is.
Result<std::vector<SentBatch>, SentBatchesUnreadable> load_sent_batches(std::string_view path) {
    std::vector<SentBatch> out;
    const std::string named = fmt::format("o registro dos pedidos de administrador enviados ({})", path);
    const auto damaged = [&](std::string_view why) {
        return SentBatchesUnreadable{true, fmt::format("{} está danificado: {}", named, why)};
    };
    // Tested before the read, because Windows answers a plain open of a folder with access denied,
    // which would lead to the advice about permissions below.
    const auto meta = fs::metadata(path);
    if (meta && meta->is_dir && !meta->is_reparse_point)
        return err(SentBatchesUnreadable{
            false, fmt::format("{} é uma pasta, não um arquivo: feche o Zantor, apague ou renomeie essa pasta e abra "
                               "o Zantor de novo",
                               named)});
    auto text = fs::read_file(path);
    if (!text) {
        const OsError& e = text.error();
        if (e.code == win_error::file_not_found || e.code == win_error::path_not_found) {
            // A link whose target is gone is there all the same: not a record the engine wrote.
            if (meta) return err(damaged("é um atalho para um arquivo que não existe"));
            return out;
        }
        if (e.code == win_error::sharing_violation || e.code == kLockViolation)
            return err(SentBatchesUnreadable{
                false, fmt::format("{} está aberto em outro programa ({}): feche esse programa e tente de novo", named,
                                   e.text())});
        if (e.code == win_error::access_denied)
            return err(SentBatchesUnreadable{
                false, fmt::format("{} não pôde ser lido ({}): dê à sua conta permissão de ler e alterar esse "
                                   "arquivo, ou apague-o com o Zantor fechado",
                                   named, e.text())});
        return err(SentBatchesUnreadable{
            false, fmt::format("{} não pôde ser lido ({}): feche o Zantor, apague esse arquivo e abra o Zantor de novo",
                               named, e.text())});
    }
    auto doc = json::parse_document(*text);
    if (!doc) return err(damaged(doc.error()));
    if (!doc->root.is_object()) return err(damaged("não é um objeto"));
    auto list = doc->root.find("batches");
    if (list == doc->root.end() || !list->is_array()) return err(damaged("falta a lista \"batches\""));
    for (const auto& b : *list) {
        // An entry the engine did not write could be the one a leftover answer matches.
        auto stem = b.is_object() ? b.find("stem") : b.end();
        auto digest = b.is_object() ? b.find("sha256") : b.end();
        // is_object is tested first: for anything else both iterators are placeholders and must
        // not be dereferenced. The entry is quoted in the message cut to 80.
        if (!b.is_object() || stem == b.end() || digest == b.end() || !stem->is_string() || !digest->is_string())
            return err(damaged(fmt::format("a entrada {} não é um pedido registrado", text::cut_utf8(json::dump(b), 80))));
        out.push_back({stem->get<std::string>(), digest->get<std::string>()});
    }
    return out;
}

// Moves a damaged list out of the way and returns its new path. A rename is tried first, then a
// copy that is read back and compared before the original is deleted, so a failure on the way
// leaves the original in place.
Result<std::string> set_aside_sent_batches(std::string_view path) {
    const int64_t now = clk::unix_seconds();
    const std::string base = winpath::with_extension(path, fmt::format("corrupt-{}", now < 0 ? 0 : now));
    std::string aside = base;
    // At clock 1700000000 the ending is corrupt-1700000000; if that name is taken, -2 is tried,
    // then -3, up to -99.
    for (int n = 2; fs::metadata(aside) && n < 100; ++n) aside = fmt::format("{}-{}", base, n);
    if (fs::rename(path, aside) && fs::metadata(aside)) return aside;
    auto before = fs::read_file(path);
    if (!before) return err(fmt::format("não consegui pô-lo de lado em {}: {}", aside, before.error().text()));
    auto copied = fs::write_file_new_unlinked(aside, *before, fs::Flush::Yes);
    if (!copied) return err(fmt::format("não consegui pô-lo de lado em {}: {}", aside, copied.error().text()));
    auto back = fs::read_file(aside);
    if (!back || *back != *before) return err(fmt::format("não consegui pô-lo de lado em {}: a cópia não conferiu", aside));
    if (auto gone = fs::remove_file(path); !gone)
        return err(fmt::format("copiado para {}, mas não consegui tirá-lo do lugar: {}", aside, gone.error().text()));
    return aside;
}

// Adds the batch to the list on disk. Only a damaged list is replaced by a new one; a list that
// cannot be read makes this fail, and run_elevated_batch then stops before any prompt.
Status record_sent_batch(std::string_view path, const SentBatch& batch) {
    auto all = load_sent_batches(path);
    if (!all && all.error().damaged) {
        // What it could match was dealt with at start: it is kept aside, and a new one begins.
        if (auto aside = set_aside_sent_batches(path); !aside) return err(fmt::format("{}; {}", all.error().text, aside.error()));
        all = std::vector<SentBatch>{};
    }
    if (!all) return err(all.error().text);
    // A stem is listed once: a second batch from the same process within the same second has the
    // same stem, and its digest takes the place of the earlier one.
    std::erase_if(*all, [&](const SentBatch& b) { return b.stem == batch.stem; });
    all->push_back(batch);
    return write_sent(path, *all);
}

// Best effort: a list that does not load is left untouched, and the file is not rewritten when the
// stem was not in it.
void forget_sent_batch(std::string_view path, std::string_view stem) {
    auto all = load_sent_batches(path);
    if (!all) return;
    const size_t before = all->size();
    std::erase_if(*all, [&](const SentBatch& b) { return b.stem == stem; });
    if (all->size() != before) (void)write_sent(path, *all);
}

// Call this only after the undo records in the answer have been stored, since it deletes the
// response that holds them. An empty kept_stem means there is nothing to let go.
void finish_elevated_batch(const ElevatedBatchResult& answer) {
    if (answer.kept_stem.empty()) return;
    const std::string elev = winpath::join(data_dir(), "elev");
    // The response first: a request left alone by an end in between is removed by the next start
    // without a word, a response left alone would be kept and said.
    (void)fs::remove_file(winpath::join(elev, fmt::format("resp-{}.json", answer.kept_stem)));
    (void)fs::remove_file(winpath::join(elev, fmt::format("req-{}.json", answer.kept_stem)));
    // The entry goes last, so an end before this point still leaves the stem listed for whatever
    // files remain.
    forget_sent_batch(sent_batches_path(), answer.kept_stem);
}

Status write_sent_batches(std::string_view path, const std::vector<SentBatch>& batches) {
    return write_sent(path, batches);
}

// Quotes inside the path are dropped, not escaped; Windows file names cannot contain them. Pass
// file paths, not folders ending in a backslash: under the usual Windows argument rules a
// backslash before the closing quote makes it a literal one.
std::string quote_argument(std::string_view path) {
    std::string out = "\"";
    for (char c : path)
        if (c != '"') out += c;
    out += '"';
    return out;
}

// Blocks until the worker ends or kElevatedWait runs out. A failure before the worker starts
// removes what this call had created; once it has started, files and list entry go only when there
// is no response or the response holds no undo record to keep.
Result<ElevatedBatchResult, ElevatedError> run_elevated_batch(const ElevatedBatch& batch) {
    release_ended_workers();
    // Before any prompt: a copy from a folder others can change would run their code.
    if (auto permitida = copia_elevada_permitida(); !permitida) return err(ElevatedError::failed(permitida.error()));
    const std::string pasta = winpath::join(data_dir_named(), "elev");
    if (auto made = fs::create_dirs(pasta); !made)
        return err(ElevatedError::failed(fmt::format("criar {}: {}", pasta, made.error().text())));
    // The worker refuses links on its paths: it is handed where the folder really is.
    auto real = pasta_real_para_copia(pasta);
    if (!real) return err(ElevatedError::failed(real.error()));
    const std::string elev = std::move(real).value();

    const int64_t now = clk::unix_seconds();
    Files files;
    // Process 4120 at clock 1700000000 gives the stem 4120-1700000000; a clock below zero counts
    // as 0.
    files.stem = fmt::format("{}-{}", proc::current_pid(), now > 0 ? now : 0);
    files.request = winpath::join(elev, fmt::format("req-{}.json", files.stem));
    files.response = winpath::join(elev, fmt::format("resp-{}.json", files.stem));

    // The request is created new and stays held: the worker reads exactly these bytes.
    const std::string text = serialize_elevated_batch(batch);
    auto held = fs::HeldFile::create(files.request, text);
    if (!held) return err(ElevatedError::failed(fmt::format("gravar pedido: {}", held.error().text())));
    // A response of that name from before could be taken for the worker's.
    if (fs::metadata(files.response)) {
        if (auto gone = fs::remove_file(files.response); !gone)
            return err(ElevatedError::failed(fmt::format("gravar pedido: {}", gone.error().text())));
    }
    const std::string sent = sent_batches_path();
    // The digest is taken from the same text the request file was created with, so file and entry
    // can be matched later.
    if (auto recorded = record_sent_batch(sent, {files.stem, sha256::hex_of(text)}); !recorded) {
        // The hold is let go before the delete, so that our own open handle cannot stand in its
        // way.
        held->close();
        files.remove();
        return err(ElevatedError::failed(fmt::format("registrar o pedido: {}", recorded.error())));
    }

    const std::string exe = proc::current_exe_path();
    const std::string params =
        fmt::format("--elevated-batch {} {}", quote_argument(files.request), quote_argument(files.response));
    auto child = shell::run_as_admin_params(exe, params);
    // No worker was started, so no change was made and nothing needs keeping. A refusal at the UAC
    // prompt arrives as the cancelled code and is reported as Declined, apart from real failures.
    if (!child) {
        held->close();
        files.remove();
        forget_sent_batch(sent, files.stem);
        const uint32_t code = child.error().code;
        if (code == win_error::cancelled) return err(ElevatedError::declined());
        if (code == win_error::invalid_handle) return err(ElevatedError::failed("processo elevado sem handle"));
        return err(ElevatedError::failed(fmt::format("ShellExecuteEx(runas): erro {}", code)));
    }

    auto waited = child->wait(kElevatedWait);
    // A wait that fails is treated like one that ran out: neither shows that the worker has ended,
    // so it may still write its response.
    if (!waited || !waited->has_value()) {
        // Files and record stay for the next start; the request stays held while the worker runs.
        keep_until_ended(std::move(*child), std::move(*held));
        return err(ElevatedError::failed(std::string(kElevatedTimeout)));
    }
    // The code is used only in the message for a missing or unreadable response; a nonzero exit
    // with a readable response still counts as an answer.
    const uint32_t exit_code = **waited;
    held->close();

    // The response may hold the records of changes made: one that is there but cannot be read
    // stays, with the request and the record of the batch, for the next start to try again.
    auto bytes = fs::read_file_unlinked(files.response, kMaxResponseBytes);
    if (!bytes) {
        // Only file-not-found shows that there is no response to lose, so only then are the files
        // and the entry cleared. A sharing violation, for example, leaves all of them in place.
        const bool none = bytes.error().code == win_error::file_not_found;
        const std::string why =
            fmt::format("helper saiu com código {}; sem resposta: {}", exit_code,
                        none ? bytes.error().text() : exchange_file_unreadable(files.response, bytes.error()));
        if (none) {
            files.remove();
            forget_sent_batch(sent, files.stem);
        }
        return err(ElevatedError::failed(why));
    }
    auto parsed = deserialize_elevated_batch_result(*bytes);
    // The response and its entry stay here too, since text that does not parse may still contain
    // undo records.
    if (!parsed) return err(ElevatedError::failed(fmt::format("resposta inválida: {}", parsed.error())));
    // Only what answers an operation sent counts.
    parsed->results = answering_results(batch, std::move(parsed->results));
    // Computed after the filtering, so a dropped result cannot keep the files. One snapshot among
    // several results is enough to keep the whole exchange.
    const bool records = std::any_of(parsed->results.begin(), parsed->results.end(),
                                     [](const ElevatedOpResult& r) { return r.snapshot.has_value(); });
    if (records) {
        // Hands the clean-up to the caller, who passes this answer to finish_elevated_batch.
        parsed->kept_stem = files.stem;
    } else {
        files.remove();
        forget_sent_batch(sent, files.stem);
    }
    return std::move(*parsed);
}

}  // namespace zt::opt
