// The undo store: every snapshot whose change is still in force, in memory and in
// "snapshots.json" in the "state" folder, rewritten whole (temporary file, then move)
// after every insert and removal.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/optimizer/store/snapshot.h"
#include "common/result.h"

namespace zt::opt {

inline constexpr std::string_view kSnapshotSchema = "pravik.snapshots/1";

// The parsed content of a store file.
struct StoreDocument {
    std::string schema;
    uint64_t next_id = 0;
    std::map<uint64_t, Snapshot> items;  // by the id written as the member's key
};

// Parses a whole store file: {"schema":..,"nextId":..,"items":{"<id>":<snapshot>,..}} (or the
// three values as an array). Extra keys are skipped; item keys must be plain decimal ids.
Result<StoreDocument> snapshot_store_read(std::string_view bytes);

// Which of the records of one action and target a change may reuse, by the record's state (the
// actions on the active power scheme keep one record per scheme). Empty: any of them.
using SameSubject = std::function<bool(const Json& recorded_state)>;

class SnapshotStore {
public:
    // An empty store: nextId 0, so the first snapshot gets 1.
    explicit SnapshotStore(std::string path);
    // A store loaded from its file. nextId is raised to the largest stored id, so ids never
    // collide, and every snapshot carries the id it is stored under.
    SnapshotStore(std::string path, StoreDocument doc);

    const std::string& path() const { return path_; }
    const std::string& schema() const { return schema_; }
    uint64_t next_id() const { return next_id_; }  // the last id handed out
    const std::map<uint64_t, Snapshot>& items() const { return items_; }

private:
    friend Result<uint64_t> snapshot_store_insert(SnapshotStore& store, Snapshot s, const SameSubject& same);
    friend Status snapshot_store_remove(SnapshotStore& store, uint64_t id);
    friend Status snapshot_store_save(SnapshotStore& store, bool durable);
    friend std::string snapshot_store_document(const SnapshotStore& store);
    friend std::optional<Snapshot> snapshot_store_read_back(const SnapshotStore& store, uint64_t id);

    struct Span {
        uint64_t id;
        size_t offset, length;
    };

    std::string path_;
    std::string schema_ = std::string(kSnapshotSchema);
    uint64_t next_id_ = 0;
    std::map<uint64_t, Snapshot> items_;
    // Compact text of each record, made once when it enters the store, so a save only joins them.
    mutable std::map<uint64_t, std::string> texts_;
    // The text this store last wrote to its file, and where each record's value lies in it.
    std::string written_;
    std::vector<Span> written_spans_;  // ascending ids
};

// data_dir()\state\snapshots.json
std::string snapshot_store_path();

// The whole file's text: compact, keys schema, nextId, items; items ascending by id.
std::string snapshot_store_document(const SnapshotStore& store);

// Gives s the id nextId + 1 and saves (durable unless s is volatile). Refuses a second snapshot
// for the same action, an equal target and (when same is given) a state it accepts. On a failed
// save the items are as before; nextId stays raised so that the id is never handed out again.
Result<uint64_t> snapshot_store_insert(SnapshotStore& store, Snapshot s, const SameSubject& same = {});
// Takes the snapshot out and saves; on a failed save it is put back.
Status snapshot_store_remove(SnapshotStore& store, uint64_t id);
// Writes the document through a temporary file and a move; durable flushes it to disk first.
// The file is untouched and the store unchanged when this fails.
Status snapshot_store_save(SnapshotStore& store, bool durable);
// A copy of the snapshot stored under id in the file at path, read from disk now; none on any failure.
std::optional<Snapshot> snapshot_store_load(std::string_view path, uint64_t id);
// The same for the store's own file, in time proportional to the file's size rather than to
// parsing it: when the file holds exactly the text this store last wrote, only the record's
// own part of it is parsed (every record entered the file through this check); otherwise the
// whole file is read as snapshot_store_load does.
std::optional<Snapshot> snapshot_store_read_back(const SnapshotStore& store, uint64_t id);
// The stored snapshot with the lowest id for this action id (bytes), an equal target and (when
// same is given) a state it accepts.
std::optional<Snapshot> find_pending_snapshot(const SnapshotStore& store, std::string_view action_id,
                                              const Target& target, const SameSubject& same = {});
// Copies of all snapshots, newest first.
std::vector<Snapshot> snapshot_store_list(const SnapshotStore& store);

}  // namespace zt::opt
