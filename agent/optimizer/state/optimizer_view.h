// The optimizer view: the engine's answer to every command and the page's picture of the
// optimizer (engine/view.h builds it and writes its JSON wire form).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/optimizer/plan/conflicts.h"
#include "agent/optimizer/plan/item_states.h"
#include "agent/optimizer/plan/tweakpack.h"
#include "agent/optimizer/store/journal.h"
#include "agent/profiles/inherit.h"

namespace zt::opt {

struct BuiltinEntry {
    std::string id;
    std::string name;
    bool operator==(const BuiltinEntry&) const = default;
};

// A recorded change that is still applied.
struct PendingSnapshot {
    uint64_t id = 0;
    std::string action_id;
    std::string target_label;
    std::optional<std::string> profile;
    uint64_t captured_at_unix = 0;
    bool revert_on_close = false;
    bool elevated = false;
};

// A recorded change whose undo was tried and failed: the page lets the user drop its record.
struct FalhaAoDesfazer {
    uint64_t id = 0;     // the record
    std::string acao;    // the action's title
    std::string alvo;    // target_label
    std::string motivo;  // the last failure's text
    // Held for the user's choice: another record of its setting puts back another value.
    bool escolha = false;
};

// The five Memory Management values of a snapshot, each absent when it was not there.
struct MmValues {
    std::optional<MmValue> feature_settings_override;
    std::optional<MmValue> feature_settings_override_mask;
    std::optional<MmValue> large_system_cache;
    std::optional<MmValue> disable_paging_executive;
    std::optional<MmValue> clear_page_file_at_shutdown;
};

struct OptimizerView {
    std::vector<BuiltinEntry> builtins;
    std::string profiles_source;
    std::vector<profiles::ProfileSummary> profiles;
    std::optional<std::string> load_error;
    std::optional<std::string> active_profile;
    std::optional<std::string> viewed_profile;
    bool viewed_is_dry_run = false;
    std::vector<ItemState> items;
    std::vector<PendingSnapshot> pending;
    std::vector<FalhaAoDesfazer> falhas_ao_desfazer;  // "falhasAoDesfazer", newest first
    std::string watcher;
    std::vector<std::string> anti_cheat_running;
    bool memory_pressure = false;
    float phys_avail_pct = 100.0f;
    float watcher_allocs_per_tick = -1.0f;
    bool elevated = false;
    std::string log_dir;
    std::string snapshots_path;
    std::vector<std::string> warnings;
    std::vector<std::string> notes;  // information, shown apart from the warnings
    std::vector<JournalEntry> log;  // newest first
    std::vector<std::string> tweakpack_undo_effects;
    std::optional<DetectedConflict> conflict;
};

// Journal entries a view carries at most.
inline constexpr size_t kViewLogEntries = 150;

}  // namespace zt::opt
