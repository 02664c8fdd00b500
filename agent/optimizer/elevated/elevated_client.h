// The engine's side of the elevated batch: the request file written and held open against
// changes, the program's own executable started through the elevation prompt with
// "--elevated-batch", the wait, the response read back; and the record of the batches sent, kept
// in the engine's state folder, without which a response left behind is never adopted.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/optimizer/elevated/elevated.h"
#include "platform/error.h"

namespace zt::opt {

inline constexpr std::chrono::milliseconds kElevatedWait{180'000};
inline constexpr std::string_view kElevatedTimeout =
    "o ajudante de administrador não respondeu em 3 min; se ele terminar depois, o registro para desfazer é "
    "recuperado na próxima abertura";
inline constexpr std::string_view kSentBatchesFile = "elev-enviados.json";

// A batch the engine sent: the names' stem ("<pid>-<unix seconds>") and the SHA-256 of the
// request's bytes.
struct SentBatch {
    std::string stem;
    std::string sha256;
    bool operator==(const SentBatch&) const = default;
};

// data_dir()\state\elev-enviados.json
std::string sent_batches_path();
// Why the record of sent batches could not be had: it is there but could not be read (a folder,
// held by another program, access denied), or it is not a record the engine wrote (it does not
// parse, an entry is not a {stem, sha256} pair, a link to nothing).
struct SentBatchesUnreadable {
    bool damaged = false;  // there and read (or a dangling link), but not a record the engine wrote
    std::string text;      // the sentence, naming the file; for one that cannot be read, what to do
};
// The recorded batches; none when nothing is there. Anything else is an error: its records may be
// the only match of an answer left for a later start, so nothing is removed or written over on
// its account here.
Result<std::vector<SentBatch>, SentBatchesUnreadable> load_sent_batches(std::string_view path);
// A damaged record set aside beside itself ("elev-enviados.corrupt-<unix seconds>", moved, or
// copied when the move fails), so that a new one can begin: where it went, or why it could not.
Result<std::string> set_aside_sent_batches(std::string_view path);
// Adds (or replaces) the record of a stem; the file is written whole and flushed. A damaged record
// is set aside first and a new one begun (the start-up has dealt with what it could match); one
// that cannot be read is not written over (its sentence, with what to do, is the error).
Status record_sent_batch(std::string_view path, const SentBatch& batch);
// Drops the record of a stem (nothing when there is none, or when the record cannot be read).
void forget_sent_batch(std::string_view path, std::string_view stem);
// Writes the record whole with these batches (an empty list begins a new one).
Status write_sent_batches(std::string_view path, const std::vector<SentBatch>& batches);

// Why an exchange file that is there could not be read, in the user's words, naming it: a link
// ("é um atalho"), a folder, a file held by another program, one too large, or the system's text.
std::string exchange_file_unreadable(std::string_view path, const OsError& e);
// Whether that error goes by itself: the file is held by another program (sharing or lock
// violation). Any other stays until someone changes the file.
bool exchange_file_held(const OsError& e);

// The path's text without any double quote, wrapped in double quotes.
std::string quote_argument(std::string_view path);

// Runs one batch to the end: "elevação recusada no UAC" when the prompt is declined (both files
// deleted); a time-out after 180 s, and a response that is there but cannot be read (at most
// kMaxResponseBytes, no link), keep both files and the record, so that the next start can adopt
// the response (or, one that will never read, name the change from the request). The request stays held against writing and deleting until the worker has ended,
// also past a time-out. Only results that answer an operation of the batch are returned.
// When results carry undo records, the files and the record of the batch stay until the caller
// has stored them and calls finish_elevated_batch: an engine that ends in between finds them at
// its next start.
Result<ElevatedBatchResult, ElevatedError> run_elevated_batch(const ElevatedBatch& batch);
// Deletes the files and the record of a batch whose undo records are stored (nothing for an
// answer whose files are gone already).
void finish_elevated_batch(const ElevatedBatchResult& answer);

}  // namespace zt::opt
