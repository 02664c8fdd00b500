/*
 * Erases quarantine folders for good and drops the snapshots that refer to them. For each
 * quarantine snapshot the folder is taken from the saved state, checked against the quarantine
 * root, measured through its manifest and deleted; only then is the snapshot forgotten, so a
 * folder that could not be deleted keeps its record. Journal entries are gathered during the walk
 * and written after it, and the viewed profile is then simulated again.
 */
#include "agent/optimizer/apply/purge.h"

#include <fmt/format.h>

#include "agent/base/data_dir.h"
#include "agent/optimizer/apply/lifecycle.h"
#include "common/json.h"
#include "common/text.h"
#include "common/winpath.h"
#include "platform/fs.h"

namespace zt::opt {

namespace {

// The manifest's bytes of the listed files that are still in the folder.
uint64_t manifest_bytes_present(const std::string& dir) {
    auto text = fs::read_file(winpath::join(dir, kManifestName));
    // A manifest that can't be read only makes the reported size 0; the caller deletes the folder
    // all the same.
    if (!text) return 0;
    uint64_t total = 0;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        auto entry = deserialize_manifest_line(line);
        if (!entry) continue;
        if (!fs::exists(rebase_quarantine_path(entry->to, dir))) continue;
        // Saturates at UINT64_MAX, so a huge byte count in a manifest line can't wrap the total
        // round to a small one.
        total = entry->bytes > UINT64_MAX - total ? UINT64_MAX : total + entry->bytes;
    }
    return total;
}

// Empty when the state is no object or holds no such string; the folder check then gets the empty
// path.
std::string quarantine_dir_of(const Snapshot& s) {
    const Json& state = *s.state;
    if (!state.is_object()) return {};
    auto it = state.find("quarantineDir");
    return it != state.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void purge_quarantine(EngineState& st) {
    if (!st.actions) return;
    const std::string root = quarantine_root();
    std::vector<JournalEntry> entries;
    for (const Snapshot& s : snapshot_store_list(st.actions->store)) {
        if (s.action_id != kQuarantineAction) continue;
        const std::string dir = quarantine_dir_of(s);
        const QuarantineCheck check = quarantine_folder_check(dir, root);
        if (check.error) {
            entries.push_back(journal_snapshot_event("quarantine-purge", false, s,
                                                     fmt::format("apagar {}: {}", dir, check.error->text())));
            continue;
        }
        if (!check.inside) {
            entries.push_back(journal_snapshot_event("quarantine-purge", false, s, std::string(kQuarantineInvalid)));
            continue;
        }
        // Where it really lies: the record may name it the way the data folder was named then.
        const uint64_t total = manifest_bytes_present(check.real);
        if (auto removed = fs::remove_tree(check.real); !removed) {
            entries.push_back(journal_snapshot_event("quarantine-purge", false, s,
                                                     fmt::format("apagar {}: {}", dir, removed.error().text())));
            continue;
        }
        // The folder is already gone here, so a record that can't be removed turns the entry into
        // a failure while its message still gives the freed size, for example 1572864 bytes as 1.5
        // MB.
        const bool forgotten = snapshot_store_remove(st.actions->store, s.id).ok();
        const double mb = static_cast<double>(total) / 1048576.0;
        std::string message = fmt::format("{:.1f} MB apagados definitivamente (pedido explícito)", mb);
        entries.push_back(journal_snapshot_event("quarantine-purge", forgotten, s, std::move(message)));
    }
    for (auto& e : entries) journal_append(st.journal, std::move(e));

    if (st.viewed_profile) {
        // Copied because dry_run takes a view of the id and replaces st.viewed_profile while it
        // runs.
        const std::string viewed = st.viewed_profile->id;
        (void)dry_run(st, viewed, false);
    }
}

}  // namespace zt::opt
