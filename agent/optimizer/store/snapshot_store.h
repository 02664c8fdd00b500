// The undo store: every snapshot whose change is still in force, in memory and in
// "snapshots.json" in the "state" folder.
//
// A single change rewrites the file whole (temporary file, then move). Inside a batch
// (StoreBatch) each change is instead appended as one line to the record file beside it,
// "snapshots.wal", flushed before the change it records is made; when the outermost batch
// closes, the store file is rewritten whole once and the record file removed. At start the
// record file is read after the store file, line by line, so a change recorded there is never
// lost; a last line without its line feed was never finished and counts for nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/optimizer/store/snapshot.h"
#include "common/result.h"

namespace zt::opt {

inline constexpr std::string_view kSnapshotSchema = "pravik.snapshots/1";

// A whole line of the record file that does not read.
struct UnreadLine {
    size_t number = 0;  // from 1
    std::string error;  // "snapshots.wal, linha <n>: " and the reader's error
};

// The parsed content of a store file, and of its record file when one was read.
struct StoreDocument {
    std::string schema;
    uint64_t next_id = 0;
    std::map<uint64_t, Snapshot> items;  // by the id written as the member's key
    // The record file: whether it exists, the bytes of its whole lines, and whether an
    // unfinished last line follows them.
    bool log_exists = false;
    uint64_t log_bytes = 0;
    bool log_torn = false;
    // The nextId of the store file the record file was read over: ids up to it were handed out
    // before the store file was written.
    uint64_t store_next_id = 0;
    // False when the store file did not read (the record file is then read over an empty store):
    // which ids it held is not known, so a "del" of a low id may be one of its records.
    bool base_known = true;
    // Whole lines that did not read or were set aside (another record under an id already put), in order,
    // and how many of them may have been the record of a change still in force (a "put" whose id
    // no line that reads accounts for, judged by where the line lies among the puts that read).
    std::vector<UnreadLine> unread;
    size_t possibly_lost = 0;
    // The records of the lines that put another record under an id an earlier line put: nothing
    // tells which of the two lines is this store's, so neither may hide the other
    // (place_doubled_records). Taken out again by a later "del" of their id.
    struct Doubled {
        size_t number = 0;  // the line, from 1
        uint64_t id = 0;
        Snapshot snapshot;
        bool taken_out = false;
        size_t first_number = 0;  // the line that put the record standing under the id
    };
    std::vector<Doubled> doubled;
};

// A record under an id put twice: kept beside the first one under a new id, or left out.
struct KeptDouble {
    size_t number = 0;  // the line, from 1
    uint64_t id = 0;      // the id the line named
    uint64_t new_id = 0;  // the id it is kept under; 0: left out (the record under `id` when the
                          // line is the first one of the id)
    // A stored record of the same action, target and subject that puts back another value (0:
    // none). Kept: nothing tells which of the two is this store's, so neither may be undone until
    // the user has chosen (undo_conflict). Left out: that record is this store's own (its id was
    // put once), so this one is another store's.
    uint64_t contradicts = 0;
};

// Parses a whole store file: {"schema":..,"nextId":..,"items":{"<id>":<snapshot>,..}} (or the
// three values as an array). Extra keys are skipped; item keys must be plain decimal ids.
Result<StoreDocument> snapshot_store_read(std::string_view bytes);

// Which of the records of one action and target a change may reuse, by the record's state (the
// actions on the active power scheme keep one record per scheme). Empty: any of them.
using SameSubject = std::function<bool(const Json& recorded_state)>;

// Applies a record file's lines to a document read from the store file, in order:
// {"put":<id>,"snapshot":<snapshot>} stores a record and raises nextId to its id, unless the id
// is one the store file's nextId covers (the store file was written after that line and says
// whether the record was still in force); {"del":<id>} takes one out. Only lines ending in a
// line feed count; the rest is an unfinished write. Every line is a record of its own: a whole
// line that does not read, or that puts under an id an earlier line put another record (the
// first one stands, the other goes to doc.doubled), is passed over and listed in doc.unread, and
// doc.possibly_lost counts those that did not read and may have been the record of a change
// still in force. Ids rise: a "put" names an id above every earlier one, so where a bad line lies
// among the puts that read says whether an id is free there that no line accounts for (a put is
// missing). A bad line no longer than a "del" is a "del" unless a put is missing where it lies
// (damage may shorten a put); a longer one can only have been a "put", which after the last put
// that reads may always have been, and, lines joined by a changed line feed, as many puts as its
// length can hold. A line read again changes nothing, also after a "del" of its id.
void snapshot_log_apply(StoreDocument& doc, std::string_view bytes);

// What a record undoes among the records of its action and target (the power scheme, for the
// actions on the active one): the store never holds two records of one action, an equal target
// and one subject. None: not known (a record of an action this build lacks), never superseded.
using RecordSubject = std::function<std::optional<std::string>(const Snapshot&)>;

// After lines that did not read: a record the record file put, and an older one of the same
// action, an equal target and the same subject, were never in force together, so the older one
// was taken out before the newer one was put, by a line that did not read. Drops those older
// records and returns their ids, ascending. A record under an id another line put again
// (doc.doubled) takes no part: nothing tells whether it is this store's, so it neither drops
// another record nor is dropped. Linear in the records.
std::vector<uint64_t> drop_superseded_records(StoreDocument& doc, const RecordSubject& subject);

// After snapshot_log_apply (and drop_superseded_records): each record of doc.doubled not taken
// out again is kept as well, under a new id above every other, and its line leaves doc.unread,
// so that whichever of the two lines was this store's, its change is undone. Records that undo
// one setting (action, an equal target, subject) are never two of this store's at once:
// - one that puts back the value of a record kept stays out (that one undoes it);
// - one that puts back another value than a record under an id put once (this store's own) is
//   another store's and is left out, the record standing under its id too, unless lines did not
//   read (a lost "del" may have taken the own one out): then it is kept as below;
// - otherwise it is kept, and the two contradict each other (KeptDouble::contradicts): nothing
//   tells which value is this store's, so the undo writes neither until the user drops one.
// Only when no id is left free does one stay out and count in doc.possibly_lost. Without subject,
// records of one action and target count as one subject. Returns the records kept and left out,
// in line order. Linear.
std::vector<KeptDouble> place_doubled_records(StoreDocument& doc, const RecordSubject& subject);

class SnapshotStore {
public:
    // An empty store: nextId 0, so the first snapshot gets 1.
    explicit SnapshotStore(std::string path);
    // A store loaded from its files. nextId is raised to the largest stored id, so ids never
    // collide, and every snapshot carries the id it is stored under.
    SnapshotStore(std::string path, StoreDocument doc);

    const std::string& path() const { return path_; }
    const std::string& schema() const { return schema_; }
    uint64_t next_id() const { return next_id_; }  // the last id handed out
    const std::map<uint64_t, Snapshot>& items() const { return items_; }
    // The record file beside the store file.
    const std::string& log_path() const { return log_path_; }

private:
    friend class StoreBatch;
    friend Result<uint64_t> snapshot_store_insert(SnapshotStore& store, Snapshot s, const SameSubject& same);
    friend Status snapshot_store_remove(SnapshotStore& store, uint64_t id);
    friend Status snapshot_store_save(SnapshotStore& store, bool durable);
    friend std::string snapshot_store_document(const SnapshotStore& store);
    friend std::optional<Snapshot> snapshot_store_read_back(const SnapshotStore& store, uint64_t id);
    friend std::vector<uint64_t> pending_snapshot_ids(const SnapshotStore& store, std::string_view action_id,
                                                      const Target& target);
    friend std::optional<Snapshot> find_pending_snapshot(const SnapshotStore& store, std::string_view action_id,
                                                         const Target& target, const SameSubject& same);

    // Where a record's text lies on disk.
    struct Place {
        bool in_log = false;
        size_t offset = 0, length = 0;
    };
    // The record file: none on disk; whole lines only, log_size_ bytes; or possibly torn.
    enum class Log { None, Clean, Unknown };

    void index_add(uint64_t id, const Snapshot& s);
    void index_remove(uint64_t id, const Snapshot& s);
    // Appends one line; the record file must be appendable (not Unknown).
    Status log_append(const std::string& line, bool durable);
    // Makes the record file appendable: compacts when it may hold an unfinished line.
    Status log_ready();
    // Rewrites the store file whole and removes the record file.
    Status compact();
    void end_batch();

    std::string path_;
    std::string log_path_;
    std::string schema_ = std::string(kSnapshotSchema);
    uint64_t next_id_ = 0;
    std::map<uint64_t, Snapshot> items_;
    // Compact text of each record, made once when it enters the store, so a save only joins them.
    mutable std::map<uint64_t, std::string> texts_;
    // The stored ids of each (action id, target), for find_pending_snapshot.
    std::unordered_map<std::string, std::set<uint64_t>> pending_;
    // The text this store last wrote to its file, and where each record lies on disk.
    std::string written_;
    std::unordered_map<uint64_t, Place> places_;
    Log log_ = Log::None;
    uint64_t log_size_ = 0;
    int batch_depth_ = 0;
};

// While one lives, the store's changes are appended to its record file; the last one to go
// rewrites the store file whole (its failure leaves the record file, which start-up reads).
// Without a store it does nothing.
class StoreBatch {
public:
    explicit StoreBatch(SnapshotStore& store) : StoreBatch(&store) {}
    explicit StoreBatch(SnapshotStore* store) : store_(store) {
        if (store_) ++store_->batch_depth_;
    }
    ~StoreBatch() { end(); }
    // Closes the batch before the end of its scope.
    void end() {
        if (store_) store_->end_batch();
        store_ = nullptr;
    }
    StoreBatch(const StoreBatch&) = delete;
    StoreBatch& operator=(const StoreBatch&) = delete;

private:
    SnapshotStore* store_;
};

// data_dir()\state\snapshots.json
std::string snapshot_store_path();
// The record file beside a store file: snapshots.json -> snapshots.wal.
std::string snapshot_log_path(std::string_view store_path);

// The whole file's text: compact, keys schema, nextId, items; items ascending by id.
std::string snapshot_store_document(const SnapshotStore& store);

// Gives s the id nextId + 1 and records it (durable unless s is volatile). Refuses a second
// snapshot for the same action, an equal target and (when same is given) a state it accepts. On
// a failed write the items are as before; nextId stays raised so that the id is never handed out
// again.
Result<uint64_t> snapshot_store_insert(SnapshotStore& store, Snapshot s, const SameSubject& same = {});
// Takes the snapshot out and records that; on a failed write it is put back.
Status snapshot_store_remove(SnapshotStore& store, uint64_t id);
// Writes the document through a temporary file and a move; durable flushes it to disk first.
// The file is untouched and the store unchanged when this fails.
Status snapshot_store_save(SnapshotStore& store, bool durable);
// A copy of the snapshot stored under id in the files at path (the store file and its record
// file), read from disk now; none on any failure.
std::optional<Snapshot> snapshot_store_load(std::string_view path, uint64_t id);
// The same for the store's own files, in time proportional to the record's size rather than to
// the store's: when the disk holds, where this store last wrote the record, the text it wrote,
// only that part is read and parsed; otherwise the files are read whole as snapshot_store_load does.
std::optional<Snapshot> snapshot_store_read_back(const SnapshotStore& store, uint64_t id);
// The ids of the stored snapshots for this action id (bytes) and an equal target, ascending.
std::vector<uint64_t> pending_snapshot_ids(const SnapshotStore& store, std::string_view action_id,
                                           const Target& target);
// The stored snapshot with the lowest id for this action id (bytes), an equal target and (when
// same is given) a state it accepts.
std::optional<Snapshot> find_pending_snapshot(const SnapshotStore& store, std::string_view action_id,
                                              const Target& target, const SameSubject& same = {});
// Copies of all snapshots, newest first.
std::vector<Snapshot> snapshot_store_list(const SnapshotStore& store);

}  // namespace zt::opt
