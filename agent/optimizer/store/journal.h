// The engine's journal: one JSON line per step in a file per UTC day ("actions-YYYY-MM-DD.jsonl"
// in the logs folder) and a ring of the newest entries in memory.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/optimizer/store/snapshot.h"
#include "common/json_box.h"

namespace zt::opt {

struct JournalEntry {
    std::string ts;     // utc_timestamp() when the entry was made
    std::string event;  // kebab-case name ("apply", "revert", ...), or "FALLBACK_USED"
    bool ok = true;
    bool dry_run = false;
    std::optional<std::string> profile;
    std::optional<std::string> item;    // plan item key
    std::optional<std::string> action;  // action id
    std::optional<std::string> target;  // target_label
    std::string message;                // one Portuguese sentence
    std::optional<json::JsonBox> before;         // left out when absent or null
    std::optional<json::JsonBox> after;

    // An entry stamped now.
    static JournalEntry now(std::string event, bool ok, std::string message);
};

// What an item's newest step did, as its journal entry says it: the page tells from it that an
// item did not run, and why, however many entries came after.
struct ItemResult {
    std::string ts;
    std::string event;
    bool ok = true;
    std::optional<std::string> profile;
    std::string message;
    bool operator==(const ItemResult&) const = default;
};

// The entry as one compact JSON object, keys in the written order.
std::string journal_line(const JournalEntry& e);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of the wall clock (milliseconds truncated); 1970-01-01T00:00:00.000Z before 1970.
std::string utc_timestamp();

class Journal {
public:
    static constexpr size_t kRingSize = 500;

    explicit Journal(std::string folder);

    const std::string& folder() const { return folder_; }
    // Display text of the failure of the most recent append; none after a successful one.
    const std::optional<std::string>& last_write_error() const { return last_write_error_; }

    size_t size() const { return count_; }
    // Entry i of the ring, oldest first.
    const JournalEntry& at(size_t i) const { return ring_[(head_ + i) % kRingSize]; }
    // Copies of the newest n entries (or fewer), oldest first.
    std::vector<JournalEntry> newest(size_t n) const;

    // The newest entry about the plan item of that key that is no dry run; none when there is none.
    const ItemResult* item_result(const std::string& key) const;
    // Forgets the results of the items `keep` says no to (the engine keeps its plan's).
    void keep_item_results(const std::function<bool(const std::string& key)>& keep);
    size_t item_results() const { return by_item_.size(); }

private:
    friend void journal_append(Journal& j, JournalEntry e);
    void push(JournalEntry e);

    std::string folder_;
    std::vector<JournalEntry> ring_;  // fixed kRingSize slots once full
    size_t head_ = 0;                 // index of the oldest entry
    size_t count_ = 0;
    std::optional<std::string> last_write_error_;
    std::unordered_map<std::string, ItemResult> by_item_;
};

// Appends the entry's line to its day's file and the entry to the ring. Never fails: a write
// failure is kept as the last write error, and the entry still goes into the ring.
void journal_append(Journal& j, JournalEntry e);

// Entry about undoing or dropping a snapshot: profile, item, action and target from it,
// before = what the change had set, after = the state that undoing restores.
JournalEntry journal_snapshot_event(std::string_view event, bool ok, const Snapshot& s, std::string message);

// Deletes the daily files of the logs folder that are 31 days old or more. Names that do not
// parse as a date (or whose date does not fit the arithmetic) are kept.
void journal_retention(std::string_view folder);

// Days from 1970-01-01 to a proleptic Gregorian date; month and day are not range-checked.
// None when the arithmetic would overflow.
std::optional<int64_t> days_from_civil(int64_t year, uint32_t month, uint32_t day);

}  // namespace zt::opt
